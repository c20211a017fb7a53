// The variant dialog, the strip of earlier measurements and the whole measuring road with the
// simulated device: conditions, contact test with a scripted contact sequence and the device's
// button, the variant accepted by its timer, and the reconstruction of the acquired measurement.
#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/Uprotoqv05.h"
#include "acquisition/simdevice.h"
#include "acquisition/sound.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "platform/phantom.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

int g_variantSeen = -100;
int RecordingSetBpPar3(int variant)
{
    g_variantSeen = variant;
    return vexo_set_bp_par3(variant);
}

class SilentSound final : public ISoundPlayer {
public:
    void PlayFile(const QString &) override { ++Plays; }
    void PlayWave(const QString &) override { ++Plays; }
    void Purge() override {}
    int Plays = 0;
};

} // namespace

TEST(Variant, PreselectionTimerAndOnlyOkCloses)
{
    struct Case {
        int poor;
        int tag;
    };
    for (const Case &c : {Case{0, 1}, Case{102, 1}, Case{103, 2}, Case{256, 2}}) {
        TfmVexoBPPar2 w(c.poor);
        EXPECT_EQ((w.alrbn1->isChecked() ? w.alrbn1 : w.alrbn2)->Tag, c.tag) << c.poor;
        EXPECT_EQ(w.alrbn1->text(), "Poor contacts less 40 %");
    }

    TfmVexoBPPar2 w(103);
    EXPECT_EQ(w.ChosenVariant, -1);
    EXPECT_TRUE(w.tmrOK->isActive());
    EXPECT_EQ(w.tmrOK->interval(), 10000);
    w.tmrOK->setInterval(20); // the ten seconds, shortened
    QTimer::singleShot(0, [&] {
        w.close();  // Alt+F4
        w.reject(); // Esc
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.tmrOK->isActive());
        w.alrbn1->click(); // the operator changes the choice, then waits
    });
    EXPECT_EQ(w.ShowModal(), mrOk);
    EXPECT_EQ(w.ChosenVariant, 1);
    EXPECT_FALSE(w.tmrOK->isActive());
    EXPECT_EQ(w.ExtraViewOptions, (std::array<bool, 4>{}));

    // The hidden options: "all" ticks the four, unticking one unticks "all".
    TfmVexoBPPar2 o(0);
    o.alchbxAll->click();
    EXPECT_TRUE(o.alchbxContrast->isChecked() && o.alchbxColorScale->isChecked());
    o.alchbxInversiya->click();
    EXPECT_FALSE(o.alchbxAll->isChecked());
    o.alchbxInversiya->click();
    EXPECT_TRUE(o.alchbxAll->isChecked());
    QTimer::singleShot(0, [&] { o.albnOk->click(); });
    EXPECT_EQ(o.ShowModal(), mrOk);
    EXPECT_EQ(o.ExtraViewOptions, (std::array<bool, 4>{true, true, true, true}));
}

TEST(EarlierMeasurements, SameDayAndSideLastThreeFirst)
{
    const QDate day(2026, 12, 14);
    auto at = [&](QDate d, int h, int m) { return StampFromWallClock(d, QTime(h, m)); };
    IZMER_HEADER now{};
    now.MeasurementStamp = at(day, 10, 0);
    now.Side = 1;
    QImage layer(288, 288, QImage::Format_RGB32);
    std::vector<TEarlierMeasurement> open = {
        {at(day, 8, 0), 1, layer},                // left out: three later ones come first
        {at(day, 8, 30), 2, layer},               // other side
        {at(day.addDays(-1), 23, 59), 1, layer},  // the day before, although less than an hour earlier
        {at(day, 9, 0), 1, layer},
        {at(day, 9, 30), 1, layer},
        {at(day, 9, 45), 1, layer},
    };
    now.MeasurementStamp = at(day, 0, 30);
    EXPECT_EQ(PickEarlierMeasurements(now.MeasurementStamp, 1, open), (std::vector<int>{5, 4, 3}));
    TfmOldIzmer strip(now, open);
    EXPECT_EQ(strip.FilledSlots, 3);
    EXPECT_EQ(strip.size(), QSize(290 * 3 + 2, 308));
    EXPECT_EQ(strip.pos(), QPoint(130, 5));
    // Each caption: text 1400 and the time of the measurement in the system's short format, hours and
    // minutes only.
    const QLocale system = QLocale::system();
    const QRegularExpression seconds(QStringLiteral("\\d:\\d\\d:\\d\\d"));
    const QTime times[] = {QTime(9, 45), QTime(9, 30), QTime(9, 0)};
    for (int slot = 0; slot < 3; ++slot) {
        const QString text = strip.Dates[size_t(slot)]->text();
        EXPECT_EQ(text, "# 1, Time of measurement " + system.toString(times[slot], ShortTimeFormatWithoutSeconds(system)));
        EXPECT_FALSE(text.contains(seconds)) << text.toStdString();
    }
    EXPECT_TRUE(strip.lDate1->text().contains("45"));

    std::vector<TEarlierMeasurement> none = {open[1], open[2]};
    TfmOldIzmer empty(now, none);
    EXPECT_EQ(empty.FilledSlots, 0);
    EXPECT_EQ(empty.size(), QSize(0, 0));
}

// The whole road, window by window as the measuring command runs it (the main window's command itself
// is not part of this test).
TEST(MeasuringRoad, SimulatedDeviceExaminationShowsThePhantomInclusionAtItsCell)
{
    ScriptedMessages messages;
    CProgramSettings &s = *ProgramSettings;
    const bool a2 = s.AdditionalMeasurement2, a3 = s.AdditionalMeasurement3, sound0 = s.SoundGoodContact;
    const int percent0 = s.GoodContactsPercent;
    s.AdditionalMeasurement2 = s.AdditionalMeasurement3 = false;
    s.SoundGoodContact = true;
    s.GoodContactsPercent = 90;

    std::unique_ptr<IZMER_DATA[]> records(new IZMER_DATA[3]);
    for (int i = 0; i < 3; ++i)
        records[i].Clear();
    auto buffer = std::make_unique<CAcquisitionBuffer>();
    buffer->Clear();

    // 1. Conditions.
    {
        TfmIzmerSettings conditions(records.get(), nullptr, QDate::currentDate());
        conditions.alrbnSideRight->click();
        QTimer::singleShot(0, [&] { conditions.albnStart->click(); });
        ASSERT_EQ(conditions.ShowModal(), mrOk);
    }
    ASSERT_EQ(records[0].Header.Side, 2);
    EXPECT_EQ(records[0].Header.Frequency, 50);

    // 2. Contact test: poor contacts first, then good ones, then the device's button starts the measurement.
    const int cellRow = 9, cellColumn = 5;
    phantom::PhantomSpec spec;
    spec.Inclusions.push_back({phantom::CellCentre(cellRow, cellColumn, 11.0), 10.0, 3.0});
    SimScript script;
    script.Source = PhantomRawMatrixSource(spec);
    ContactBytes poor{}, good{};
    poor.fill(0x03);
    good.fill(0x03);
    for (int e = 0; e < 120; ++e)
        poor[size_t(e)] |= kPoorContactBit;
    script.ContactMaps = {poor, poor, good};
    script.ButtonAfterMaps = 4;
    auto clock = std::make_shared<CVirtualClock>();
    auto sim = std::make_shared<CSimDevice>(script, clock);
    SilentSound sound;
    int poorContacts = -1;
    {
        const GeneratorValues generator{records[0].Header.Periods, records[0].Header.Frequency,
                                        records[0].Header.Current};
        TfmTestContact contact(
            [&](IReaderEvents *events) {
                ReaderConfig config;
                config.Link = sim;
                config.Events = events;
                config.Generator = generator;
                config.Buffer = buffer.get();
                return std::make_unique<CZIRAReaderAdapter>(std::make_unique<TZIRAReader>(config));
            },
            &sound);
        ASSERT_TRUE(contact.ReaderConnected()) << messages.Texts().join("|").toStdString();
        TfmOldIzmer strip(records[0].Header, {});
        EXPECT_EQ(strip.FilledSlots, 0);
        ASSERT_EQ(contact.ShowModal(), mrOk) << messages.Texts().join("|").toStdString();
        poorContacts = contact.PoorContactCount;
        EXPECT_EQ(contact.ContactColor(0), 0xFF00FF00u);
    }
    EXPECT_EQ(poorContacts, 0);
    EXPECT_EQ(sound.Plays, 1); // the good-contact sound once the contacts were good
    ASSERT_TRUE(buffer->Filled[0]);
    EXPECT_FALSE(buffer->Filled[1]);

    // 3. Variant, accepted by its timer.
    int variant = -1;
    {
        TfmVexoBPPar2 choice(poorContacts);
        choice.tmrOK->setInterval(10);
        ASSERT_EQ(choice.ShowModal(), mrOk);
        variant = choice.ChosenVariant;
    }
    EXPECT_EQ(variant, 1);

    // 4. Reconstruction.
    TVexoApi api;
    api.set_bp_par3 = &RecordingSetBpPar3;
    {
        TfmReconstruct reconstruct(records.get(), variant, buffer.get(), api);
        ASSERT_TRUE(reconstruct.ShouldShow());
        ASSERT_EQ(reconstruct.ShowModal(), mrOk) << messages.Texts().join("|").toStdString();
    }
    EXPECT_EQ(g_variantSeen, 1);
    EXPECT_EQ(records[0].Header.DataPresent, 1);
    EXPECT_EQ(records[1].Header.DataPresent, 0);
    EXPECT_EQ(records[0].Header.Side, 2); // the conditions are still there

    // The inclusion is the peak of the 11 mm layer, under its cell.
    float best = -1;
    int bestRow = 0, bestColumn = 0;
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 36; ++c)
            if (float v = records[0].LayerImages[1][r][c]; v > best)
                best = v, bestRow = r, bestColumn = c;
    const double maskRow = (35 - bestRow + 0.5) / 2.0, maskColumn = (bestColumn + 0.5) / 2.0;
    EXPECT_LE(std::hypot(maskRow - (cellRow + 0.5), maskColumn - (cellColumn + 0.5)), 1.0)
        << "peak at layer cell " << bestRow << "," << bestColumn;
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();

    // 5. The new measurement opens as a panel; the next examination of the day on that side shows it
    // in the strip of earlier measurements.
    QTemporaryDir base;
    const QString oldBase = s.PatientsBase;
    s.PatientsBase = base.path();
    {
        TBandList bands;
        bands.resize(1300, 900);
        TPatientPanels panels(&bands);
        panels.AddNewMeasurement(records[0]);
        ASSERT_EQ(panels.PanelList.size(), 1);
        const std::vector<TEarlierMeasurement> open = EarlierMeasurementsOf(panels);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].Side, 2);
        EXPECT_EQ(open[0].Layer1.size(), QSize(288, 288));
        IZMER_HEADER next = records[0].Header;
        next.MeasurementStamp = next.MeasurementStamp + 60;
        TfmOldIzmer strip(next, open);
        EXPECT_EQ(strip.FilledSlots, 1);
        EXPECT_EQ(strip.size(), QSize(292, 308));
        next.Side = 1;
        EXPECT_EQ(TfmOldIzmer(next, open).FilledSlots, 0);
    }
    s.PatientsBase = oldBase;

    s.AdditionalMeasurement2 = a2, s.AdditionalMeasurement3 = a3, s.SoundGoodContact = sound0;
    s.GoodContactsPercent = percent0;
}

TEST(Variant, CaptureLayoutHasNoViewOptionsAndKeepsTheRules)
{
    struct Case {
        int poor;
        TALRadioButton *TfmVexoBPPar2::*checked;
        int text;
    };
    for (const Case &c : {Case{102, &TfmVexoBPPar2::alrbn1, 3204}, Case{103, &TfmVexoBPPar2::alrbn2, 3203}}) {
        TfmVexoBPPar2 w(c.poor, TVariantLayout::Capture);
        EXPECT_EQ(w.size(), QSize(391, 108));
        EXPECT_TRUE(w.findChildren<TALCheckBox *>().isEmpty());
        EXPECT_EQ(w.alchbxAll, nullptr);
        EXPECT_FALSE(w.lSelect->font().bold());
        EXPECT_TRUE((w.*c.checked)->isChecked()) << c.poor;
        EXPECT_EQ((w.*c.checked)->text(), LoadText(c.text));
        // Only OK closes it: the timer clicks OK, other closes are refused.
        w.tmrOK->setInterval(5);
        QTimer::singleShot(0, [&] {
            w.close();
            w.reject();
            EXPECT_TRUE(w.isVisible());
        });
        EXPECT_EQ(w.ShowModal(), mrOk);
        EXPECT_EQ(w.ChosenVariant, c.poor == 102 ? 1 : 2);
        EXPECT_EQ(w.ExtraViewOptions, (std::array<bool, 4>{}));
    }
}
