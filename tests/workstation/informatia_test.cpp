// The measurement information window: its rules as plain functions (age, conditions, findings, comment,
// key filters) and the window itself over real measurement files and a real main window.
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "measurement/Upatientdata.h"
#include "measurement/acquisitionbuffer.h"
#include "measurement/patientpanels.h"
#include "measurement/recorddates.h"
#include "platform/regularfile.h"
#include "settings/texthelpers.h"
#include "settings/Ucommon.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"
#include "settings/commandbutton.h"
#include "workstation/informatialogic.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
// Turns a UTF-8 literal into a QString, so Chinese names and comments can be written directly in
// the tests; the source must therefore stay saved as UTF-8.
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }

// A file that can't be opened gives an empty array, the same as an empty file. Callers that index
// into the result must check its size first.
QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every field not set here stays zero. Month and day are narrowed to their stored widths, but the
// year goes in whole, so a test can set bits above the low 16 and check that they are ignored.
IZMER_HEADER Header(int by, int bm, int bd, int my, int mm, int md)
{
    IZMER_HEADER h{};
    h.BirthYear = by;
    h.BirthMonth = uint8_t(bm);
    h.BirthDay = uint16_t(bd);
    h.MeasurementStamp = StampOf(my, mm, md);
    return h;
}
} // namespace

// ---- rules

TEST(InformatiaLogic, AgeIsCompletedCalendarYearsOnTheMeasurementDate)
{
    // The text shown when no age can be worked out. A birth after the measurement and an
    // impossible birth date both show it; only the impossible date also adds message 1124.
    const QString error = LoadText(1125);
    // The cases sit on the edges of a year. From 15 June 2000 to 10 June 2020 is 7300 days,
    // exactly 20 times 365, yet the birthday is five days off and the age is 19. Someone born on
    // 29 February turns a year older on 1 March in a common year, so 28 February 2021 still gives
    // 20.
    struct Case {
        int by, bm, bd, my, mm, md;
        QString age;
        QList<int> messages;
    } cases[] = {
        {2000, 6, 15, 2020, 6, 14, "19", {}},
        {2000, 6, 15, 2020, 6, 15, "20", {}},
        {2000, 6, 15, 2020, 6, 10, "19", {}}, // whole 365-day periods would say 20
        {2000, 2, 29, 2021, 2, 28, "20", {}},
        {2000, 2, 29, 2021, 3, 1, "21", {}},
        {2000, 2, 29, 2024, 2, 29, "24", {}},
        {2020, 6, 10, 2020, 6, 10, "0", {}},
        {2020, 6, 11, 2020, 6, 10, error, {}}, // born a day after: no box
        {2000, 13, 1, 2020, 6, 10, error, {1124}},
        {2001, 2, 30, 2020, 6, 10, error, {1124}},
        {0, 1, 1, 2020, 6, 10, error, {1124}},
    };
    for (const Case &c : cases) {
        const AgeDisplay a = RecordAgeDisplay(Header(c.by, c.bm, c.bd, c.my, c.mm, c.md));
        EXPECT_EQ(a.Text, c.age) << c.by << "-" << c.bm << "-" << c.bd << " at " << c.my << "-" << c.mm << "-" << c.md;
        EXPECT_EQ(a.Messages, c.messages) << c.by << "-" << c.bm << "-" << c.bd;
    }
    // The year is the low 16 bits of the stored year.
    EXPECT_EQ(RecordAgeDisplay(Header(0x10000 + 2000, 6, 15, 2020, 6, 15)).Text, "20");
}

TEST(InformatiaLogic, DateTextHasTheLocalesShortDateAndTimeWithoutSeconds)
{
    EXPECT_EQ(ShortTimeFormatWithoutSeconds(QLocale(QLocale::English, QLocale::UnitedStates)).contains('s'), false);
    EXPECT_EQ(ShortTimeFormatWithoutSeconds(QLocale(QLocale::German)), QStringLiteral("HH:mm"));
    // The seconds are 55 because no other part of this date and time contains those digits, so
    // finding "55" in the text can only mean that seconds were shown.
    const uint32_t stamp = StampFromWallClock(QDate(2026, 3, 4), QTime(9, 7, 55));
    // The expected text is built with the locale of the machine running the test, so the check
    // holds whatever short formats that machine uses.
    const QLocale loc = QLocale::system();
    EXPECT_EQ(MeasurementDateText(stamp),
              loc.toString(QDate(2026, 3, 4), QLocale::ShortFormat) + ' ' +
                  loc.toString(QTime(9, 7), ShortTimeFormatWithoutSeconds(loc)));
    EXPECT_FALSE(MeasurementDateText(stamp).contains("55"));
}

TEST(InformatiaLogic, ConditionTexts)
{
    // A zeroed header is the baseline: each condition reads "-" except births, where 0 has a text
    // of its own.
    IZMER_HEADER h{};
    ConditionTexts c = RecordConditionTexts(h);
    for (const QString &t : {c.Phase1, c.Phase2, c.Postmenopause, c.Pregnancy, c.LactationMonths, c.LactationDays,
                             c.Position, c.Side, c.Segment, c.LastMenses})
        EXPECT_EQ(t, "-");
    EXPECT_EQ(c.Births, LoadText(1803));
    h.Phase1 = 1;
    h.Phase1Days = 5;
    h.Phase2Days = 9; // flag 0: not shown
    h.Postmenopause = 1;
    h.PostmenopauseYears = 3;
    // The flag is 2 rather than 1 to show that the weeks appear for a value other than 1 as well.
    h.Pregnancy = 2;
    h.PregnancyWeeks = 12;
    h.Lactation = 1;
    h.LactationMonths = 4;
    h.LactationDays = 6;
    h.Births = 1;
    // A date is stored, yet the text expected below is still "-": this field is not displayed from
    // the record.
    h.LastMensesDate = 45000;
    c = RecordConditionTexts(h);
    EXPECT_EQ(c.Phase1, "5" + LoadText(1126));
    // Pins the unit text itself, including its leading space, so that "5" plus the unit reads "5
    // (days)".
    EXPECT_EQ(LoadText(1126), " (days)");
    EXPECT_EQ(c.Phase2, "-");
    EXPECT_EQ(c.Postmenopause, "3" + LoadText(1127));
    EXPECT_EQ(c.Pregnancy, "12" + LoadText(1128));
    EXPECT_EQ(c.LactationMonths, "4" + LoadText(1129));
    EXPECT_EQ(c.LactationDays, "6" + LoadText(1126));
    EXPECT_EQ(c.Births, LoadText(1804));
    EXPECT_EQ(c.LastMenses, "-");
    // Pointers to members let one loop check three coded fields. A stored value v selects texts[v
    // - 1], so Position 2 shows text 203.
    const struct {
        uint8_t IZMER_HEADER::*field;
        QString ConditionTexts::*text;
        QList<int> texts; // for the values 1, 2, ...
    } choices[] = {{&IZMER_HEADER::Position, &ConditionTexts::Position, {202, 203}},
                   {&IZMER_HEADER::Side, &ConditionTexts::Side, {205, 206}},
                   {&IZMER_HEADER::Segment, &ConditionTexts::Segment, {208, 209, 210, 211}}};
    for (const auto &ch : choices) {
        // Runs from 0 to one past the last valid value, so both ends of the range are tried:
        // Position takes 0 to 3, and 0 and 3 must give "-".
        for (int v = 0; v <= int(ch.texts.size()) + 1; ++v) {
            IZMER_HEADER k{};
            k.*ch.field = uint8_t(v);
            const QString expected = v >= 1 && v <= ch.texts.size() ? LoadText(ch.texts[v - 1]) : "-";
            EXPECT_EQ(RecordConditionTexts(k).*ch.text, expected) << v;
        }
    }
}

TEST(InformatiaLogic, FindingsLoadResetsWhatIsOutOfRangeAndSaveWritesOnlyWhatChanged)
{
    IZMER_HEADER h{};
    // 5 is no valid side, so loading must clear it, while the 2 and 3 in the next two fields are
    // valid and must survive.
    h.Shift = 5;
    h.Asymmetry = 2;
    h.Modality = 3;
    // The focus flag is stored as a float. A value such as 0.5 counts as not set and is reset to
    // 0.
    h.FocusPresent = 0.5f;
    h.FindingMean = 0.456f;
    h.FindingDx = std::nanf("");
    h.FindingLayer = 0;
    h.LastMensesDate = 44000;
    // Loading also corrects the header it is given, so the copy used for the byte comparison below
    // has to be taken after this call, not before it.
    const FindingControls c = LoadFindings(h);
    EXPECT_FALSE(c.Shift);
    EXPECT_EQ(h.Shift, 0);
    EXPECT_TRUE(c.Asymmetry);
    EXPECT_EQ(c.AsymmetrySide, 2);
    EXPECT_TRUE(c.Modality);
    EXPECT_EQ(c.ModalityKind, 3);
    EXPECT_FALSE(c.Focus);
    EXPECT_EQ(h.FocusPresent.Get(), 0.0f);
    // The control shows 0.456 rounded to two decimals. Writing that text back would turn the
    // stored value into 0.46, which is why saving has to look at whether the text changed.
    EXPECT_EQ(c.Values[3], "0.46");
    EXPECT_EQ(c.Layer, "0");

    // Unchanged controls keep every byte, NaN included.
    IZMER_HEADER before = h;
    // The second argument is the state of the controls as loaded, the third their state now.
    // Passing the same state twice means nothing was edited.
    SaveFindings(h, c, c);
    // The comparison is on raw bytes because NaN never equals itself; comparing FindingDx as a
    // float would fail even when it was untouched.
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);

    FindingControls now = c;
    now.Shift = true;
    now.ShiftSide = 2;
    now.Modality = false;
    now.Values[0] = "1.5";  // FocusMax
    now.Values[5] = "";     // FindingMin: not a number, left as it was
    now.Values[9] = "0.25"; // FindingDx
    now.Layer = "7";
    // Set after loading, so the controls know nothing of it. The emptied text differs from the
    // loaded one, but has no number to write, and 0.123 must remain.
    h.FindingMin = 0.123f;
    before = h;
    SaveFindings(h, c, now);
    EXPECT_EQ(h.Shift, 2);
    EXPECT_EQ(h.Modality, 0);
    EXPECT_EQ(h.FocusMax.Get(), 1.5f);
    EXPECT_EQ(h.FindingMin.Get(), 0.123f);
    EXPECT_EQ(h.FindingDx.Get(), 0.25f);
    // The text "0.46" was not edited, so the stored value keeps its third decimal.
    EXPECT_EQ(h.FindingMean.Get(), 0.456f);
    EXPECT_EQ(h.FindingLayer, 7);
    EXPECT_EQ(h.LastMensesDate.Get(), 44000);
    EXPECT_EQ(h.Asymmetry, 2);

    // A layer of 0 saves as 0; the focus check box writes 1.0 and 0.0.
    now = c;
    now.Focus = true;
    SaveFindings(h, c, now);
    EXPECT_EQ(h.FocusPresent.Get(), 1.0f);
    // The readers take the number at the start of the text: leading spaces, a trailing point and
    // trailing letters are tolerated, while text without a leading number gives no value rather
    // than zero.
    EXPECT_EQ(LeadingFloat("12.34").value(), 12.34f);
    EXPECT_EQ(LeadingFloat(" 1.").value(), 1.0f);
    EXPECT_FALSE(LeadingFloat("nan").has_value());
    EXPECT_FALSE(LeadingFloat(".").has_value());
    EXPECT_EQ(LeadingInt("3x").value(), 3);
    EXPECT_FALSE(LeadingInt("").has_value());
}

TEST(InformatiaLogic, FindingKeyFilter)
{
    // Character 8 is Backspace. It has to pass in every state, even with an empty text or a loaded
    // value longer than typing allows.
    const QChar bs(8);
    // The rules behind the table: a comma is entered as a point, a point needs a digit before it
    // and may occur once, one digit is typed before the point and two after it. So "1.5" with the
    // caret at 3 takes a 1, "1.55" takes no further digit, and ".5" takes a 1 at the front.
    struct Case {
        QString text;
        int caret;
        QChar key;
        QString result; // the character entered, empty when refused
    } cases[] = {
        {"", 0, '1', "1"},   {"1", 1, ',', "."},  {"1.", 2, '5', "5"},   {"", 0, '.', ""},
        {"", 0, ',', ""},    {"1", 0, '.', ""},   {"1.5", 3, '.', ""},   {"1.5", 3, ',', ""},
        {"1", 1, '2', ""},   {"1.55", 4, '1', ""}, {"1.5", 3, '1', "1"}, {"1.5", 0, '2', ""},
        {"1.5", 1, '2', ""}, {"12.34", 0, '9', ""}, {"12.34", 2, '9', ""}, {"12.34", 5, bs, QString(bs)},
        {"1.5", 2, 'a', ""}, {"1.5", 2, '-', ""},  {"", 0, bs, QString(bs)}, {".5", 0, '1', "1"},
    };
    for (const Case &c : cases) {
        // A refused key comes back without a value, and is turned into an empty string to match
        // the table.
        const std::optional<QChar> r = FindingKey(c.text, c.caret, c.key);
        EXPECT_EQ(r ? QString(*r) : QString(), c.result) << c.text.toStdString() << " @" << c.caret << " "
                                                          << QString(c.key).toStdString();
    }
    // Four characters at most are typed.
    EXPECT_FALSE(FindingKey("1.2", 3, '3', 0, 3));
    // Only the digits 1 to 7 and Backspace are accepted; 0 and 8 are the nearest digits on either
    // side.
    for (QChar k : {'0', '8', '9', 'a', '.'})
        EXPECT_FALSE(FindingLayerKeyAllowed(k)) << QString(k).toStdString();
    for (QChar k : {QChar('1'), QChar('4'), QChar('7'), bs})
        EXPECT_TRUE(FindingLayerKeyAllowed(k));
}

TEST(InformatiaLogic, CommentTypingStopsAtItsLimitAndTheFieldKeepsItsZero)
{
    // "a" and 64 Chinese characters typed one by one: "a" and 63 (127 bytes) are kept.
    QString text;
    // Each step passes the accepted text and the text with one more character, as an editor would.
    // The last step would make 1 + 64 * 2 = 129 bytes and must be refused, so the text stays as it
    // was.
    for (int i = 0; i < 65; ++i) {
        const QString typed = text + (i == 0 ? QStringLiteral("a") : Cn("中"));
        text = CommentAfterEdit(text, typed);
    }
    EXPECT_EQ(text, "a" + QString(63, QChar(0x4E2D)));
    // 1 + 63 * 2 = 127 bytes, which leaves the last byte of the 128-byte field for the terminating
    // zero.
    EXPECT_EQ(cp936::FromUnicode(text).size(), 127);
    // A pasted text keeps what fits.
    EXPECT_EQ(CommentAfterEdit("", QString(70, 'x')), QString(64, 'x'));
    // A line break counts two.
    EXPECT_FALSE(CommentWithinTypingLimit(QString(63, 'x') + "\n"));
    // 62 letters and a break counted as two make 64, just within the limit; with 63 letters the
    // sum is 65.
    EXPECT_TRUE(CommentWithinTypingLimit(QString(62, 'x') + "\n"));
    // A loaded 100-character comment: typing adds nothing, deleting works.
    const QString loaded(100, 'y');
    EXPECT_EQ(CommentAfterEdit(loaded, loaded + "z"), loaded);
    // Starts at -1 so that the 0 checked below must have been written by the call. The refused "q"
    // was typed at the front, so the caret returns there.
    int cursor = -1;
    EXPECT_EQ(CommentAfterEdit(loaded, "q" + loaded, &cursor), loaded);
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(CommentAfterEdit(loaded, loaded.left(99)), loaded.left(99));

    IZMER_HEADER h{};
    // Filled with a non-zero letter so that a missing terminator or uncleared byte would show.
    std::memset(&h.Comment, 'Z', sizeof h.Comment);
    // A marker in another field, with four different bytes, to show that storing the comment
    // leaves it alone.
    h.Phase1 = 0x01020304;
    StoreComment(h, text);
    EXPECT_EQ(QByteArray(h.Comment, 127), cp936::FromUnicode(text));
    EXPECT_EQ(h.Comment[127], 0);
    EXPECT_EQ(h.Phase1.Get(), 0x01020304);
    // The record holds CR LF where the editor has a single line feed, so seven characters take
    // eight bytes. Reading the comment back restores the single line feed.
    StoreComment(h, "one\ntwo");
    EXPECT_EQ(QByteArray(h.Comment), QByteArray("one\r\ntwo"));
    EXPECT_EQ(CommentFromRecord(h), "one\ntwo");
    // Byte 8 is the terminator; byte 9 would still hold part of the longer comment stored before
    // if only the new text were copied.
    EXPECT_EQ(h.Comment[9], 0) << "the rest of the field is cleared";
}

// ---- the window over a real main window

namespace {
// Gives each test its own temporary folders, settings and message script. Tests first write their
// measurement files with AddPatient, then create the main window and open patients from its list.
class InformationWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = InstallTestSettings(program, base.path(), base.path());
    }
    // The main window is closed while the test settings are still installed, and the settings are
    // restored last. The temporary folders are members, so they outlive this method and the window
    // can still reach its files while closing.
    void TearDown() override
    {
        CloseTestMainWindow(false);
        EXPECT_TRUE(fmInformatia.isNull()) << "the main window frees the information window";
        RestoreTestSettings(previous);
    }
    // Writes a complete measurement file and returns its path. The file name comes from the stamp,
    // so two patients in one test need different stamps. The optional edit runs just before
    // writing, so its changes reach the disk.
    QString AddPatient(const TestPatient &p, void (*edit)(IZMER_DATA &) = nullptr)
    {
        auto data = TestRecord(p);
        FillTestLayers(*data);
        if (edit)
            edit(*data);
        const QString path = base.filePath(MeasurementFileName(p.Stamp));
        auto raw = std::make_unique<int16_t[]>(size_t(kFrames) * kSamplesPerFrame);
        // The remainder keeps each sample within the range of int16_t, and the stamp shifts the
        // pattern.
        for (int i = 0; i < kFrames * kSamplesPerFrame; ++i)
            raw[i] = int16_t((i * 13 + int(p.Stamp)) % 30000);
        const char version[16] = "vexo test 1.0";
        WriteMeasurementFile(path, *data, reinterpret_cast<const AcquisitionSlot *>(raw.get()), version);
        return path;
    }
    // Opens the patients in the order given, with multi-window mode switched on first so that
    // several can stay open together. TearDown closes the window, so callers don't delete it.
    TfmMain *MainWith(std::initializer_list<const char *> codes)
    {
        TfmMain *w = NewTestMainWindow();
        w->Panels->MultiWindowMode = true;
        TPatientsList &list = w->Panels->PatientsList;
        for (const char *code : codes)
            w->Panels->OpenPatient(list, list.IndexOf(code));
        return w;
    }

    ScriptedMessages boxes;
    QTemporaryDir program, base;
    CProgramSettings *previous = nullptr;
};

// Sends real key events to the focused widget, so the text passes through its key handling instead
// of being set directly.
void TypeInto(QWidget *w, const QString &keys)
{
    w->setFocus();
    QTest::keyClicks(w, keys);
}
} // namespace

TEST_F(InformationWindow, SaveWritesTheChangedCommentAndKeepsEveryOtherByte)
{
    // The header is given values that a careless save would spoil: a mean with more decimals than
    // are shown, a NaN, and a date the window does not display.
    const QString path = AddPatient({"5", Cn("王芳"), 15, 6, 1980, StampOf(2026, 3, 4), "first"}, [](IZMER_DATA &d) {
        d.Header.FindingMean = 0.456f;
        d.Header.FindingDx = std::nanf("");
        d.Header.FindingLayer = 3;
        d.Header.LastMensesDate = 46000;
        d.Header.Phase1 = 1;
        d.Header.Phase1Days = 5;
    });
    // Taken before the main window exists, so any write from opening onwards would show up in the
    // comparison.
    const QByteArray before = FileBytes(path);
    TfmMain *w = MainWith({"5"});
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia);
    TfmInformatia &f = *fmInformatia;
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.width(), 308);
    EXPECT_EQ(f.lFileName->text(), QFileInfo(path).fileName());
    EXPECT_EQ(f.lCode->text(), "5");
    EXPECT_EQ(f.lFIO->text(), Cn("王芳"));
    // The birthday is 15 June and the measurement 4 March 2026, so the 46th year is not yet
    // complete.
    EXPECT_EQ(f.lAge->text(), "45");
    EXPECT_EQ(f.lDateIzmer->text(), w->Panels->Current()->DateText);
    EXPECT_EQ(f.lDaysPhaze1->text(), "5" + LoadText(1126));
    EXPECT_EQ(f.ntmemComment->toPlainText(), "first");
    EXPECT_EQ(f.FindingEdits[3]->text(), "0.46");
    EXPECT_FALSE(f.albnOk->isEnabled());

    f.ntmemComment->moveCursor(QTextCursor::End);
    f.ntmemComment->insertPlainText(Cn(" 第二")); // as an input method enters it
    EXPECT_TRUE(f.albnOk->isEnabled()) << "the first change enables SAVE";
    f.albnOk->click();
    EXPECT_FALSE(f.albnOk->isEnabled());
    EXPECT_TRUE(f.isVisible()) << "the window stays open";
    const QByteArray after = FileBytes(path);
    // Stops the test on a missing or short file, because the comment is read below through a raw
    // pointer at offset 129.
    ASSERT_EQ(after.size(), kMeasurementFileSize);
    QList<int> changed;
    for (int i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            changed << i;
    ASSERT_FALSE(changed.isEmpty());
    // The comment field begins at offset 129 and is 128 bytes long, so its last byte is at 256.
    EXPECT_GE(changed.first(), 129);
    EXPECT_LE(changed.last(), 256) << "only the comment field changed";
    EXPECT_EQ(FieldText(after.constData() + 129, 128), cp936::FromUnicode(Cn("first 第二")));
    // The record held in memory must keep its full precision too, not just the file.
    EXPECT_EQ(w->Panels->Current()->Data.Header.FindingMean.Get(), 0.456f);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();

    // A change of a finding and its undoing still counts as a change; the layer is written as typed.
    f.aledLayer->selectAll();
    f.aledLayer->setFocus();
    QTest::keyClick(f.aledLayer, Qt::Key_Backspace);
    QTest::keyClicks(f.aledLayer, "9");
    EXPECT_EQ(f.aledLayer->text(), "") << "the layer takes 1 to 7 only";
    // The 6 is taken into the empty field; the 7 is a valid layer but finds the single place
    // filled.
    QTest::keyClicks(f.aledLayer, "67");
    EXPECT_EQ(f.aledLayer->text(), "6") << "one digit is typed";
    f.albnOk->click();
    // The layer is the byte at 352, directly before the four bytes of the last-menses date, so a
    // write wider than one byte would be caught by the next check.
    EXPECT_EQ(uint8_t(FileBytes(path)[352]), 6);
    EXPECT_EQ(FileBytes(path).mid(353, 4), before.mid(353, 4)) << "the last-menses date is never written";
}

TEST_F(InformationWindow, ANameCopiedFromWindowsShowsAsItsCharacters)
{
    // The file's name holds code page 936 bytes (王芳.tdb), which are not UTF-8.
    const QString made = AddPatient({"5", Cn("王芳"), 15, 6, 1980, StampOf(2026, 3, 4), "first"});
    const QByteArray gbk = QFile::encodeName(base.path()) + "/\xCD\xF5\xB7\xBC.tdb";
    // Renamed through the C library with raw bytes, since the new name is not valid text in UTF-8.
    // It has to happen before the main window is created and the patient opened.
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), gbk.constData()), 0);
    TfmMain *w = MainWith({"5"});
    ASSERT_NE(w->Panels->Current(), nullptr);
    // The path in memory must still yield the original bytes, or the file could not be opened
    // again; only the displayed name is decoded.
    EXPECT_EQ(FileNameBytes(w->Panels->Current()->FilePath), gbk);
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia);
    EXPECT_EQ(fmInformatia->lFileName->text(), Cn("王芳.tdb"));
    EXPECT_EQ(fmInformatia->lFIO->text(), Cn("王芳"));
    // A UTF-8 name is shown as it is.
    EXPECT_EQ(FileNameForDisplay(Cn("李.tdb")), Cn("李.tdb"));
}

TEST_F(InformationWindow, FindingEditsTakeTheirKeysThroughTheWindow)
{
    AddPatient({"5", "A", 1, 1, 1980, StampOf(2026, 3, 4)}, [](IZMER_DATA &d) { d.Header.FindingMax = 12.34f; });
    TfmMain *w = MainWith({"5"});
    w->albnMeasuringInformationClick();
    TfmInformatia &f = *fmInformatia;
    TALEdit *mean = f.FindingEdits[3];
    mean->clear();
    // The comma arrives as a point. Of the next two keys, ".9", only the 9 is taken, which fills
    // the second decimal.
    TypeInto(mean, "1,5");
    EXPECT_EQ(mean->text(), "1.5");
    QTest::keyClicks(mean, ".9");
    EXPECT_EQ(mean->text(), "1.59") << "a second point is refused";
    QTest::keyClicks(mean, "1");
    EXPECT_EQ(mean->text(), "1.59") << "at most two decimals";
    TALEdit *max = f.FindingEdits[4];
    EXPECT_EQ(max->text(), "12.34") << "a loaded value shows whole";
    max->setFocus();
    // The loaded value already has more digits before the point than can be typed, so another at
    // the front is refused without disturbing the rest.
    max->setCursorPosition(0);
    QTest::keyClicks(max, "7");
    EXPECT_EQ(max->text(), "12.34");
    max->setCursorPosition(5);
    QTest::keyClick(max, Qt::Key_Backspace);
    EXPECT_EQ(max->text(), "12.3") << "Backspace always passes";
}

TEST_F(InformationWindow, DerivedViewsAndUnconfirmedMeasurementsAreNeverSaved)
{
    const QString path = AddPatient({"5", "A", 1, 1, 1980, StampOf(2026, 3, 4), "c"});
    const QByteArray before = FileBytes(path);
    TfmMain *w = MainWith({"5"});
    TIzmerPanel *p = w->Panels->Current();
    // The first pass sets only DerivedView, the second only Unconfirmed, so each must block saving
    // by itself.
    for (int kind = 0; kind < 2; ++kind) {
        p->DerivedView = kind == 0 ? 1 : 0;
        p->Unconfirmed = kind == 1;
        w->albnMeasuringInformationClick();
        TfmInformatia &f = *fmInformatia;
        // Loaded explicitly because on the second pass the window is already open, and pressing
        // the command again does not refill it.
        f.LoadMeasurement(p);
        EXPECT_TRUE(f.ntmemComment->isReadOnly());
        // Setting the text from code works even on a read-only editor, so this reaches the change
        // handling that a user's typing could not.
        f.ntmemComment->setPlainText("changed");
        f.alchbxShift->click();
        EXPECT_FALSE(f.albnOk->isEnabled()) << kind;
        // Calls the handler directly, since clicking a disabled button does nothing. The handler
        // itself has to refuse to write.
        f.albnOkClick();
        EXPECT_EQ(FileBytes(path), before) << kind;
    }
}

TEST_F(InformationWindow, OpensRefillsHidesAndIsFreedWithTheMainWindow)
{
    AddPatient({"5", "A", 1, 1, 1980, StampOf(2026, 3, 4), "of A"});
    AddPatient({"6", "B", 1, 1, 1970, StampOf(2026, 3, 5), "of B"});
    TfmMain *w = NewTestMainWindow();
    // With no patient open the command shows message 135 and must not create the window.
    w->albnMeasuringInformationClick();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(135)});
    EXPECT_TRUE(fmInformatia.isNull());

    w->Panels->MultiWindowMode = true;
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("5"));
    w->Panels->OpenPatient(list, list.IndexOf("6"));
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    TIzmerPanel *a = w->Panels->PanelList[0];
    TIzmerPanel *b = w->Panels->PanelList[1];
    // B was opened last, so A is made current explicitly before the window opens.
    a->PanelClick();
    w->Button(Command::MeasuringInformation)->click();
    ASSERT_TRUE(fmInformatia);
    // One window object serves the rest of this test: it is hidden, shown and refilled, but not
    // freed until the main window closes, so the plain pointer stays usable.
    TfmInformatia *f = fmInformatia;
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f->HelpContext, 1006);
    EXPECT_EQ(f->ntmemComment->toPlainText(), "of A");
    // A second press brings it to the front without refilling.
    f->ntmemComment->setPlainText("typed");
    w->albnMeasuringInformationClick();
    EXPECT_EQ(f->ntmemComment->toPlainText(), "typed");
    EXPECT_EQ(fmInformatia.data(), f);
    // Another band becomes current: the window shows it, SAVE off.
    b->PanelClick();
    EXPECT_EQ(f->ntmemComment->toPlainText(), "of B");
    EXPECT_FALSE(f->albnOk->isEnabled());
    EXPECT_EQ(f->Panel(), b);
    // EDITING refills it.
    WhenModalShown([](QWidget *) {
        // Runs while the editing dialog is open. It is registered before the button is pressed
        // because the modal dialog holds up that click until it is closed.
        fmPatientData->ntedFIO->setText("Bnew");
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientEdit)->click();
    EXPECT_EQ(f->lFIO->text(), "Bnew");
    // Closing the band it shows: the window shows the next current band.
    w->Panels->ClosePanel(b);
    // From here b must not be used, as its band has been closed.
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f->Panel(), a);
    EXPECT_EQ(f->ntmemComment->toPlainText(), "of A");
    // CLOSE and Esc hide it.
    f->albnCancel->click();
    EXPECT_FALSE(f->isVisible());
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(f->isVisible());
    QTest::keyClick(f->ntmemComment, Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible());
    // Closing the last band hides it.
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(f->isVisible());
    w->Panels->ClosePanel(a);
    // The mode is applied again after the last band closes, and the window is expected to be
    // hidden once that is done.
    w->ApplyMode();
    EXPECT_FALSE(f->isVisible());
    // CLOSE SESSION hides it too.
    w->Panels->OpenPatient(list, list.IndexOf("5"));
    w->ApplyMode();
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(f->isVisible());
    w->albnClosePatientsClick();
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(fmInformatia.isNull()) << "hidden, not freed";
}

TEST_F(InformationWindow, PlusWidensToTheConditionsWithTheFindingsCutAway)
{
    AddPatient({"5", "A", 1, 1, 1980, StampOf(2026, 3, 4)});
    TfmMain *w = MainWith({"5"});
    w->albnMeasuringInformationClick();
    TfmInformatia &f = *fmInformatia;
    // The button keeps 19 pixels from the right edge at both widths: 308 - 289 and 617 - 598.
    EXPECT_EQ(f.albnMeasuringConditions->x(), 289);
    EXPECT_EQ(f.albnMeasuringConditions->text(), "+");
    EXPECT_EQ(f.albnMeasuringConditions->toolTip(), LoadText(2621));
    f.albnMeasuringConditions->click();
    EXPECT_EQ(f.width(), 617);
    EXPECT_EQ(f.albnMeasuringConditions->x(), 598);
    EXPECT_EQ(f.albnMeasuringConditions->text(), "-");
    EXPECT_EQ(f.albnMeasuringConditions->toolTip(), LoadText(2622));
    // The wide window is not a full rectangle: at x = 400 it exists at y = 100 but is cut away at
    // y = 300, while the left part still reaches down to y = 400.
    EXPECT_TRUE(f.mask().contains(QPoint(400, 100)));
    EXPECT_FALSE(f.mask().contains(QPoint(400, 300)));
    EXPECT_TRUE(f.mask().contains(QPoint(100, 400)));
    // The check box takes keyboard focus only while the window is wide; when narrow again it gets
    // NoFocus, so Tab can't land on it.
    EXPECT_EQ(f.alchbxShift->focusPolicy(), Qt::StrongFocus);
    f.albnMeasuringConditions->click();
    EXPECT_EQ(f.width(), 308);
    EXPECT_EQ(f.albnMeasuringConditions->text(), "+");
    EXPECT_EQ(f.alchbxShift->focusPolicy(), Qt::NoFocus);
}
