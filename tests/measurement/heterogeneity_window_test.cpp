// The heterogeneity map window as the band's button opens it: computed from the band's file, cascaded,
// closed with its band, released after a failure, and the band colours kept in the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>

#include "measurement/Ufmin.h"
#include "measurement/vexocall.h"
#include "settings/ALControls.h"
#include "tests/common/scriptedmessages.h"
#include "tests/measurement/panel_fixture.h"

namespace {

// deleteLater only takes effect when a deferred-delete event is delivered, and the tests run no
// event loop. Calling this is therefore the moment at which closed windows are really destroyed.
// The null receiver covers windows of every band at once.
void ReleaseClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class IndexMapTest : public PanelTest {
protected:
    // The order matters: the fixture's own teardown may still close bands with open maps, so the
    // pending deletions are delivered last and no window lingers into the next test.
    void TearDown() override
    {
        // Resample is static, so a replacement installed by one test would otherwise stay in force
        // for the tests after it.
        TfmIN::Resample = &VexoResample288;
        PanelTest::TearDown();
        ReleaseClosedWindows();
    }
    // A measurement file with a raw block: reciprocal but for one pair, unless `rawEdit` says otherwise.
    QString WriteWithRaw(uint32_t stamp, const std::function<void(std::vector<int16_t> &)> &rawEdit = {})
    {
        std::vector<int16_t> raw(256 * 256);
        // The sum k + m is the same both ways, so each pair agrees exactly, with values from 1000
        // to 1049. The diagonal has to be zero or the block is refused as a data error.
        for (int k = 0; k < 256; ++k)
            for (int m = 0; m < 256; ++m)
                raw[size_t(k * 256 + m)] = k == m ? 0 : int16_t(1000 + (k + m) % 50);
        // Electrode 0 to 1 now reads 2000 while 1 to 0 stays 1001, a departure of 999 / 2000 =
        // 0.4995. The caller's edit runs after this and can override it.
        raw[size_t(0 * 256 + 1)] = 2000;
        if (rawEdit)
            rawEdit(raw);
        const IZMER_DATA d = MakeRecord("IN1", stamp);
        // The file name is derived from the stamp, so a test that needs two bands at once must
        // pass two different stamps.
        const QString path = Base.filePath(MeasurementFileName(stamp));
        const char version[16] = "test";
        WriteMeasurementFile(path, d, reinterpret_cast<const AcquisitionSlot *>(raw.data()), version);
        return path;
    }
    // The tests never delete the returned band themselves; where they end one early, they do so
    // through Panels.
    TIzmerPanel *OpenBand(const QString &path)
    {
        auto *p = new TIzmerPanel(path, List.get(), 0);
        p->PanelClick();
        return p;
    }
};

} // namespace

// Walks one map through its whole life. The button acts as a toggle, with Tag 50 on the button
// while the map is shown and 46 while it is not, and closing differs between the button and Esc in
// when the band is told.
TEST_F(IndexMapTest, ButtonOpensComputesCascadesAndCloses)
{
    ScriptedMessages boxes;
    TIzmerPanel *a = OpenBand(WriteWithRaw(1700000000));
    TIzmerPanel *b = OpenBand(WriteWithRaw(1700100000));
    a->IndexMapButtonClick();
    ASSERT_EQ(Panels->IndexMapWindows.size(), 1);
    TfmIN *wa = Panels->IndexMapWindows[0];
    EXPECT_EQ(wa->MapPanel, a);
    EXPECT_TRUE(a->IndexMapShown);
    EXPECT_EQ(a->algbnIN->Tag, 50);
    EXPECT_EQ(a->algbnIN->toolTip(), LoadText(2647));
    EXPECT_TRUE(wa->isVisible());
    EXPECT_EQ(wa->size(), QSize(290, 398));
    EXPECT_EQ(wa->lDescription->text(), QStringLiteral("Date: ") + a->DateText);
    // Electrodes 0 and 1 depart by 0.5 from one of their 252 partners (three fixture electrodes lack contact).
    const float e = (2000.0f - 1001.0f) / 2000.0f * 100.0f / 252.0f;
    // Electrodes without any departure are left out of the statistics. Only 0 and 1 remain, with
    // equal indexes, so minimum, maximum and mean coincide: 0.4995 * 100 / 252 is about 0.198,
    // shown as 0.20.
    EXPECT_EQ(wa->lMaxIN->text(), QString::asprintf("Max. = %1.2f", double(e)));
    EXPECT_EQ(wa->lMinIN->text(), QString::asprintf("Min. = %1.2f", double(e)));
    EXPECT_EQ(wa->lAverageIN->text(), QString::asprintf("Mean = %1.2f", double(e)));
    // An exact comparison, which is why e is computed in float throughout; a double calculation
    // could end in a different last bit.
    EXPECT_EQ(wa->IndexGrid[size_t(0 * 18 + 6)], e);
    EXPECT_EQ(wa->imMeasuring->Picture().size(), QSize(288, 288));
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(wa->Bands[size_t(j)]->Colour, ProgramSettings->HeterogeneityColors[j]);

    // The cursor line follows the mouse over the map.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 3), QPointF(100, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // x 100 / 16 gives column 6 and y 3 / 16 gives row 0, the cell checked above. Y is counted
    // upwards from the bottom, so the top row reads 12.2 cm.
    QApplication::sendEvent(wa->imMeasuring, &move);
    EXPECT_EQ(wa->lCoordinateIN->text(),
              QStringLiteral("Cursor: X=4.3 cm, Y=12.2 cm, HI=") + QString::asprintf("%1.2f", double(e)));

    // A second map is cascaded by 20 over the first; with two patients the title names the code.
    Panels->PatientCount = 2;
    b->IndexMapButtonClick();
    ASSERT_EQ(Panels->IndexMapWindows.size(), 2);
    TfmIN *wb = Panels->IndexMapWindows[1];
    EXPECT_EQ(wb->pos(), wa->pos() + QPoint(20, 20));
    EXPECT_EQ(wb->lDescription->text(), QStringLiteral("Code: IN1. Date: ") + b->DateText);

    // The button again closes the map; it is released from the event queue.
    a->IndexMapButtonClick();
    // Closing by the button updates the band and hides the window at once, before the window
    // object is destroyed.
    EXPECT_FALSE(a->IndexMapShown);
    EXPECT_EQ(a->algbnIN->Tag, 46);
    EXPECT_FALSE(wa->isVisible());
    // wa is destroyed here and must not be used afterwards.
    ReleaseClosedWindows();
    EXPECT_EQ(Panels->IndexMapWindows.size(), 1);

    // Esc closes a map too, and the band learns it when the window is released.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wb, &esc);
    // Unlike the button, Esc leaves the band's flag set until the deferred deletion runs.
    EXPECT_TRUE(b->IndexMapShown);
    ReleaseClosedWindows();
    EXPECT_FALSE(b->IndexMapShown);
    EXPECT_EQ(b->algbnIN->Tag, 46);
    EXPECT_TRUE(Panels->IndexMapWindows.isEmpty());
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(IndexMapTest, ClosingBandsClosesTheirMaps)
{
    TIzmerPanel *a = OpenBand(WriteWithRaw(1700000000));
    TIzmerPanel *b = OpenBand(WriteWithRaw(1700100000));
    a->IndexMapButtonClick();
    b->IndexMapButtonClick();
    ASSERT_EQ(Panels->IndexMapWindows.size(), 2);
    // A QPointer becomes null when its window is destroyed, which lets the test tell a window that
    // is merely hidden from one that is gone.
    QPointer<TfmIN> wa = Panels->IndexMapWindows[0], wb = Panels->IndexMapWindows[1];
    Panels->ClosePanel(a);
    EXPECT_FALSE(wa->isVisible());
    // The link to the band is cut during ClosePanel, because the window outlives the band until
    // its deferred deletion.
    EXPECT_EQ(wa->MapPanel, nullptr);
    EXPECT_TRUE(wb->isVisible());
    ReleaseClosedWindows(); // the released window no longer reaches the closed band
    EXPECT_TRUE(wa.isNull());
    // No separate release follows: after CloseAll returns, the remaining window must already be
    // destroyed.
    Panels->CloseAll();
    EXPECT_TRUE(wb.isNull());
    EXPECT_TRUE(Panels->IndexMapWindows.isEmpty());
}

TEST_F(IndexMapTest, FailuresAreShownAndTheWindowIsReleased)
{
    enum Kind { NoRaw, Diagonal, Gone, Short };
    const struct {
        Kind kind;
        const char *what;
        const char *text;
    } cases[] = {
        {NoRaw, "no raw data", "Measurement data error in file %1."},
        {Diagonal, "nonzero diagonal", "Measurement data error in file %1."},
        {Gone, "file gone", "File %1 opening error."},
        {Short, "file cut short", "Reading file %1 error."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString path;
        // The file with a diagonal sample of 3 can be read in full but fails the check of its
        // values, so it gets the data error text and not a reading error.
        if (c.kind == NoRaw)
            path = WriteFile(MakeRecord("IN1", 1700000000));
        else if (c.kind == Diagonal)
            path = WriteWithRaw(1700000000, [](auto &raw) { raw[size_t(9 * 256 + 9)] = 3; });
        else
            path = WriteWithRaw(1700000000);
        // The band is opened while its file is still whole. Removing or cutting the file
        // afterwards makes the failure arise in the read that the map button starts.
        TIzmerPanel *p = OpenBand(path);
        if (c.kind == Gone) {
            ASSERT_TRUE(QFile::remove(path));
        }
        if (c.kind == Short) {
            // The raw matrix alone takes 256 * 256 * 2 = 131072 bytes, so a file of 100000 bytes
            // cannot hold it.
            ASSERT_TRUE(QFile::resize(path, 100000));
        }
        // Created after the band is opened, so the single expected message can only come from the
        // button.
        ScriptedMessages boxes;
        p->IndexMapButtonClick();
        ASSERT_EQ(boxes.Texts().size(), 1);
        EXPECT_EQ(boxes.Texts()[0], QString::fromLatin1(c.text).arg(path));
        // A failed window stays in the list, hidden, until its deferred deletion; that release is
        // also what must leave the band's button in its unpressed state.
        ASSERT_EQ(Panels->IndexMapWindows.size(), 1);
        EXPECT_FALSE(Panels->IndexMapWindows[0]->isVisible());
        ReleaseClosedWindows();
        EXPECT_TRUE(Panels->IndexMapWindows.isEmpty());
        EXPECT_FALSE(p->IndexMapShown);
        EXPECT_EQ(p->algbnIN->Tag, 46);
        Panels->ClosePanel(p);
    }

    // The library's failure: "VEXO:" and its own text.
    TIzmerPanel *p = OpenBand(WriteWithRaw(1700000000));
    // The replacement ignores the sizes it is given and passes 300, which the real library call
    // rejects. The error text is thus the library's own, and only its beginning is compared.
    TfmIN::Resample = [](float *out, const float *grid, int, int) { VexoResample288(out, grid, 300, 18); };
    ScriptedMessages boxes;
    p->IndexMapButtonClick();
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_TRUE(boxes.Texts()[0].startsWith(QStringLiteral("VEXO:vexo_resample"))) << boxes.Texts()[0].toStdString();
    ReleaseClosedWindows();
    EXPECT_FALSE(p->IndexMapShown);
}

TEST_F(IndexMapTest, BandColoursAreKeptAlsoAfterCancel)
{
    QTemporaryDir program;
    CProgramSettings *previous = ProgramSettings;
    auto own = std::make_unique<CProgramSettings>(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
    own->LoadFromIni(true);
    own->PatientsBase = Base.path();
    ProgramSettings = own.get();
    // Runs even when an ASSERT leaves the test early. Being declared after own, it is destroyed
    // first, so ProgramSettings never points at freed settings.
    auto restore = qScopeGuard([&] { ProgramSettings = previous; });
    // Loads a separate object from disk, so the checks see what was written and not what own holds
    // in memory.
    auto reread = [&] {
        auto s = std::make_unique<CProgramSettings>(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
        s->LoadFromIni(false);
        return s;
    };

    TIzmerPanel *p = OpenBand(WriteWithRaw(1700000000));
    p->IndexMapButtonClick();
    ASSERT_EQ(Panels->IndexMapWindows.size(), 1);
    TfmIN *w = Panels->IndexMapWindows[0];
    // Copying a QImage shares its pixels until one side is written, so this copy keeps the old
    // picture after the repaint.
    const QImage before = w->imMeasuring->Picture();
    const int32_t initial = w->Bands[0]->Colour; // the band of every electrode here
    int32_t offered = -1;
    // Answers in place of the colour dialog and records which colour it was offered.
    TfmIN::ChooseColour = [&](int32_t current, QWidget *) -> std::optional<int32_t> {
        offered = current;
        return 0x123456;
    };
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(w->Bands[0], &dbl);
    EXPECT_EQ(offered, initial);
    EXPECT_EQ(w->Bands[0]->Colour, 0x123456);
    EXPECT_EQ(own->HeterogeneityColors[0], 0x123456);
    EXPECT_EQ(reread()->HeterogeneityColors[0], 0x123456);
    // Settings colours hold red in the low byte, QImage pixels in the high one: 0x123456 is red
    // 0x56, green 0x34, blue 0x12, hence 0x563412. The largest index, about 0.198, is below 0.25,
    // so the whole disc lies in band 0.
    EXPECT_EQ(w->imMeasuring->Picture().pixel(150, 150) & 0xFFFFFF, 0x563412u);
    EXPECT_NE(w->imMeasuring->Picture(), before) << "repainted with the new colour";

    // Cancel: nothing changes, but the eight colours are written all the same.
    ASSERT_TRUE(QFile::remove(own->IniPath()));
    TfmIN::ChooseColour = [](int32_t, QWidget *) -> std::optional<int32_t> { return std::nullopt; };
    QApplication::sendEvent(w->Bands[6], &dbl);
    ASSERT_TRUE(QFile::exists(own->IniPath()));
    const auto saved = reread();
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(saved->HeterogeneityColors[j], w->Bands[size_t(j)]->Colour) << j;
    // Closes the map before the guard switches the settings back and own is destroyed.
    Panels->CloseAll();
}
