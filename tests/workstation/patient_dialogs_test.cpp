// The three patient dialogs driven as the user drives them: keys, clicks, the checks on closing.
#include "tests/common/anotherprogram.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/typedtexts.h"
#include "tests/workstation/patient_fixtures.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/patientchange.h"

#include "settings/Ucommon.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QDropEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }

void TypeInto(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &down);
    }
}

void Key(QWidget *w, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
}

// An archive folder of patients for one test.
class Archive {
public:
    Archive()
    {
        EXPECT_TRUE(dir.isValid());
    }
    QString Folder() const { return dir.path(); }
    QString Add(const TestPatient &p) { return WriteTestPatient(dir.path(), p); }
    QTemporaryDir dir;
};
} // namespace

// ---- list dialog

TEST(PatientSelectDialog, ListsSortedCodesTypesAheadAndListsANewFileAtTheNextOpening)
{
    ScriptedMessages boxes;
    Archive a;
    a.Add({"N7", "A", 1, 1, 1960, 1000});
    a.Add({"12", "B", 1, 1, 1960, 2000});
    a.Add({"125", "C", 1, 1, 1960, 3000});
    TPatientsList list;
    list.ScanFolder(a.Folder(), 0);
    list.SelectedIndex = list.IndexOf("125");
    TypeAheadPrefix().clear();

    TfmPatientSelect f;
    f.Fill(list, a.Folder(), false);
    ASSERT_EQ(f.allstbxPatient->count(), 3);
    EXPECT_EQ(f.allstbxPatient->item(0)->text(), QStringLiteral("12"));
    EXPECT_EQ(f.allstbxPatient->currentItem()->text(), QStringLiteral("125")) << "the last chosen patient";
    EXPECT_EQ(f.lSelectPatient->text(), QStringLiteral("Patient selection"));

    TypeInto(f.allstbxPatient, "n");
    EXPECT_EQ(f.ChosenCodes(), QStringList{"N7"});
    TypeInto(f.allstbxPatient, "x");
    EXPECT_EQ(f.allstbxPatient->currentRow(), -1);
    EXPECT_TRUE(f.ChosenCodes().isEmpty());
    TypeInto(f.allstbxPatient, "12");
    EXPECT_EQ(f.ChosenCodes(), QStringList{"12"});
    EXPECT_EQ(TypeAheadPrefix(), QStringLiteral("12"));

    // A new file in the folder: the next opening lists it; the prefix goes on from "12".
    a.Add({"9", "D", 1, 1, 1960, 4000});
    TfmPatientSelect g;
    g.Fill(list, a.Folder(), true);
    EXPECT_EQ(g.allstbxPatient->count(), 4);
    TypeInto(g.allstbxPatient, "5");
    EXPECT_EQ(g.ChosenCodes(), QStringList{"125"});
    // Several patients in multi-window mode, in list order.
    g.allstbxPatient->item(0)->setSelected(true);
    g.allstbxPatient->item(3)->setSelected(true);
    EXPECT_EQ(g.ChosenCodes(), (QStringList{"12", "125", "N7"}));
    TypeAheadPrefix().clear();
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// The other workstation's EDITING changed 9001 into 9601: the number of files stays, yet LIST offers
// 9601 with both files, and not 9001. Opened again on the unchanged base, LIST reads no file.
TEST(PatientSelectDialog, OffersTheCodeAnotherProgramsEditingGaveAndNotTheOld)
{
    ScriptedMessages boxes;
    Archive a;
    const QStringList files{a.Add({"9001", "Anna", 1, 2, 1970, 1000}), a.Add({"9001", "Anna", 1, 2, 1970, 2000})};
    a.Add({"9002", "Berta", 1, 2, 1971, 3000});
    TPatientsList list;
    list.ScanFolder(a.Folder(), 0);
    const QString folder = a.Folder();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PatientChangeRequest change;
        change.Files = files;
        change.Entries = {"9601", "Anna", 1, 2, 1970};
        change.CardFolder = folder;
        change.OldCode = "9001";
        change.NewCode = "9601";
        ::_exit(ChangePatientFiles(change).Done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    TfmPatientSelect f;
    f.Fill(list, folder, false);
    QStringList offered;
    for (int i = 0; i < f.allstbxPatient->count(); ++i)
        offered << f.allstbxPatient->item(i)->text();
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"9002", "9601"}));
    EXPECT_EQ(list.Files(list.IndexOf("9601")), files);
    EXPECT_TRUE(list.UpToDate(folder));
    EXPECT_FALSE(RescanWhenFilesChanged(list, folder)) << "an unchanged base is not read again";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST(PatientSelectDialog, EmptyBaseReturnsWithoutAChoiceAndKeysCloseIt)
{
    ScriptedMessages boxes;
    Archive a;
    TPatientsList list;
    list.ScanFolder(a.Folder(), 0);
    TfmPatientSelect f;
    f.Fill(list, a.Folder(), false);
    WhenModalShown([&](QWidget *) { Key(f.allstbxPatient, Qt::Key_Return); });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_TRUE(f.ChosenCodes().isEmpty());
    WhenModalShown([&](QWidget *) { Key(f.allstbxPatient, Qt::Key_Escape); });
    EXPECT_EQ(f.ShowModal(), mrCancel);
}

// ---- patient data dialog

class PatientDataDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        a.Add({"2", "A", 1, 1, 1960, 1000});
        a.Add({"9", Cn("王芳"), 3, 4, 1961, 2000});
        a.Add({"10.2", "C", 1, 1, 1960, 3000});
        list.ScanFolder(a.Folder(), 0);
    }
    // Fills the fields and clicks SAVE; returns whether the dialog would close.
    bool Save(TfmPatientData &f, const char *code, const QString &name, const char *d, const char *m, const char *y)
    {
        f.aledCode->setText(code);
        f.ntedFIO->setText(name);
        f.aledBirthDate->setText(d);
        f.aledBirthMonth->setText(m);
        f.aledBirthYear->setText(y);
        return f.FormCloseChecks();
    }
    ScriptedMessages boxes;
    Archive a;
    TPatientsList list;
};

TEST_F(PatientDataDialog, NewPatientLayoutRecentCodeAndCloseChecks)
{
    TfmPatientData f(&list);
    f.CurrentYear = 2026;
    EXPECT_EQ(f.height(), 195);
    EXPECT_EQ(f.aledLastCode->text(), QStringLiteral("10"));
    EXPECT_FALSE(f.albnOk->isEnabled());
    EXPECT_FALSE(f.ntmemComment->isVisibleTo(&f));
    EXPECT_TRUE(f.NewPatientMode);

    struct Case {
        const char *code, *d, *m, *y;
        QString name;
        QStringList texts;
    };
    const QString bad505 = "Incorrect day of birth.", bad506 = "Incorrect month of birth.",
                  bad507 = "Incorrect year of birth.", bad508 = "Patient with such code already exists.",
                  noDate = "Incorrect date birth.";
    const Case cases[] = {
        {"7", "1", "1", "1900", "X", {}},
        {"7", "31", "2", "2026", "X", {noDate}}, // no such day
        {"7", "31", "2", "1970", "X", {noDate}},
        {"7", "29", "2", "2023", "X", {noDate}},
        {"7", "29", "2", "2024", "X", {}},
        {"7", "31", "4", "1970", "X", {noDate}},
        {"7", "31", "12", "1970", "X", {}},
        {"7", "0", "1", "1960", "X", {bad505}},
        {"7", "32", "1", "1960", "X", {bad505}},
        {"7", "1", "0", "1960", "X", {bad506}},
        {"7", "1", "13", "1960", "X", {bad506}},
        {"7", "1", "1", "1899", "X", {bad507}},
        {"7", "1", "1", "2027", "X", {bad507}},
        {"9", "3", "4", "1961", Cn("王芳"), {}},         // the same patient
        {"9", "3", "4", "1961", Cn("王"), {bad508}},     // another patient's code
        {"9", "3", "13", "1961", "X", {bad506, bad508}}, // every check runs
        {"9", "0", "4", "1961", "X", {bad505, bad508}},
    };
    for (const Case &c : cases) {
        boxes.Clear();
        EXPECT_EQ(Save(f, c.code, c.name, c.d, c.m, c.y), c.texts.isEmpty()) << c.code << " " << c.d << "." << c.m << "." << c.y;
        EXPECT_EQ(boxes.Texts(), c.texts) << c.code << " " << c.d << "." << c.m << "." << c.y;
    }
}

// A record written before the calendar check (or by another program) with a date that does not exist opens
// as it is; EDITING's SAVE asks for a date that exists.
TEST_F(PatientDataDialog, AStoredBirthDateThatDoesNotExistOpensAndEditingAsksForAnother)
{
    auto record = TestRecord({"9", Cn("王芳"), 31, 2, 1970, 2000, "note"});
    TfmPatientData f(&list);
    f.CurrentYear = 2026;
    f.LoadFromRecord(record->Header);
    EXPECT_EQ(f.aledBirthDate->text(), QStringLiteral("31"));
    EXPECT_EQ(f.aledBirthMonth->text(), QStringLiteral("2"));
    EXPECT_TRUE(boxes.Texts().isEmpty());
    f.ntedFIO->setText(Cn("王"));
    EXPECT_FALSE(f.FormCloseChecks());
    EXPECT_EQ(boxes.Texts(), QStringList{"Incorrect date birth."});
    boxes.Clear();
    f.aledBirthDate->setText(QStringLiteral("28"));
    EXPECT_TRUE(f.FormCloseChecks());
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(PatientDataDialog, SaveIsEnabledExactlyWhileSomethingDiffers)
{
    auto record = TestRecord({"9", Cn("王芳"), 3, 4, 1961, 2000, "note"});
    TfmPatientData f(&list);
    f.LoadFromRecord(record->Header);
    EXPECT_FALSE(f.NewPatientMode);
    EXPECT_EQ(f.ntedFIO->text(), Cn("王芳"));
    EXPECT_EQ(f.aledBirthYear->text(), QStringLiteral("1961"));
    EXPECT_FALSE(f.albnOk->isEnabled());
    f.aledBirthDate->setText("4");
    EXPECT_TRUE(f.albnOk->isEnabled());
    f.aledBirthDate->setText("3");
    EXPECT_FALSE(f.albnOk->isEnabled()) << "changed back";
    f.ntedFIO->setText(Cn("王"));
    EXPECT_TRUE(f.albnOk->isEnabled());
    f.ntedFIO->setText(Cn("王芳"));
    EXPECT_FALSE(f.albnOk->isEnabled());

    // Confirmation of a new measurement: the comment shows, name and year count as changed.
    f.ShowForNewMeasurement(true);
    EXPECT_EQ(f.height(), 378);
    EXPECT_TRUE(f.ntmemComment->isVisibleTo(&f));
    EXPECT_EQ(f.CommentText(), QStringLiteral("note"));
    EXPECT_TRUE(f.albnOk->isEnabled());
    f.aledBirthDate->setText("4");
    f.aledBirthDate->setText("3");
    EXPECT_TRUE(f.albnOk->isEnabled()) << "the name differs from the emptied loaded name";
}

// The measurement file holds names and comments in code page 936: a character it cannot hold is refused
// when typed (with the critical stop); ";;" and quotes are the file's as typed.
TEST_F(PatientDataDialog, CharactersTheMeasurementFileCannotHoldAreRefused)
{
    TfmPatientData f(&list);
    f.show();
    CountedBeeps beeps;
    f.ntedFIO->setFocus();
    TypeText(f.ntedFIO, QString::fromUtf8("Li \u0628 Na \U0001F600 \"x\" a;;b"));
    EXPECT_EQ(f.ntedFIO->text(), QStringLiteral("Li  Na  \"x\" a;;b"));
    EXPECT_EQ(beeps.Count, 2);
    f.ntmemComment->setFocus();
    TypeText(f.ntmemComment, QString::fromUtf8("\u4E73 \U0001F600;;x"));
    EXPECT_EQ(f.ntmemComment->toPlainText(), QString::fromUtf8("\u4E73 ;;x"));
    EXPECT_EQ(beeps.Count, 3);
    f.ntedFIO->clear();
    f.ntedFIO->insert(QString::fromUtf8("\u738B\u0628")); // pasted: refused whole
    EXPECT_EQ(f.ntedFIO->text(), QString());
    EXPECT_EQ(beeps.Count, 4);
}

TEST_F(PatientDataDialog, LoadedLongTextsStayWholeAndTypingStillStopsAtTheLimits)
{
    // Longer than the typing limits (49 and 64), still within the record's fields; the comment with a
    // line break, as the record keeps it.
    const QString name = QString(60, QLatin1Char('n'));
    const QString comment = QString(34, QLatin1Char('c')) + "\r\n" + QString(34, QLatin1Char('d'));
    auto record = TestRecord({"9", name, 3, 4, 1961, 2000, comment});
    TfmPatientData f(&list);
    f.LoadFromRecord(record->Header);
    EXPECT_EQ(f.ntedFIO->text(), name);
    EXPECT_EQ(f.Entries().Name, name);
    EXPECT_EQ(f.CommentText(), comment) << "written back as loaded";
    EXPECT_FALSE(f.albnOk->isEnabled());
    // Typing more into the full name changes nothing; shortening it is taken.
    f.ntedFIO->setText(name + "x");
    EXPECT_EQ(f.ntedFIO->text(), name);
    f.ntedFIO->setText(name.left(59));
    EXPECT_EQ(f.ntedFIO->text(), name.left(59));
    EXPECT_TRUE(f.albnOk->isEnabled());
    f.ntedFIO->setText(name);
    EXPECT_EQ(f.ntedFIO->text(), name.left(59)) << "typing never makes it longer than the limit allows";
    // Loaded again: "7" typed into the code and taken back leaves SAVE disabled.
    f.LoadFromRecord(record->Header);
    f.albnOk->setEnabled(false);
    EXPECT_EQ(f.ntedFIO->text(), name);
    TypeInto(f.aledCode, "7");
    EXPECT_EQ(f.aledCode->text(), QStringLiteral("97"));
    EXPECT_TRUE(f.albnOk->isEnabled());
    f.aledCode->backspace();
    EXPECT_EQ(f.aledCode->text(), QStringLiteral("9"));
    EXPECT_FALSE(f.albnOk->isEnabled());

    // The confirmation of a new measurement writes the conditions summary back whole.
    f.ShowForNewMeasurement(true);
    EXPECT_EQ(f.CommentText(), comment);
    IZMER_HEADER h = record->Header;
    WritePatientIdentity(h, f.Entries(), f.CommentText());
    EXPECT_EQ(FieldText(h.PatientName), FieldText(record->Header.PatientName));
    EXPECT_EQ(FieldText(h.Comment), FieldText(record->Header.Comment));
    // A changed comment goes as the memo has it.
    f.ntmemComment->setPlainText("short");
    EXPECT_EQ(f.CommentText(), QStringLiteral("short"));
}

TEST_F(PatientDataDialog, AnEmptyCodeIsRefusedInEveryUse)
{
    const QStringList refused{QStringLiteral("Not all fields are filled.")};
    // NEW.
    {
        TfmPatientData f(&list);
        f.CurrentYear = 2026;
        boxes.Clear();
        EXPECT_FALSE(Save(f, "", "X", "1", "1", "1960"));
        EXPECT_EQ(boxes.Texts(), refused);
        EXPECT_TRUE(Save(f, "77", "X", "1", "1", "1960"));
    }
    // EDITING and the confirmation of a new measurement (both loaded from a record).
    for (bool confirmation : {false, true}) {
        auto record = TestRecord({"2", "A", 1, 1, 1960, 1000});
        TfmPatientData f(&list);
        f.CurrentYear = 2026;
        f.LoadFromRecord(record->Header);
        if (confirmation)
            f.ShowForNewMeasurement(true);
        boxes.Clear();
        EXPECT_FALSE(Save(f, "", "A", "1", "1", "1960")) << confirmation;
        EXPECT_EQ(boxes.Texts(), refused) << confirmation;
        // Every check runs: a wrong day is told as well.
        boxes.Clear();
        EXPECT_FALSE(Save(f, "", "A", "0", "1", "1960"));
        EXPECT_EQ(boxes.Texts(), (QStringList{"Incorrect day of birth.", refused.first()}));
    }
}

TEST_F(PatientDataDialog, EditedCodeOfAnotherPatientAsksBeforeMerging)
{
    auto record = TestRecord({"2", "A", 1, 1, 1960, 1000});
    TfmPatientData f(&list);
    f.CurrentYear = 2026;
    f.LoadFromRecord(record->Header);
    // Keeping the code or taking a free one asks nothing.
    EXPECT_TRUE(Save(f, "2", "A", "1", "1", "1960"));
    EXPECT_TRUE(Save(f, "77", "A", "1", "1", "1960"));
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // Another patient's code: yes keeps the dialog open, no accepts.
    boxes.Answer({1, 2});
    EXPECT_FALSE(Save(f, "9", "A", "1", "1", "1960"));
    EXPECT_TRUE(Save(f, "9", "A", "1", "1", "1960"));
    EXPECT_EQ(boxes.Texts(), (QStringList{"Patient with such code already exists. Change code?",
                                          "Patient with such code already exists. Change code?"}));
}

// NEW gives a free code, or a new measurement is confirmed under the code it was made for; meanwhile
// another workstation saves a measurement under that code. Another patient's: text 508, the dialog stays
// open with the entries for a new code (and with a free code it closes). The same patient's: accepted.
TEST_F(PatientDataDialog, ACodeAnotherProgramGaveToAnotherPatientMeanwhileIsRefused)
{
    struct Case {
        const char *name;
        bool confirmation;   // the confirmation of a new measurement, else NEW
        QString otherPatient; // the patient the other program saves under code 11
        bool refused;
    };
    const Case cases[] = {
        {"NEW, another patient", false, "Dora", true},
        {"NEW, the same patient", false, "Clara", false},
        {"confirmation, another patient", true, "Dora", true},
        {"confirmation, the same patient", true, "Clara", false},
    };
    uint32_t stamp = 50000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        TfmPatientData f(&list);
        f.CurrentYear = 2026;
        if (c.confirmation) {
            f.LoadFromRecord(TestRecord({"11", "Clara", 1, 2, 1980, 1})->Header);
            f.ShowForNewMeasurement(true);
        }
        const QString folder = a.Folder();
        const TestPatient other{"11", c.otherPatient, 1, 2, 1980, ++stamp};
        InAnotherProgram([&] { WriteTestPatient(folder, other); });
        EXPECT_EQ(Save(f, "11", "Clara", "1", "2", "1980"), !c.refused);
        EXPECT_EQ(boxes.Texts(), c.refused ? QStringList{LoadText(508)} : QStringList());
        EXPECT_EQ(f.aledCode->text(), "11");
        EXPECT_EQ(f.ntedFIO->text(), "Clara");
        if (c.refused) {
            boxes.Clear();
            EXPECT_TRUE(Save(f, "12", "Clara", "1", "2", "1980")) << "a new code";
            EXPECT_TRUE(boxes.Texts().isEmpty());
        }
        // The code is the other program's from now on.
        a.dir.remove();
        ASSERT_TRUE(QDir().mkpath(folder));
        list.ScanFolder(folder, 0);
    }
}

TEST_F(PatientDataDialog, KeyFiltersAndFieldLimits)
{
    TfmPatientData f(&list);
    TypeInto(f.aledCode, ".N1N..2a");
    EXPECT_EQ(f.aledCode->text(), QStringLiteral("N1.2"));
    TypeInto(f.aledCode, "345678901234");
    EXPECT_EQ(f.aledCode->text().size(), 11) << "the record's code field holds 11 characters";
    TypeInto(f.aledBirthDate, "1x2");
    EXPECT_EQ(f.aledBirthDate->text(), QStringLiteral("12"));
    // 49 Chinese characters would need 98 bytes: the name keeps 48; the comment keeps 63 of 64.
    f.ntedFIO->setText(QString(49, QChar(0x738B)));
    EXPECT_EQ(f.ntedFIO->text(), QString(48, QChar(0x738B)));
    f.ntmemComment->setPlainText(QString(64, QChar(0x738B)));
    EXPECT_EQ(f.CommentText(), QString(63, QChar(0x738B)));
}

// What is pasted into the code field (Ctrl+V) gives the code that typing the same characters there gives,
// and a key typed over a selection is judged on the text it makes: the selection goes.
TEST_F(PatientDataDialog, CodeFieldTakesFromAPasteWhatTypingGives)
{
    const struct {
        const char *Before;
        int From, Length; // the selection (Length 0: the cursor at From)
        const char *Input;
        const char *Code;
    } cases[] = {
        {"", 0, 0, "ab12", "12"},
        {"n12", 0, 3, "N12", "N12"},    // over the whole code: the N comes into an empty field
        {"", 0, 0, "12.5.6", "12.56"},
        {"n12", 0, 1, "N", "n12"},      // N over a part: refused, the selection stays
        {"n12", 0, 1, "ab", "n12"},
        {"n12", 0, 1, "a7", "712"},
        {"5", 0, 0, "N", "5"},
        {"12", 2, 0, ".5a.", "12.5"},
        {"1.2", 0, 3, "N.7x", "N.7"},
        {"9", 1, 0, "\t3\n4", "934"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Input) + " into " + c.Before);
        auto start = [&c](TfmPatientData &f) {
            f.aledCode->setText(QLatin1String(c.Before));
            if (c.Length > 0)
                f.aledCode->setSelection(c.From, c.Length);
            else
                f.aledCode->setCursorPosition(c.From);
        };
        TfmPatientData typed(&list);
        start(typed);
        TypeInto(typed.aledCode, QLatin1String(c.Input));
        TfmPatientData pasted(&list);
        start(pasted);
        QGuiApplication::clipboard()->setText(QLatin1String(c.Input));
        QTest::keyClick(pasted.aledCode, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(pasted.aledCode->text(), QLatin1String(c.Code));
        EXPECT_EQ(typed.aledCode->text(), QLatin1String(c.Code));
    }
    // What the program sets stays whole.
    TfmPatientData f(&list);
    f.aledCode->setText(QStringLiteral("ab.1.2"));
    EXPECT_EQ(f.aledCode->text(), QStringLiteral("ab.1.2"));
}

// A paste of 40 characters is judged whole by the key rule and then cut where the field is full: typing
// the same characters gives the same code. The text around the cursor stays.
TEST_F(PatientDataDialog, ALongPasteIsJudgedWholeThenCutAtTheFieldsLength)
{
    const struct {
        const char *Before;
        int Cursor;
        QString Input;
        const char *Code;
    } cases[] = {
        {"", 0, QString("ab12").repeated(10), "12121212121"},
        {"", 0, QString(" 9001 ").leftJustified(40, ' '), "9001"},
        {"N9", 1, QString("1234567890").repeated(4), "N1234567899"},
        {"12345678901", 11, QString(40, '5'), "12345678901"}, // full: nothing goes in
        {"", 0, QString("x.N1.2").repeated(7).left(40), "N1.21212121"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Input.toStdString() + " into " + c.Before);
        ASSERT_EQ(c.Input.size(), 40);
        TfmPatientData typed(&list), pasted(&list);
        for (TfmPatientData *f : {&typed, &pasted}) {
            f->aledCode->setText(QLatin1String(c.Before));
            f->aledCode->setCursorPosition(c.Cursor);
        }
        TypeInto(typed.aledCode, c.Input);
        QGuiApplication::clipboard()->setText(c.Input);
        QTest::keyClick(pasted.aledCode, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(pasted.aledCode->text(), QLatin1String(c.Code));
        EXPECT_EQ(typed.aledCode->text(), QLatin1String(c.Code));
    }
}

TEST_F(PatientDataDialog, EscCancelsWithoutChecksAndEnterSavesWhenEnabled)
{
    TfmPatientData f(&list);
    f.CurrentYear = 2026;
    WhenModalShown([&](QWidget *) { Key(f.aledCode, Qt::Key_Escape); });
    EXPECT_EQ(f.ShowModal(), mrCancel);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    WhenModalShown([&](QWidget *) {
        f.aledCode->setText("5");
        f.ntedFIO->setText("Li");
        f.aledBirthDate->setText("0");
        f.aledBirthMonth->setText("1");
        f.aledBirthYear->setText("1970");
        Key(f.aledCode, Qt::Key_Return); // refused: day 0
        f.aledBirthDate->setText("1");
        Key(f.aledCode, Qt::Key_Return);
    });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(boxes.Texts(), QStringList{"Incorrect day of birth."});
    EXPECT_EQ(f.Entries().Day, 1);
    EXPECT_EQ(f.Entries().Name, QStringLiteral("Li"));
}

// ---- search and archive dialog

class PatientSearchDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        a.Add({"12", "Ivanova", 1, 1, 1950, StampOf(2024, 1, 31)});
        a.Add({"0123", "Petrova", 1, 1, 1950, StampOf(2024, 3, 5)});
        a.Add({"5.12", Cn("李 (王)"), 1, 1, 1950, StampOf(2025, 5, 31)});
        a.Add({"7", "Li (Wang)", 1, 1, 1950, StampOf(2025, 3, 30)});
        host.OpenPatient = [this](const TPatientsList &l, int i) { calls << "open " + l.Strings(i); };
        host.CloseAll = [this] { calls << "close all"; };
        host.SelectedCode = [this] { return shownCode; };
        host.SetNewArchiveName = [this](const QString &f) { newArchive = f; };
        host.EndProgram = [this] { calls << "end"; };
    }
    QStringList Items(const TfmPatientSearch &f) const
    {
        QStringList items;
        for (int i = 0; i < f.allstbxPatients->count(); ++i)
            items << f.allstbxPatients->item(i)->text();
        return items;
    }
    ScriptedMessages boxes;
    Archive a;
    TPatientSearchHost host;
    QStringList calls;
    QString shownCode, newArchive;
};

TEST_F(PatientSearchDialog, SearchFieldsAndDateChecks)
{
    TfmPatientSearch f(host);
    f.CurrentYear = 2026;
    f.ConfigureSearch(a.Folder(), QString());
    EXPECT_EQ(f.aledPatientCount->text(), QStringLiteral("4"));
    EXPECT_FALSE(f.albnLoad->isEnabled());
    f.albnSearch->click();
    EXPECT_EQ(Items(f).size(), 4) << "empty fields list everybody";
    EXPECT_TRUE(f.albnLoad->isEnabled());

    TypeInto(f.aledCodeSearch, ".1.2.");
    EXPECT_EQ(f.aledCodeSearch->text(), QStringLiteral("1.2"));
    f.aledCodeSearch->setText("12");
    f.albnSearch->click();
    EXPECT_EQ(Items(f), (QStringList{"Ivanova (12)", "Petrova (0123)", Cn("李 (王) (5.12)")}));

    f.aledCodeSearch->clear();
    f.aledMeasuringDay->setText("31");
    f.albnSearch->click();
    EXPECT_EQ(Items(f), (QStringList{"Ivanova (12)", Cn("李 (王) (5.12)")}));
    // A future year: text 418, the result stays.
    f.aledMeasuringYear->setText("2027");
    f.albnSearch->click();
    EXPECT_EQ(boxes.Texts(), QStringList{"Incorrect year of examination."});
    EXPECT_EQ(Items(f).size(), 2);
    f.aledMeasuringYear->clear();
    f.aledMeasuringDay->setText("32");
    f.albnSearch->click();
    EXPECT_EQ(boxes.Texts().last(), QStringLiteral("Incorrect day of examination."));

    f.aledMeasuringDay->clear();
    f.ntedFIOSearch->setText("Li (");
    f.albnSearch->click();
    EXPECT_EQ(Items(f), QStringList{"Li (Wang) (7)"});
}

// The code search field judges a paste (Ctrl+V) and a drop by its own key rule, as typing the same
// characters there: digits and one dot, no N; a long text is judged whole and then cut at 12 characters.
TEST_F(PatientSearchDialog, CodeFieldTakesFromAPasteOrADropWhatTypingGives)
{
    const struct {
        const char *Before;
        int From, Length; // the selection (Length 0: the cursor at From)
        QString Input;
        const char *Code;
    } cases[] = {
        {"", 0, 0, " 7 ", "7"},
        {"", 0, 0, "ab12", "12"},
        {"", 0, 0, ".1.2.", "1.2"},
        {"", 0, 0, "N12", "12"},
        {"", 0, 0, "12.5.6", "12.56"},
        {"0123", 0, 4, "5.1x2", "5.12"},
        {"5.1", 3, 0, ".2", "5.12"},
        {"9", 1, 0, "\t3\n4", "934"},
        {"", 0, 0, QString("ab12").repeated(10), "121212121212"},
        {"12", 1, 0, QString("3").repeated(40), "133333333332"},
        {"", 0, 0, QString(40, QChar(0x738B)), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Input.toStdString() + " into " + c.Before);
        auto start = [&c, this](TfmPatientSearch &f) {
            f.ConfigureSearch(a.Folder(), QString());
            f.aledCodeSearch->setText(QLatin1String(c.Before));
            if (c.Length > 0)
                f.aledCodeSearch->setSelection(c.From, c.Length);
            else
                f.aledCodeSearch->setCursorPosition(c.From);
        };
        TfmPatientSearch typed(host), pasted(host);
        start(typed);
        TypeInto(typed.aledCodeSearch, c.Input);
        EXPECT_EQ(typed.aledCodeSearch->text(), QLatin1String(c.Code)) << "typed";
        start(pasted);
        QGuiApplication::clipboard()->setText(c.Input);
        QTest::keyClick(pasted.aledCodeSearch, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(pasted.aledCodeSearch->text(), QLatin1String(c.Code)) << "pasted";
    }

    // Dropped: the same rule.
    TfmPatientSearch f(host);
    f.ConfigureSearch(a.Folder(), QString());
    f.show();
    QMimeData dropped;
    dropped.setText(QStringLiteral(" 7 N"));
    const QPoint at = f.aledCodeSearch->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.aledCodeSearch, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.aledCodeSearch, &drop);
    EXPECT_EQ(f.aledCodeSearch->text(), QStringLiteral("7"));
    // A pasted code with blanks around it finds its patient.
    f.aledCodeSearch->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral(" 0123 "));
    QTest::keyClick(f.aledCodeSearch, Qt::Key_V, Qt::ControlModifier);
    f.albnSearch->click();
    EXPECT_EQ(Items(f), QStringList{"Petrova (0123)"});
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(PatientSearchDialog, LoadOpensThePatientOfTheLineEvenWithABracketInTheName)
{
    TfmPatientSearch f(host);
    f.ConfigureSearch(a.Folder(), QString());
    f.ntedFIOSearch->setText("Li (Wang)");
    f.albnSearch->click();
    shownCode = "7";
    f.albnLoadClick();
    EXPECT_EQ(calls, QStringList{"open 7"}) << "the shown patient's panels stay";
    EXPECT_EQ(f.SearchPatients.Strings(f.SearchPatients.SelectedIndex), QStringLiteral("7"));
    calls.clear();
    shownCode = "12";
    f.albnLoadClick();
    EXPECT_EQ(calls, (QStringList{"close all", "open 7"}));
}

TEST_F(PatientSearchDialog, MultiWindowLoadOpensEverySelectedPatient)
{
    host.MultiWindowMode = true;
    TfmPatientSearch f(host);
    f.ConfigureSearch(a.Folder(), QString());
    f.albnSearch->click();
    ASSERT_EQ(f.allstbxPatients->selectionMode(), QAbstractItemView::ExtendedSelection);
    for (int i = 0; i < f.allstbxPatients->count(); ++i)
        f.allstbxPatients->item(i)->setSelected(i != 1);
    f.albnLoadClick();
    EXPECT_EQ(calls.size(), 3);
    EXPECT_FALSE(calls.contains("close all"));
}

TEST_F(PatientSearchDialog, FolderPanelSwitchesTheSearchToAnotherFolder)
{
    Archive other;
    other.Add({"44", "Other", 1, 1, 1950, 5000});
    TfmPatientSearch f(host);
    f.ConfigureSearch(a.Folder(), QString());
    f.albnSearch->click();
    f.alrbnArchive->click();
    EXPECT_FALSE(f.plPatientSearch->isVisibleTo(&f));
    EXPECT_FALSE(f.albnOk->isEnabled());
    f.aledNewArchive->setText(other.Folder());
    f.albnOkClick();
    EXPECT_TRUE(f.alrbnPatient->isChecked());
    EXPECT_TRUE(f.plPatientSearch->isVisibleTo(&f));
    EXPECT_EQ(f.aledPatientCount->text(), QStringLiteral("1"));
    EXPECT_EQ(f.allstbxPatients->count(), 0);
    EXPECT_FALSE(f.albnLoad->isEnabled());
    EXPECT_EQ(newArchive, other.Folder());
    EXPECT_EQ(f.SearchPatients.Folder, other.Folder());
    // A missing folder: the question; no does nothing.
    f.aledNewArchive->setText(other.Folder() + "/missing");
    boxes.Answer({2});
    f.albnOkClick();
    EXPECT_EQ(boxes.Texts(), QStringList{"Archive folder not found. Create new?"});
    EXPECT_FALSE(QDir(other.Folder() + "/missing").exists());
}

TEST_F(PatientSearchDialog, NewMonthOfferCreatesTheFolderOrSaysWhyNot)
{
    TfmPatientSearch f(host);
    f.ConfigureArchive(ArchiveVariant::NewMonth, a.Folder(), a.Folder() + "/03_2026", false);
    EXPECT_EQ(f.lSearchArchive->text(), QStringLiteral("Change current archive directory?"));
    EXPECT_TRUE(f.alchbxChangeArchive->isVisibleTo(&f));
    EXPECT_TRUE(f.albnOk->isEnabled());
    EXPECT_EQ(f.height(), 132);
    // A folder under a file cannot be created: text 1507, the dialog stays open.
    {
        QFile plain(a.Folder() + "/plain");
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QString blocked = a.Folder() + "/plain/03_2026";
    f.aledNewArchive->setText(blocked);
    WhenModalShown([&](QWidget *) {
        f.albnOk->click();
        f.aledNewArchive->setText(a.Folder() + "/03_2026");
        f.albnOk->click();
    });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(boxes.Texts(), QStringList{"Creation error of folder " + blocked + "."});
    EXPECT_TRUE(QDir(a.Folder() + "/03_2026").exists());
}

TEST_F(PatientSearchDialog, StartUpQuestionsEndTheProgramOnCancel)
{
    {
        TfmPatientSearch f(host);
        f.ConfigureArchive(ArchiveVariant::NormMissing, "nowhere", "nowhere", true);
        EXPECT_EQ(f.lSearchArchive->text(), QStringLiteral("Selection of norm catalogue"));
        // A norm folder that does not exist is refused with text 133.
        f.albnOkClick();
        EXPECT_EQ(boxes.Texts(), QStringList{"No folder with norm base is found."});
        WhenModalShown([&](QWidget *) { Key(f.aledNewArchive, Qt::Key_Escape); });
        EXPECT_EQ(f.ShowModal(), mrCancel);
        EXPECT_EQ(calls, QStringList{"end"});
    }
    calls.clear();
    TfmPatientSearch g(host);
    g.ConfigureArchive(ArchiveVariant::NormBase, a.Folder(), a.Folder(), false);
    EXPECT_EQ(g.lSearchArchive->text(), QStringLiteral("Selection of norm base"));
    EXPECT_EQ(g.lCurrentArchive->text(), QStringLiteral("Current norm"));
    EXPECT_FALSE(g.albnOk->isEnabled());
    g.albnCancel->click();
    EXPECT_TRUE(calls.isEmpty());
}
