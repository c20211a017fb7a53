// PROTOCOL in the main window: a new protocol from the open panels, SAVE, and PROTOCOL again opening the
// saved file; a missing card leads to the card command; a saved file that cannot be read gives a message.
#include "tests/export/export_fixture.h"

#include "measurement/measurementfile.h"
#include "reports/Ufmreport.h"
#include "settings/ALControls.h"
#include "workstation/Ufmmedcard.h"
#include "settings/commandbutton.h"

#include <cstring>
#include <tuple>


namespace {
// Counts the protocol forms shown (and closes them) while it lives.
class TShowWatch : public QObject {
public:
    // An application-wide filter sees events for every widget, so a form is counted whoever opens
    // it. A watch counts from its construction on; forms shown earlier are not in Shown.
    TShowWatch() { qApp->installEventFilter(this); }
    ~TShowWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<TfmReport *>(o)) {
            ++Shown;
            // The close is queued because the form is still inside its own show event here. It
            // then runs from the event loop, so a form shown modally by mistake makes the count
            // fail instead of leaving the test waiting.
            QMetaObject::invokeMethod(o, [o] { static_cast<QWidget *>(o)->close(); }, Qt::QueuedConnection);
        }
        // False passes the event on to its receiver; true would swallow the show event.
        return false;
    }
    int Shown = 0;
};

class ProtocolWindow : public ExportTest {
protected:
    // A postmenopause measurement of one breast of patient P7.
    void AddBreast(int side, uint32_t stamp)
    {
        auto data = TestRecord({QStringLiteral("P7"), QStringLiteral("\u5f20\u4e3d"), 12, 4, 1960, stamp});
        FillTestLayers(*data);
        // This flag is what the tests later expect as text 184 in stCICL and as "postmenopause" in
        // the saved file.
        data->Header.Postmenopause = 1;
        data->Header.Side = uint8_t(side);
        // The file name is made from the stamp, so two breasts with the same stamp would end up in
        // one file.
        WriteMeasurementFile(base.filePath(MeasurementFileName(stamp)), *data, nullptr, nullptr);
    }
    TfmMain *Ready()
    {
        AddBreast(1, StampOf(2026, 12, 1));
        // Stamped 60 later than the first side, which gives the second side a file of its own.
        AddBreast(2, StampOf(2026, 12, 1) + 60);
        TfmMain *w = Main();
        // Set before Open, so that both measurements of P7 get a panel; the first test asserts
        // two.
        w->Panels->MultiWindowMode = true;
        Open(w, "P7");
        return w;
    }
    // click() runs the command before it returns and does nothing on a disabled button. A modal
    // form opened by it must therefore be closed by a handler registered beforehand with
    // WhenModalShown.
    void Protocol(TfmMain *w) { w->Button(Command::Proto)->click(); }
};
} // namespace

TEST_F(ProtocolWindow, NewProtocolSavedAndOpenedAgain)
{
    // A section header without any keys is enough of a card for PROTOCOL to go on to its form.
    WriteBytes(base.filePath("P7.crd"), "[card]\r\n");
    TfmMain *w = Ready();
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    ASSERT_TRUE(w->Button(Command::Proto)->isEnabled());
    // The handler copies the fields into these locals while the form is open; after the command
    // fmReport is null and there is no form left to ask.
    QString fio, cicl, bal, zakl;
    bool saveEnabled = false;
    WhenModalShown([&](QWidget *modal) {
        auto *f = qobject_cast<TfmReport *>(modal);
        ASSERT_TRUE(f);
        EXPECT_EQ(f, fmReport);
        fio = f->FieldText(QStringLiteral("edFIO"));
        cicl = f->FieldText(QStringLiteral("stCICL"));
        bal = f->FieldText(QStringLiteral("stBAL"));
        zakl = f->FieldText(QStringLiteral("stZAKL"));
        // Read before SAVE is clicked, so it tells the state of a new, unsaved protocol.
        saveEnabled = f->albnSave->isEnabled();
        f->albnSave->click();
        // Cancel after SAVE ends the modal form and lets the click in Protocol return; the file is
        // already written.
        f->albnCancel->click();
    });
    Protocol(w);
    EXPECT_EQ(fmReport, nullptr);
    EXPECT_EQ(fio, QStringLiteral("\u5f20\u4e3d"));
    EXPECT_EQ(cicl, LoadText(184));
    EXPECT_EQ(bal, QStringLiteral("0 point"));
    EXPECT_EQ(zakl, LoadText(2021));
    EXPECT_TRUE(saveEnabled);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    const QByteArray file = FileBytes(base.filePath("P7.xml"));
    EXPECT_TRUE(file.contains("<CICL>postmenopause</CICL>"));
    // The name is stored in code page 936, two bytes a character: U+5F20 is D5 C5 and U+4E3D is C0
    // F6.
    EXPECT_TRUE(file.contains("<FIO>\xD5\xC5\xC0\xF6</FIO>"));
    EXPECT_FALSE(w->Busy);

    // PROTOCOL again: the saved file, SAVE disabled, no card needed.
    QFile::remove(base.filePath("P7.crd"));
    QString loadedCicl;
    // Starts as true so that the check for false below can hold only if the handler ran and read
    // the button.
    bool loadedSave = true;
    WhenModalShown([&](QWidget *modal) {
        auto *f = qobject_cast<TfmReport *>(modal);
        ASSERT_TRUE(f);
        loadedCicl = f->FieldText(QStringLiteral("stCICL"));
        loadedSave = f->albnSave->isEnabled();
        f->albnCancel->click();
    });
    Protocol(w);
    EXPECT_EQ(loadedCicl, LoadText(184));
    EXPECT_FALSE(loadedSave);
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // A saved file that is no protocol: a message, no form, the file as it was.
    WriteBytes(base.filePath("P7.xml"), "<protocol><FIO>");
    // Created only now, after the two forms that were meant to appear.
    TShowWatch watch;
    Protocol(w);
    EXPECT_EQ(watch.Shown, 0);
    // The box list was empty until here, so the comparison also proves that there is exactly one
    // message, naming the unreadable file.
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(2634), {base.filePath("P7.xml")})});
    EXPECT_EQ(FileBytes(base.filePath("P7.xml")), QByteArray("<protocol><FIO>"));
    EXPECT_EQ(fmReport, nullptr);
    EXPECT_FALSE(w->Busy);
}

TEST_F(ProtocolWindow, MissingCardRunsTheCardCommand)
{
    // Ready writes measurements but no P7.crd, which is the condition under test.
    TfmMain *w = Ready();
    // Used after the command only as a sign that a form came up; it is not dereferenced then.
    QWidget *opened = nullptr;
    WhenModalShown([&](QWidget *modal) {
        opened = modal;
        EXPECT_TRUE(qobject_cast<TfmMedCard *>(modal));
        qobject_cast<TfmMedCard *>(modal)->albnCancelClick();
        modal->close();
    });
    Protocol(w);
    EXPECT_TRUE(opened);
    ASSERT_FALSE(boxes.Texts().isEmpty());
    // Only the first box is compared: texts 173 and 199 joined by a space.
    EXPECT_EQ(boxes.Texts().first(), LoadText(173) + QStringLiteral(" ") + LoadText(199));
    EXPECT_FALSE(QFileInfo::exists(base.filePath("P7.xml")));
}

TEST_F(ProtocolWindow, RegionFollowsTheDraggedSelection)
{
    TfmMain *w = Ready();
    TIzmerPanel *panel = w->Panels->PanelList.first();
    struct Case {
        TPanelRect Selection;
        bool At144;
        // Shift is the power of two that turns layer coordinates into cells: 288 >> 3 and 144 >> 2
        // both give 36. In the third case 8 >> 3 and 15 >> 3 are both 1, so the selection has no
        // width and the whole layer is taken. In the first case Left stays greater than Right: the
        // region keeps the order of the drag.
        TGlandRegion Region;
    };
    const Case cases[] = {
        {{40, 16, 8, 96}, false, {40, 16, 8, 96, 3}},  // dragged at 288, right to left
        {{20, 8, 4, 48}, true, {20, 8, 4, 48, 2}},     // at 144
        {{8, 8, 15, 40}, false, {0, 0, 288, 288, 3}},  // no width in cells: the whole layer
        {{0, 0, 0, 0}, true, {0, 0, 144, 144, 2}},
    };
    for (const Case &c : cases) {
        panel->Selection = c.Selection;
        panel->SelectionAt144 = c.At144;
        const TGlandRegion r = ProtocolSourceOf(*panel).Region;
        EXPECT_EQ(std::tie(r.Left, r.Top, r.Right, r.Bottom, r.Shift),
                  std::tie(c.Region.Left, c.Region.Top, c.Region.Right, c.Region.Bottom, c.Region.Shift));
    }
    // The record and file of the panel.
    const TProtocolSource s = ProtocolSourceOf(*panel);
    EXPECT_EQ(s.FilePath, panel->FilePath);
    float layer[kLayerCells];
    // Layer indexes start at 0, so index 1 is the layer the source holds as Layer2.
    panel->Data.GetLayer(1, layer);
    // Compared byte by byte: the source must carry the layer unchanged, not merely close to it.
    EXPECT_EQ(std::memcmp(layer, s.Layer2.data(), sizeof layer), 0);
}
