/*
 * Picks the open measurements that match a new record and shows their pictures side by side in a
 * frameless window. EarlierMeasurementsOf gathers stamp, side and picture from the panels,
 * PickEarlierMeasurements returns indexes into that list, and the constructor fills the slots from
 * them and fits the window to their number.
 */
#include "acquisition/Ufmoldizmer.h"

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/helpcontexts.h"
#include "settings/texthelpers.h"
#include "settings/windowstacking.h"

#include <QLabel>
#include <QLocale>
#include <QPixmap>

TfmOldIzmer *fmOldIzmer = nullptr;

std::vector<TEarlierMeasurement> EarlierMeasurementsOf(const TPatientPanels &panels)
{
    std::vector<TEarlierMeasurement> out;
    for (const TIzmerPanel *p : panels.PanelList)
        out.push_back({p->Data.Header.MeasurementStamp, p->Data.Header.Side, p->LargeLayerPicture(0)});
    return out;
}

// The result holds indexes into open, the one latest in the list first. If the entries 0, 1, 3 and
// 4 of five match, it is 4, 3, 1 and entry 0 is left out. List order decides, not the stamps.
std::vector<int> PickEarlierMeasurements(uint32_t newStamp, uint8_t side, const std::vector<TEarlierMeasurement> &open)
{
    const QDate day = StampToSystemTime(newStamp).Date();
    std::vector<int> picked;
    for (int i = int(open.size()) - 1; i >= 0 && picked.size() < 3; --i)
        if (open[size_t(i)].Side == side && StampToSystemTime(open[size_t(i)].Stamp).Date() == day)
            picked.push_back(i);
    return picked;
}

TfmOldIzmer::TfmOldIzmer(const IZMER_HEADER &newRecord, const std::vector<TEarlierMeasurement> &open, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    KeepAboveMainWindow(this);
    setProperty("HelpContext", HelpContexts::ContactTest); // the strip beside the contact test
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    RzBorder1 = new TShape(this);
    for (int i = 0; i < 3; ++i) {
        Images[size_t(i)] = new QLabel(this);
        Images[size_t(i)]->setGeometry(2 + 290 * i, 18, 288, 288);
        Images[size_t(i)]->setScaledContents(true);
        Dates[size_t(i)] = new QLabel(this);
        Dates[size_t(i)]->setGeometry(2 + 290 * i, 2, 288, 16);
        Dates[size_t(i)]->setAlignment(Qt::AlignCenter);
        SetLabelColor(Dates[size_t(i)], look::White);
    }
    im1 = Images[0], im2 = Images[1], im3 = Images[2];
    lDate1 = Dates[0], lDate2 = Dates[1], lDate3 = Dates[2];
    for (QLabel *l : Dates) {
        SetFormFont(l);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    move(130, 5);

    const std::vector<int> picked = PickEarlierMeasurements(newRecord.MeasurementStamp, newRecord.Side, open);
    // Slots fill from the left; those without a measurement stay empty and fall outside the final
    // width.
    for (int slot : {0, 1, 2}) {
        if (size_t(slot) >= picked.size())
            break;
        const TEarlierMeasurement &m = open[size_t(picked[size_t(slot)])];
        Images[size_t(slot)]->setPixmap(QPixmap::fromImage(m.Layer1));
        // The system's short time without its seconds: hours and minutes.
        const QTime time = StampToSystemTime(m.Stamp).Time();
        const QLocale system = QLocale::system();
        Dates[size_t(slot)]->setText(LoadText(1400) + system.toString(time, ShortTimeFormatWithoutSeconds(system)));
    }
    FilledSlots = int(picked.size());
    // With nothing to show the window still exists but shrinks to nothing, so the caller needs no
    // special case.
    if (FilledSlots == 0) {
        setFixedSize(0, 0);
    } else {
        // Each slot takes 290 pixels. Two slots give 582: the second picture starts at 292 and
        // ends at 580, which leaves a margin of 2.
        setFixedSize(290 * FilledSlots + 2, 308);
        RzBorder1->setGeometry(0, 0, width(), height());
        // The border now covers the whole window and must stay beneath the pictures and times.
        RzBorder1->lower();
    }
}
