// The capture station's patient data and settings dialogs.
#include "tests/capture/capture_fixture.h"
#include "tests/platform/testfiles.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmvexobppar.h"
#include "measurement/Ufmparameters.h"
#include "tests/common/fieldpicture.h"
#include "capture/Ufminisettings.h"
#include "capture/Ufmpatientdata.h"
#include "measurement/patientslist.h"
#include "platform/codepage.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "settings/ALControls.h"
#include "settings/texthelpers.h"
#include "tests/common/failingdisk.h"
#include "tests/platform/filecallhooks.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace capture;

namespace {
// Sends one key press straight to the widget, with key code 0 and only the text set. The call is
// synchronous and needs no focus, so a key filter can be tried with any character, also one that
// no key stands for.
void Type(QWidget *w, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
}

bool LabelWhite(const QLabel *l) { return l->palette().color(QPalette::WindowText) == QColor::fromRgb(look::White); }

// Makes a header with code, name and birth date over an otherwise cleared record. strcpy checks no
// length, so code and name must fit their fields with the terminating zero.
IZMER_HEADER Header(const char *code, const char *name = "NAME", int day = 12, int month = 3, int year = 1975)
{
    IZMER_DATA d;
    d.Clear();
    std::strcpy(d.Header.PatientCode, code);
    std::strcpy(d.Header.PatientName, name);
    d.Header.BirthDay = uint16_t(day);
    d.Header.BirthMonth = uint8_t(month);
    d.Header.BirthYear = year;
    return d.Header;
}
} // namespace

// ---- patient data

class CapturePatientData : public CaptureWindowTest {
protected:
    // A work folder with measurements of these codes, scanned into a list.
    void Patients(std::initializer_list<const char *> codes)
    {
        // Each code gets its own stamp, counted up by one. Every call starts again at the same
        // stamp, so a test that calls this repeatedly clears the old files first.
        uint32_t stamp = 1700000000;
        for (const char *c : codes)
            Measurement(QString::fromLatin1(c), stamp++);
        list.ScanFolder(work.path());
    }
    // Kept in the fixture because the dialogs get a pointer to it and must not outlive it.
    TPatientsList list;
};

TEST_F(CapturePatientData, SizesAndSaveEnabledFromTheStart)
{
    TfmPatientData f(&list);
    EXPECT_EQ(f.size(), QSize(291, 195));
    EXPECT_TRUE(f.rzbnOk->isEnabled());
    EXPECT_TRUE(f.rzmemComment->isHidden());
    EXPECT_EQ(f.rzbnOk->text(), LoadText(504));
    f.LoadFromRecord(Header("A17"));
    // The same form serves two uses: short without the comment for a stored record, and 378 high
    // with the comment after a measurement.
    f.ShowComment();
    EXPECT_EQ(f.size(), QSize(291, 378));
    EXPECT_FALSE(f.rzmemComment->isHidden());
    EXPECT_TRUE(f.rzbnOk->isEnabled());
    // The year is checked against the year of the UTC date.
    EXPECT_EQ(f.CurrentYear, QDateTime::currentDateTimeUtc().date().year());
}

// After a measurement, CANCEL, Esc and closing the window ask before the new measurement goes: No keeps
// the dialog open with its entries, Yes closes it. Without a measurement nothing asks.
TEST_F(CapturePatientData, ClosingWithoutSaveAfterAMeasurementAsksFirst)
{
    const struct {
        const char *how;
        std::function<void(TfmPatientData &)> close;
    } ways[] = {
        {"CANCEL", [](TfmPatientData &f) { QTest::mouseClick(f.rzbnCancel, Qt::LeftButton); }},
        {"Esc", [](TfmPatientData &f) { QTest::keyClick(f.rzedFIO, Qt::Key_Escape); }},
        {"the window closed", [](TfmPatientData &f) { f.close(); }},
    };
    for (const auto &way : ways)
        for (const bool measured : {true, false}) {
            SCOPED_TRACE(std::string(way.how) + (measured ? " after a measurement" : " of a stored record"));
            TfmPatientData f(&list);
            f.LoadFromRecord(Header("A17"));
            if (measured)
                f.ShowComment();
            boxes.Clear();
            // Answers are taken in order: 2 is No for the first box, 1 is Yes for the second.
            boxes.Answer({2, 1});
            QStringList seen;
            int result = -1;
            // This has to be set up before ShowModal, which returns only once the dialog has
            // closed; the lambda runs while it is open.
            WhenModalShown([&](QWidget *) {
                // The name differs from the loaded one, so finding "Li" afterwards shows that No
                // did not reload the form.
                f.rzedFIO->setText(QStringLiteral("Li"));
                way.close(f);
                seen << QString::number(f.isVisible()) << f.rzedFIO->text();
                // Only a dialog kept open by No is closed a second time. Without a measurement the
                // first attempt has already closed it.
                if (f.isVisible())
                    way.close(f);
            });
            result = f.ShowModal();
            // Whichever way is used, the caller must not take the result for a save.
            EXPECT_NE(result, mrOk);
            EXPECT_FALSE(f.isVisible());
            if (measured) {
                EXPECT_EQ(boxes.Texts(), QStringList(2, LoadText(30261)));
                EXPECT_EQ(seen, (QStringList{"1", "Li"})) << "No: the dialog stays with its entries";
            } else {
                EXPECT_TRUE(boxes.Texts().isEmpty());
                EXPECT_EQ(seen, (QStringList{"0", "Li"}));
            }
        }
}

TEST_F(CapturePatientData, BirthDateChecksTable)
{
    // The year comes from the UTC date, as in the dialog, so the rows for this year and the next
    // stay right whenever the test runs.
    const int year = QDateTime::currentDateTimeUtc().date().year();
    const QString now = QString::number(year), next = QString::number(year + 1);
    struct Case {
        QString day, month, year;
        // The numbers of the messages in the order they must appear; an empty list means the
        // dialog may close.
        QList<int> texts;
        const char *focus; // the last field found wrong
    };
    // The day is first held against 1 to 31, and only then against the month: 31 in month 2 passes
    // the range and gives 1124, while 40 gives 505 alone. One wrong field does not stop the checks
    // of the others, so three empty fields give three messages.
    const Case cases[] = {
        {"0", "2", "1975", {505}, "rzedBirthDate"},
        {"32", "2", "1975", {505}, "rzedBirthDate"},
        {"a", "2", "1975", {505}, "rzedBirthDate"},
        {"31", "2", "1975", {1124}, "rzedBirthDate"}, // no such day
        {"29", "2", "2023", {1124}, "rzedBirthDate"},
        {"29", "2", "2024", {}, nullptr},
        {"1", "13", "1975", {506}, "rzedBirthMonth"},
        {"1", "0", "1975", {506}, "rzedBirthMonth"},
        {"1", "1", "1899", {507}, "rzedBirthYear"},
        {"1", "1", "1900", {}, nullptr},
        {"1", "1", now, {}, nullptr},
        {"1", "1", next, {507}, "rzedBirthYear"},
        {"", "", "", {505, 506, 507}, "rzedBirthYear"},
        {"40", "2", "", {505, 507}, "rzedBirthYear"},
    };
    for (const Case &c : cases) {
        boxes.Clear();
        TfmPatientData f(&list);
        f.LoadFromRecord(Header("A17"));
        f.show();
        // Focus starts on the name, so finding it on a birth field afterwards can only be the work
        // of the checks.
        f.rzedFIO->setFocus();
        f.rzedBirthDate->setText(c.day);
        f.rzedBirthMonth->setText(c.month);
        f.rzedBirthYear->setText(c.year);
        // The checks are called directly, without a button, so the row sees their verdict while
        // the dialog stays open.
        const bool closes = f.FormCloseChecks();
        QStringList texts;
        for (int id : c.texts)
            texts << LoadText(id);
        EXPECT_EQ(boxes.Texts(), texts) << c.day.toStdString() << "/" << c.month.toStdString() << "/"
                                        << c.year.toStdString();
        EXPECT_EQ(closes, c.texts.isEmpty());
        if (c.focus) {
            // The window's own focusWidget() is asked, because it names the focused child even
            // when the window is not the active one.
            EXPECT_EQ(f.focusWidget() ? f.focusWidget()->objectName() : QString(), QLatin1String(c.focus));
        }
    }
}

// The question depends on the code having been changed and on the list holding it for somebody
// else. The answer decides between going back to the code field and keeping the code.
TEST_F(CapturePatientData, ChangedCodeOfAnotherPatientAsksAndAnEmptyCodeIsRefused)
{
    Patients({"A17", "b5"});
    struct Case {
        QString code;
        int answer;
        QStringList texts;
        bool closes;
    };
    // The question is made of two stored texts joined with nothing between them.
    const QString question = LoadText(508) + LoadText(509);
    const Case cases[] = {
        {"B5", 1, {question}, false}, // another patient's code, in another letter case: corrected
        {"B5", 2, {question}, true},  // kept for this measurement
        {"A17", 1, {}, true},         // the loaded code asks nothing, although files carry it
        {"77", 1, {}, true},          // a new code
        {"", 1, {LoadText(226)}, false},
    };
    for (const Case &c : cases) {
        boxes.Clear();
        // An answer is given even in rows that expect no box; there the empty list of texts proves
        // that nothing was asked.
        boxes.Answer({c.answer});
        TfmPatientData f(&list);
        f.LoadFromRecord(Header("A17"));
        f.show();
        f.rzedCode->setText(c.code);
        // Moved off the code field, so that focus found there at the end was put there by the
        // refusal.
        f.rzedFIO->setFocus();
        EXPECT_EQ(f.FormCloseChecks(), c.closes) << c.code.toStdString() << c.answer;
        EXPECT_EQ(boxes.Texts(), c.texts) << c.code.toStdString();
        if (!c.closes) {
            EXPECT_EQ(f.focusWidget(), f.rzedCode);
        }
    }
}

TEST_F(CapturePatientData, CodeFilterAndRecentCode)
{
    struct Case {
        const char *before;
        QChar key;
        const char *after;
    };
    // The rows pin down what a code may hold: digits, one N at the very start, and one dot that is
    // not the first character. Any other key leaves the text as it was.
    const Case cases[] = {
        {"", 'N', "N"},   {"N", 'N', "N"},   {"", '.', ""},      {"1", '.', "1."},  {"1.", '.', "1."},
        {"N", '.', "N."}, {"1", 'a', "1"},   {"1", '5', "15"},   {"", '7', "7"},    {"12", '-', "12"},
        {"N1", 'N', "N1"}, {"", QChar(0x4E00), ""},
    };
    TfmPatientData f(&list);
    for (const Case &c : cases) {
        f.rzedCode->setText(QLatin1String(c.before));
        // Puts the cursor behind the text without selecting it, so the key is added at the end and
        // replaces nothing.
        f.rzedCode->end(false);
        Type(f.rzedCode, c.key);
        EXPECT_EQ(f.rzedCode->text(), QLatin1String(c.after)) << c.before << "+" << int(c.key.unicode());
    }
    // A long paste is judged whole, then cut where the field is full: what typing it gives.
    for (const auto &[pasted, kept] : {std::pair{QString("ab12").repeated(10), QString("12121212121")},
                                       std::pair{QString(" 9001 ").leftJustified(40, ' '), QString("9001")},
                                       std::pair{QString("N.1.2").repeated(8), QString("N.121212121")}}) {
        // Forty characters are far over the limit of 11. "ab12" repeated must give eleven digits;
        // cutting it to "ab12ab12ab1" before filtering would leave only "12121". In the third text
        // the first N and the first dot stay, the later ones drop out, and nine digits fill the
        // rest.
        ASSERT_EQ(pasted.size(), 40);
        f.rzedCode->clear();
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(f.rzedCode, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f.rzedCode->text(), kept) << pasted.toStdString();
        // The same characters typed one at a time into an empty field must end in the same text as
        // the paste.
        f.rzedCode->clear();
        for (QChar c : pasted)
            Type(f.rzedCode, c);
        EXPECT_EQ(f.rzedCode->text(), kept) << "typed: " << pasted.toStdString();
    }
    // The birth edits and the name take any key.
    Type(f.rzedBirthDate, 'a');
    EXPECT_EQ(f.rzedBirthDate->text(), "a");

    // The recent code is the greatest by number, neither the last nor the greatest as text: of 2,
    // 10 and 9 it is 10. A fraction is dropped, so 12.3 counts as 12, and an empty list gives an
    // empty field.
    struct Recent {
        std::initializer_list<const char *> codes;
        const char *recent;
    };
    for (const Recent &r : {Recent{{"2", "10", "9"}, "10"}, Recent{{"12.3", "4"}, "12"}, Recent{{}, ""}}) {
        // Each row must see its own codes only, so the measurements of the row before are deleted.
        for (const QString &name : QDir(work.path()).entryList({"*.tdb"}))
            QFile::remove(work.filePath(name));
        // The scan goes into the same list again and has to drop the old entries; the last row,
        // with no codes, would otherwise still show 12.
        Patients(r.codes);
        // Built after the scan, because the dialog takes the recent code from the list when it is
        // constructed.
        TfmPatientData g(&list);
        EXPECT_EQ(g.rzedLastCode->text(), QLatin1String(r.recent));
        EXPECT_TRUE(g.rzedLastCode->isReadOnly());
    }
}

TEST_F(CapturePatientData, TypingLimitsKeepALoadedCommentWholeAndTagsLightTheirCaptions)
{
    // START's summary of up to 127 bytes reaches the dialog whole and leaves it whole.
    IZMER_HEADER h = Header("A17");
    const QByteArray summary(127, 'c');
    // memcpy adds no terminating zero; what follows the 127 bytes is still zero from the clearing
    // in Header().
    std::memcpy(h.Comment, summary.constData(), 127);
    TfmPatientData f(&list);
    f.LoadFromRecord(h);
    EXPECT_EQ(f.CommentText().toLatin1(), summary);
    // Typing stops at the field's limits: 49 characters of a name, 11 of a code.
    f.show();
    // The loaded name is removed first, so the count at the end comes from the typed keys alone.
    f.rzedFIO->clear();
    f.rzedFIO->setFocus();
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(f.rzedFIO, Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(f.rzedFIO->text().size(), kNameMaxChars);
    EXPECT_EQ(CodeFieldLength(f.rzedCode), kCodeMaxChars);
    f.rzedCode->clear();
    f.rzedCode->setFocus();
    for (int i = 0; i < 15; ++i)
        Type(f.rzedCode, QLatin1Char('7'));
    EXPECT_EQ(f.rzedCode->text(), QString(kCodeMaxChars, QLatin1Char('7')));
    f.rzmemComment->setPlainText(QString(200, 'z')); // over a loaded text at the limit nothing more goes in
    EXPECT_EQ(f.CommentText().toLatin1(), summary);
    // Emptied first, the field takes the start of the long text and cuts it at kCommentMaxChars,
    // whereas over a full comment the same call changed nothing.
    f.rzmemComment->clear();
    f.rzmemComment->setPlainText(QString(200, 'z'));
    EXPECT_EQ(f.CommentText().size(), kCommentMaxChars);

    // Pointing at an edit lights the caption of its Tag.
    for (auto [edit, label] : {std::pair{f.rzedCode, f.lCode}, std::pair{f.rzedFIO, f.lFIO},
                               std::pair{f.rzedBirthDate, f.lDay}, std::pair{f.rzedBirthMonth, f.lMonth},
                               std::pair{f.rzedBirthYear, f.lYear}}) {
        // The events are sent by hand, so the result does not depend on where the real pointer is.
        // sendEvent leaves ownership with the caller, which lets one pair serve all five edits.
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QCoreApplication::sendEvent(edit, &enter);
        EXPECT_TRUE(LabelWhite(label)) << edit->objectName().toStdString();
        QCoreApplication::sendEvent(edit, &leave);
        EXPECT_FALSE(LabelWhite(label));
    }
}

// ---- settings

class CaptureSettings : public CaptureWindowTest {
protected:
    QString Ini() const { return program.filePath("ziracapture.ini"); }
};

// Two dialogs are run one after the other. In both, RESTORE changes only the form: CANCEL then
// leaves the file byte for byte as it was, and SAVE writes the restored values.
TEST_F(CaptureSettings, RestoreThenCancelLeavesTheFileRestoreThenSaveWritesScreeningKeysOnly)
{
    // Values away from the factory ones, so that a restore is visible in the form and in the file.
    WriteSettings([](CProgramSettings &s) {
        s.ContrastLeft = 0.25;
        s.ScaleMax = 0.75;
        s.ConductivityScale = 0;
    });
    const QByteArray before = ReadAll(Ini());
    ASSERT_FALSE(before.isEmpty());
    // Checked beforehand, so that its absence after SAVE shows that no such key was added.
    ASSERT_FALSE(before.contains("Diagnostics"));
    {
        TfmINISettings f;
        EXPECT_EQ(f.size(), QSize(412, 321));
        EXPECT_EQ(f.RzPageControl1->count(), 2);
        EXPECT_EQ(f.RzPageControl1->tabText(0), LoadText(2003));
        EXPECT_EQ(f.RzPageControl1->tabText(1), LoadText(3800));
        EXPECT_EQ(f.rzedContrastLeft->text(), "0.25");
        EXPECT_TRUE(f.rzrbnScale16->isChecked());
        EXPECT_FALSE(f.rzbnOK->isEnabled());
        EXPECT_FALSE(f.rzbnDefault->isEnabled());
        // Modal but shown with show(), which returns at once and lets the test work the buttons
        // itself.
        f.setModal(true);
        f.show();
        // RESTORE is off until something changes, so an edit has to come first.
        f.rzedContrastLeft->setText("0.3");
        ASSERT_TRUE(f.rzbnDefault->isEnabled());
        f.rzbnDefault->click();
        EXPECT_EQ(f.rzedContrastLeft->text(), "0.00");
        f.rzbnCancel->click();
        EXPECT_FALSE(f.isVisible());
    }
    EXPECT_EQ(ReadAll(Ini()), before);
    {
        TfmINISettings f;
        f.setModal(true);
        f.show();
        // This click only serves to turn RESTORE on; the restore then overwrites its effect.
        f.rzchbxColorScale->click();
        ASSERT_TRUE(f.rzbnDefault->isEnabled());
        f.rzbnDefault->click();
        f.rzbnOK->click();
        EXPECT_FALSE(f.isVisible());
    }
    const QByteArray after = ReadAll(Ini());
    EXPECT_NE(after, before);
    EXPECT_FALSE(after.contains("Diagnostics"));
    EXPECT_TRUE(after.contains("Contrast left value Screening=0.00"));
    auto s = NewSettings();
    // The mode is set before loading, on both objects, so that the saved and the factory values
    // compared are those for screening.
    s->ScreeningMode = true;
    s->LoadFromIni(false);
    auto factory = NewSettings();
    factory->ScreeningMode = true;
    factory->LoadFromIni(true);
    EXPECT_EQ(s->ContrastLeft, factory->ContrastLeft);
    EXPECT_EQ(s->ScaleMax, factory->ScaleMax);
    EXPECT_EQ(s->ConductivityScale, factory->ConductivityScale);
    // Closing made the program's settings read the file again; the work folder stays.
    EXPECT_EQ(ProgramSettings->ScaleMax, factory->ScaleMax);
}

TEST_F(CaptureSettings, DisabledControlsAreStillSavedAndAMinusAloneSavesZero)
{
    TfmINISettings f;
    f.show();
    // setChecked() does not emit clicked(), so the handler is called by hand below to bring the
    // controls into line with the boxes.
    f.rzchbxSelect->setChecked(true);
    f.rzchbxRelativeScale->setChecked(false);
    f.rzchbxSelectClick();
    f.rzedSelectLeft->setText("0.40");
    f.rzedScaleMin->setText("0.10");
    f.rzchbxDobr->setChecked(true);
    // These are real clicks, made after the values are typed: the first disables the highlight's
    // boxes and edits, the second the two scale limits. SAVE must still write what they hold.
    f.rzchbxSelect->click();       // highlight off
    f.rzchbxRelativeScale->click(); // relative scale on
    for (QWidget *w : std::initializer_list<QWidget *>{f.rzchbxDobr, f.rzchbxPodozr, f.rzedSelectLeft,
                                                       f.rzedSelectRight, f.rzedScaleMin, f.rzedScaleMax})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // A lone minus can be left behind while typing a negative number. It is no number, and the
    // file must get 0.00 for it.
    f.rzedContrastLeft->setText("-");
    f.rzbnOK->click();
    auto s = NewSettings();
    s->ScreeningMode = true;
    s->LoadFromIni(false);
    EXPECT_FALSE(s->HighlightArea);
    EXPECT_TRUE(s->RelativeScale);
    EXPECT_EQ(s->HighlightLower, 0.40);
    EXPECT_EQ(s->ScaleMin, 0.10);
    EXPECT_TRUE(s->BenignChanges);
    EXPECT_EQ(s->ContrastLeft, 0.0);
    EXPECT_TRUE(ReadAll(Ini()).contains("Contrast left value Screening=0.00"));
}

// SAVE with only the folder's flush failing: the file holds the new values under its name, the box says it
// was written but not confirmed (with the system's reason), and SAVE is off: nothing is left to save. With
// the rename failing: the file as it was, the reason named, SAVE still on.
TEST_F(CaptureSettings, SaveOntoAFailingMediumSaysWhatIsOnDisk)
{
    // Changes nothing, but makes sure there is a file to compare with.
    WriteSettings([](CProgramSettings &) {});
    for (const TFailingSave &m : kFailingSaves) {
        SCOPED_TRACE(m.What);
        // Read anew in each round, since the round in which the rename succeeds changes the file.
        const QByteArray before = ReadAll(Ini());
        TfmINISettings f;
        f.setModal(true);
        f.show();
        // The rounds use different numbers: setting a text the field already holds signals no
        // change, and SAVE would stay off if the other round had stored it.
        f.rzedContrastLeft->setText(m.Named ? "0.31" : "0.32");
        ASSERT_TRUE(f.rzbnOK->isEnabled());
        boxes.Clear();
        {
            // The hooks last only for this block, so the save meets the failure while the reads
            // below use the ordinary file calls.
            const TInstalledFileCallHooks failing(m.Hooks);
            f.rzbnOK->click();
        }
        // Both messages end with the reason for EIO; only the first part tells whether the new
        // values are under the file's name.
        const QString told = m.Named ? FormatNumberedText(LoadText(30632), {Ini()}) + '\n' + SystemErrorReason(EIO)
                                     : QStringLiteral("Unable to write to ") + Ini() + '\n' + SystemErrorReason(EIO);
        EXPECT_EQ(boxes.Texts(), QStringList{told});
        EXPECT_TRUE(f.isVisible()) << "the dialog stays for the message";
        EXPECT_EQ(f.rzbnOK->isEnabled(), !m.Named);
        if (m.Named) {
            // A file that was replaced is checked by its value, one that was not by all its bytes.
            EXPECT_EQ(CIniFile(Ini()).ReadString("Image", "Contrast left value Screening", QString()), "0.31");
        } else {
            EXPECT_EQ(ReadAll(Ini()), before);
        }
        // Hidden and system files are listed too, so a leftover temporary whose name starts with a
        // dot would be seen.
        QStringList files = QDir(program.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_EQ(files, QStringList{"ziracapture.ini"}) << "nothing of the save beside the file";
        // The dialog stayed open for the message; this closes it without another save.
        f.reject();
    }
}

TEST_F(CaptureSettings, SaveAndRestoreComeOnWithTheFirstChangeAfterShowing)
{
    TfmINISettings f;
    // Loading at construction enables nothing.
    f.LoadSettingsToForm(false);
    EXPECT_FALSE(f.rzbnOK->isEnabled());
    f.show();
    // A fresh dialog for each control: one change turns both buttons on, and in a shared dialog it
    // would hide a later control that fails to do so.
    for (int i = 0; i < 9; ++i) {
        TfmINISettings g;
        g.show();
        EXPECT_FALSE(g.rzbnOK->isEnabled());
        switch (i) {
        case 0: g.rzedSelectLeft->setText("0.5"); break;
        case 1: g.rzedSelectRight->setText("0.5"); break;
        case 2: g.rzchbxColorScale->click(); break;
        case 3: g.rzrbnScale32->click(); break;
        case 4: g.rzchbxInversionScale->click(); break;
        case 5: g.rzedCorrect->setText("0.1"); break;
        case 6: g.rzchbxRelativeScale->click(); break;
        case 7: g.rzchbxSelect->click(); break;
        case 8: g.rzchbxIntegral->click(); break;
        }
        EXPECT_TRUE(g.rzbnOK->isEnabled()) << i;
        EXPECT_TRUE(g.rzbnDefault->isEnabled()) << i;
    }
    // The seven number edits take the numeric filter with its optional '-'.
    for (TALEdit *e : f.NumberEdits()) {
        e->setText(QString());
        for (QChar c : QStringLiteral("-1.234"))
            Type(e, c);
        // The filter takes the sign, the point and two decimals; the 4 comes as a third decimal
        // and is refused.
        EXPECT_EQ(e->text(), "-1.23") << e->objectName().toStdString();
    }
    // Pointing at a control lights the label of its Tag.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // A radio button has no caption edit of its own to light: pointing at it lights the label of
    // the scale group.
    QCoreApplication::sendEvent(f.rzrbnScale64, &enter);
    EXPECT_TRUE(LabelWhite(f.lScaleDiagnos));
    QCoreApplication::sendEvent(f.rzrbnScale64, &leave);
    EXPECT_FALSE(LabelWhite(f.lScaleDiagnos));
}

// ---- pictures of the station's measuring windows (saved beside the build's other screenshots)

namespace {
// Pictures a widget, saves the picture under the given name and returns it, so the callers can
// check sizes and single pixels.
QImage Shot(QWidget *w, const char *name)
{
    // What the screen shows: nothing outside the window's region.
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // grab() draws the whole rectangle even where a mask hides part of the window. An empty mask
    // means that nothing is hidden.
    if (!w->mask().isEmpty()) {
        QPainter p(&image);
        // The clip is the rectangle without the mask, so the clearing touches only what the screen
        // would not show. It needs the alpha channel of the ARGB32 format chosen above.
        p.setClipRegion(QRegion(image.rect()) - w->mask());
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(image.rect(), Qt::transparent);
    }
    const QString dir = QString::fromLocal8Bit(qgetenv("ZIRA_BUILD_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + QLatin1String(name));
    return image;
}
} // namespace

TEST_F(CaptureSettings, PicturesOfTheMeasuringWindows)
{
    IZMER_DATA records[3];
    for (IZMER_DATA &r : records)
        r.Clear();
    {
        // The date and the callback's value are fixed, so the picture does not depend on the day
        // of the run.
        TfmIzmerSettings f(records, nullptr, QDate(2026, 12, 14), [] { return 1u; }, TConditionsLayout::Capture);
        const QImage narrow = Shot(&f, "capture_conditions_narrow.png");
        EXPECT_EQ(narrow.size(), QSize(267, 347));
        // The mask drops the alpha byte, leaving only the colour to compare.
        EXPECT_EQ(narrow.pixel(240, 300) & 0xFFFFFF, 0u); // black
        // The click unfolds the window from 267 to 585 pixels in width; the height stays at 347.
        f.albnSegment->click();
        const QImage wide = Shot(&f, "capture_conditions_wide.png");
        EXPECT_EQ(wide.size(), QSize(585, 347));
        // Alpha 0 here comes from the clearing in Shot, and so shows that this point lies outside
        // the window's mask.
        EXPECT_EQ(qAlpha(wide.pixel(f.aledPeriods->geometry().center())), 0); // the oscillator area is cut away
    }
    {
        TfmVexoBPPar2 f(10, TVariantLayout::Capture);
        EXPECT_EQ(Shot(&f, "capture_variant.png").size(), QSize(391, 108));
    }
    {
        // The dialog can be built without a list; this picture needs only the header loaded into
        // it.
        TfmPatientData f(static_cast<TPatientsList *>(nullptr));
        IZMER_DATA d;
        d.Clear();
        std::strcpy(d.Header.PatientCode, "A17");
        // The header holds names in code page 936: these two characters take two bytes each, four
        // in all. The cleared record supplies the terminating zero.
        const QByteArray name = cp936::FromUnicode(QString::fromUtf8("\u738B\u82B3"));
        std::memcpy(d.Header.PatientName, name.constData(), size_t(name.size()));
        std::strcpy(d.Header.Comment, "left, lying, 1 phase 0 days");
        f.LoadFromRecord(d.Header);
        f.ShowComment();
        EXPECT_EQ(Shot(&f, "capture_patient_data.png").size(), QSize(291, 378));
    }
    {
        TfmINISettings f;
        EXPECT_EQ(Shot(&f, "capture_settings_image.png").size(), QSize(412, 321));
        f.RzPageControl1->setCurrentIndex(1);
        Shot(&f, "capture_settings_calculation.png");
    }
}

namespace {
// The rows of a picture that hold ink (pixels at least 96 grey levels apart from the background colour).
std::pair<int, int> InkRows(const QImage &image, QRect area, QRgb background)
{
    // Both rows stay -1 when no ink is found, which callers must check before using them.
    int top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) >= 96) {
                if (top < 0)
                    top = y;
                // Overwritten by each further row with ink, so the last one remains. One such
                // pixel settles a row, hence the break.
                bottom = y;
                break;
            }
    return {top, bottom};
}
} // namespace

// A Chinese name is shown whole: the glyphs in the Name field are as high as the same text drawn with the
// field's font on a free canvas, and none touches the field's frame.
TEST_F(CapturePatientData, ChineseNameShowsWholeGlyphs)
{
    TfmPatientData f(&list);
    f.show();
    const QString name = QString::fromUtf8("\u738B\u82B3\u9F8D\u9EBB\u9B31");
    f.rzedFIO->setText(name);
    // Shows the text from its beginning, in case it is wider than the field.
    f.rzedFIO->setCursorPosition(0);
    // Without the focus the field draws no text cursor, which would count as ink and stretch the
    // measured height.
    f.rzbnCancel->setFocus();
    const QImage field = f.rzedFIO->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The background is sampled near the right edge at half height, so the name must be short
    // enough to leave that point free.
    const QRgb background = field.pixel(field.width() - 4, field.height() / 2);
    // The frame is left out: in a field 20 pixels high, rows 1 to 18 are searched. The checks
    // below then want ink only in rows 2 to 17, so a glyph reaching either end of the searched
    // rows counts as cut.
    const auto [top, bottom] = InkRows(field, field.rect().adjusted(2, 1, -2, -1), background);
    ASSERT_GE(top, 0) << "the name is drawn";
    EXPECT_GT(top, 1) << "nothing cut at the top";
    EXPECT_LT(bottom, field.height() - 2) << "nothing cut at the bottom";

    // The baseline at 55 of 80 rows leaves room above and below, so nothing is clipped on this
    // canvas.
    QImage free(400, 80, QImage::Format_RGB32);
    free.fill(Qt::white);
    {
        // The painter has its own block so that it is finished before the picture is read.
        QPainter p(&free);
        p.setFont(f.rzedFIO->font());
        p.setPen(Qt::black);
        p.drawText(10, 55, name);
    }
    const auto [freeTop, freeBottom] = InkRows(free, free.rect(), qRgb(255, 255, 255));
    // The text stands at different heights in the two pictures, so the spans are compared and not
    // the rows themselves.
    EXPECT_EQ(bottom - top, freeBottom - freeTop) << "the glyphs' whole height";
    EXPECT_LE(f.rzedFIO->geometry().bottom(), f.lDataRozhd->y()) << "the field stays above the next caption";
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR");
    if (!dir.isEmpty())
        f.grab().save(QDir(dir).filePath(QStringLiteral("capture_patient_chinese_name.png")));
}

// The conditions, variant, contrast and patient dialogs open in the middle of the screen, as the message
// boxes do: the frame the window system would guess for a window does not shift them.
TEST_F(CaptureSettings, MeasuringDialogsOpenInTheMiddleOfTheScreen)
{
    IZMER_DATA records[3];
    for (IZMER_DATA &r : records)
        r.Clear();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Compares the middle of the window without its frame to the middle of the usable screen area.
    // One pixel is allowed because the centre of an even-sized rectangle is rounded.
    auto centred = [&](TFormBase &f) {
        f.show();
        const QPoint offset = f.geometry().center() - screen.center();
        EXPECT_LE(std::abs(offset.x()), 1) << f.objectName().toStdString();
        EXPECT_LE(std::abs(offset.y()), 1) << f.objectName().toStdString();
        f.hide();
    };
    {
        TfmIzmerSettings f(records, nullptr, QDate(2026, 12, 14), [] { return 1u; }, TConditionsLayout::Capture);
        centred(f);
    }
    {
        TfmVexoBPPar2 f(10, TVariantLayout::Capture);
        // Stopped before the window is shown, so the timer cannot act on the dialog during the
        // check.
        f.tmrOK->stop();
        centred(f);
    }
    {
        TfmParameters f;
        // The layout is chosen before showing, because the window must be centred by its final
        // size.
        f.UseCaptureLayout();
        centred(f);
    }
    {
        TfmPatientData f(static_cast<TPatientsList *>(nullptr));
        // The comment makes the form taller, so it too has to be added before the window is
        // placed.
        f.ShowComment();
        centred(f);
    }
}

// The settings dialog's edits are plain: what is typed reads black on white while the edit has the focus
// or the pointer, and a disabled edit is grey.
TEST_F(CaptureSettings, TypedTextStandsOutAndDisabledEditsLookDisabled)
{
    TfmINISettings f;
    f.show();
    const struct {
        int Page;
        QLineEdit *Edit;
    } cases[] = {{0, f.rzedContrastLeft}, {0, f.rzedContrastRight}, {1, f.rzedCorrect}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Edit->objectName().toStdString());
        // The edit must be on the current page, as a hidden widget can neither take the focus nor
        // be seen.
        f.RzPageControl1->setCurrentIndex(c.Page);
        const TFieldPicture typed = TypeAndPicture(c.Edit, QStringLiteral("0.88"));
        ASSERT_TRUE(c.Edit->hasFocus());
        EXPECT_EQ(typed.Field, look::White);
        EXPECT_GT(typed.TextPixels, 25) << "the typed text is drawn apart from the field";
        // With the focus elsewhere, the enter event tests the look under the pointer alone.
        f.rzbnCancel->setFocus();
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(c.Edit, &enter);
        EXPECT_GT(FieldPicture(c.Edit).TextPixels, 25);
        // Ends the pointed-at state, so that it does not carry over into the next pictures.
        QApplication::sendEvent(c.Edit, &leave);
    }
    f.RzPageControl1->setCurrentIndex(0);
    // Setting the box by code does not run its click handler; the call after it disables the
    // edits.
    f.rzchbxSelect->setChecked(false);
    f.rzchbxSelectClick();
    ASSERT_FALSE(f.rzedSelectLeft->isEnabled());
    const TFieldPicture disabled = FieldPicture(f.rzedSelectLeft);
    EXPECT_EQ(disabled.Field, look::Silver);
    // Being silver is not enough: the disabled edit must also differ from an enabled one on the
    // same page.
    EXPECT_NE(disabled.Field, FieldPicture(f.rzedContrastLeft).Field) << "apart from an enabled field";
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR");
    if (!dir.isEmpty()) {
        // Only for the saved picture, which then shows freshly typed text beside the disabled
        // edits. Without the build folder's variable this part is skipped.
        TypeAndPicture(f.rzedContrastRight, QStringLiteral("0.95"));
        f.grab().save(QDir(dir).filePath(QStringLiteral("capture_settings_typing.png")));
    }
}
