// The norm selection form bound to a band, its statistics pane open, and a 288-pixel band compared with
// the norm, on a real X screen (Xvfb). Each picture is grabbed from its own window into the build folder
// for a person to look at.
#include "analysis/Ufmcomparenorma.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/analysis/norm_fixture.h"
#include "tests/common/scriptedmessages.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// The main window's part of the norm comparison: the compound histograms and the comparison itself.
class NormHost : public TAnalysisPanelsHost {
public:
    bool HistogrStatDown() const override { return true; }
    void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow) override
    {
        ::CompareWithNorma(panel, firstColumn, lastRow, lastColumn, firstRow);
    }
};

NormSpec Person(int i, float level)
{
    NormSpec s;
    s.Code = i == 0 ? "P.7" : "N1";
    s.Births = 1;
    s.Phase1 = 1;
    s.Value = [i, level](int L, int g, int c) {
        const float dx = float(c - 18) / 18.0f, dy = float(g - 18) / 18.0f;
        return level + 0.05f * float(L) + 0.02f * float(i % 5) + 0.35f * (1.0f - (dx * dx + dy * dy) / 2.0f) +
               0.05f * float((g * 5 + c * 3 + i) % 7) / 7.0f;
    };
    return s;
}
} // namespace

TEST(NormFormScreen, BoundFormWithStatisticsAndABandComparedWithTheNorm)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QDir norm(dir.filePath(QStringLiteral("NORM")));
    ASSERT_TRUE(QDir().mkpath(norm.path()));
    for (int i = 1; i <= 8; ++i)
        WriteNorm(norm, QStringLiteral("%1.tdb").arg(i), Person(i, 0.15f));
    const QString saved = ProgramSettings->NormBase, savedBase = ProgramSettings->PatientsBase;
    ProgramSettings->NormBase = norm.path();
    ProgramSettings->PatientsBase = dir.path();

    NormHost host;
    TBandList list;
    list.resize(1260, 700);
    list.show();
    TPatientPanels panels(&list, &host);
    const QString patient = WriteNorm(QDir(dir.path()), QStringLiteral("patient.tdb"), Person(0, 0.25f));
    auto *panel = new TIzmerPanel(patient, &list, 0);
    panel->ZoomButtonClick();
    panel->ToggleHistogramMode();

    // The form bound to the band, the age ticked, the statistics pane open.
    TfmCompareNorma form;
    form.ShowPatientConditions(panel);
    form.alchbxAge->click();
    form.albnNormaStatustics->click();
    form.show();
    QApplication::processEvents();
    const QImage formPicture = form.grab().toImage();
    EXPECT_EQ(formPicture.size(), QSize(665, 383));
    EXPECT_TRUE(formPicture.save(QDir(buildDir).filePath(QStringLiteral("norm_form.png"))));
    form.hide();

    // The band compared with the norm.
    ASSERT_GT(panel->NormList->Count(), 0);
    panel->NormComparison = true;
    panel->ArrangeControls();
    panel->UpdateStatistics(true);
    QApplication::processEvents();
    const QImage band = panel->grab().toImage();
    EXPECT_TRUE(band.save(QDir(buildDir).filePath(QStringLiteral("norm_band.png"))));
    EXPECT_TRUE(panel->isVisible() && panel->ShownStatistics().DiscrepancyShown);
    EXPECT_TRUE(panel->ShownStatistics().Discrepancy[0].startsWith(QStringLiteral("Distributions discrepancy")));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    ProgramSettings->NormBase = saved;
    ProgramSettings->PatientsBase = savedBase;
}
