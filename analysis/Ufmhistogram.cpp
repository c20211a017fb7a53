#include "analysis/Ufmhistogram.h"

#include <QVBoxLayout>

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"

TfmHistogram::TfmHistogram(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmHistogram"));
    setWindowTitle(QStringLiteral("fmHistogram"));
    setProperty("HelpContext", 5006);
    setAttribute(Qt::WA_DeleteOnClose);
    lDescription = new QLabel(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lDescription);
    if (PatientPanels)
        PatientPanels->HistogramWindows.append(this);
}

TfmHistogram::~TfmHistogram()
{
    if (PatientPanels)
        PatientPanels->HistogramWindows.removeAll(this);
}

void TfmHistogram::RenderImage()
{
    ComputeStatistics(false);
}

void TfmHistogram::ComputeStatistics(bool) {}

void TfmHistogram::UpdateDescription()
{
    QString text = LoadText(170) + QLatin1Char(' ') + DateText + QLatin1Char(' ') + LoadText(1122) +
                   QLatin1Char(' ') + QString::number(Layer + 1);
    if (PatientPanels && PatientPanels->PatientCount >= 2)
        text = LoadText(169) + QLatin1Char(' ') + PatientCodeText + QLatin1Char(' ') + text;
    lDescription->setText(text);
}

void TfmHistogram::UpdateHints() {}

void TfmHistogram::FollowCommonSettings()
{
    Display = CommonDisplayState();
    OwnDisplaySettings = false;
}

void TfmHistogram::PreviewDisplay(const LayerDisplayState &state, unsigned fields)
{
    CopyDisplayFields(Display, state, fields);
    RenderImage();
    UpdateHints();
}

void TfmHistogram::GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                                double &suspiciousUpper) const
{
    benignLower = BenignLower;
    benignUpper = BenignUpper;
    suspiciousLower = SuspiciousLower;
    suspiciousUpper = SuspiciousUpper;
}

void TfmHistogram::algbnContrastClick() {}
void TfmHistogram::algbnSelectClick() {}
