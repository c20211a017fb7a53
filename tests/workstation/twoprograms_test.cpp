// Two workstations on one archive. This program's windows (the main window with its bands, the information
// window, the medical card, the protocol) work beside another program over the same patients base; the
// other program's part is what its windows read and the saves they make (the same core calls). No save
// undoes the other program's work unasked, and the bands show the files as they are.
#include "tests/common/lockholder.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/testfiles.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "measurement/Upatientdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "platform/jpegimage.h"
#include "reports/Ufmreport.h"
#include "reports/protocolfile.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/texthelpers.h"
#include "settings/commandbutton.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/patientcard.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

IZMER_HEADER HeaderOf(const QString &path) { return ReadMeasurementHeader(path); }
QString CodeOf(const QString &path) { return QString::fromLatin1(FieldText(HeaderOf(path).PatientCode)); }
QString CommentOf(const QString &path) { return cp936::ToUnicode(FieldText(HeaderOf(path).Comment)); }

class TwoPrograms : public ::testing::Test {
protected:
    void SetUp() override { previous = InstallTestSettings(program, base.path(), base.path()); }
    void TearDown() override
    {
        CloseTestMainWindow(false);
        RestoreTestSettings(previous);
    }
    QString AddMeasurement(uint32_t stamp, const QString &comment)
    {
        auto data = TestRecord({QStringLiteral("9003"), QStringLiteral("Li Na"), 15, 6, 1980, stamp, comment});
        FillTestLayers(*data);
        const QString path = base.filePath(MeasurementFileName(stamp));
        WriteMeasurementFile(path, *data, nullptr, nullptr);
        return path;
    }
    // Patient 9003 in two measurements and a card, open in this program's main window (both bands).
    TfmMain *OpenPatient9003()
    {
        First = AddMeasurement(StampOf(2026, 3, 4), QStringLiteral("first"));
        Second = AddMeasurement(StampOf(2026, 3, 5), QStringLiteral("second"));
        TPatientCard card = DefaultPatientCard();
        const std::pair<const char *, const char *> entries[] = {
            {"ntedSurname", "Li Na"},           {"aledBirthDateDay", "15"},        {"aledBirthDateMonth", "6"},
            {"aledBirthDateYear", "1980"},      {"aledRegistrationDateDay", "1"}, {"aledRegistrationDateMonth", "2"},
            {"aledRegistrationDateYear", "2020"},
        };
        for (const auto &[control, text] : entries)
            card[size_t(CardEntryIndex(control))].Text = QString::fromLatin1(text);
        SavePatientCard(base.filePath("9003.crd"), card);
        TfmMain *w = NewTestMainWindow();
        TPatientsList &list = w->Panels->PatientsList;
        w->Panels->OpenPatient(list, list.IndexOf("9003"));
        EXPECT_EQ(w->Panels->PanelList.size(), 2);
        return w;
    }
    TIzmerPanel *PanelOf(TfmMain *w, const QString &path)
    {
        for (TIzmerPanel *p : w->Panels->PanelList)
            if (p->FilePath == path)
                return p;
        return nullptr;
    }
    // The other program's EDITING: patient 9003 (or another code) becomes 9013 (or another) in both files,
    // the card moves.
    void OtherProgramChangesTheCode(const QString &from = QStringLiteral("9003"),
                                    const QString &to = QStringLiteral("9013"))
    {
        PatientChangeRequest change;
        change.Files = {First, Second};
        change.Entries = {to, QStringLiteral("Li Na"), 15, 6, 1980};
        change.CardFolder = base.path();
        change.OldCode = from;
        change.NewCode = to;
        change.ProtocolCode = ProtocolWithCode; // as this program's EDITING asks
        ASSERT_TRUE(ChangePatientFiles(change).Done);
    }
    // The protocol of 9003 beside the card, as a protocol window saved it.
    void AddProtocol9003()
    {
        TProtocolDocument doc;
        doc.Values[size_t(ProtocolFieldIndex("stCODE"))] = QStringLiteral("9003");
        doc.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("start");
        WriteProtocolFile(base.filePath("9003.xml"), WriteProtocolXml(doc));
    }
    void StartAgain()
    {
        CloseTestMainWindow(false);
        for (const QString &name : QDir(base.path()).entryList(QDir::Files))
            QFile::remove(base.filePath(name));
    }
    static QString ProtocolField(const QString &path, const char *field)
    {
        TfmReport reread;
        reread.LoadProtocolXml(path);
        return reread.FieldText(QString::fromLatin1(field));
    }
    TfmInformatia &InformationOn(TfmMain *w, const QString &path)
    {
        PanelOf(w, path)->PanelClick();
        w->albnMeasuringInformationClick();
        EXPECT_TRUE(fmInformatia && fmInformatia->Panel() == PanelOf(w, path));
        return *fmInformatia;
    }
    static void Type(TfmInformatia &f, const QString &comment)
    {
        f.ntmemComment->selectAll();
        f.ntmemComment->insertPlainText(comment);
        ASSERT_TRUE(f.albnOk->isEnabled());
    }

    ScriptedMessages boxes;
    QTemporaryDir program, base;
    CProgramSettings *previous = nullptr;
    QString First, Second;
};

} // namespace

// The other program changed the patient's code while this one had INFORMATION open: the comment saved here
// lands in the file as it is now, and every band, the window and the top bar show the new code.
TEST_F(TwoPrograms, ACommentSavedAfterTheOtherProgramChangedThePatientSplitsNothing)
{
    TfmMain *w = OpenPatient9003();
    TfmInformatia &f = InformationOn(w, First);
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9003");
    OtherProgramChangesTheCode();

    Type(f, QStringLiteral("seen by A"));
    f.albnOk->click();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << "nothing of the same fields changed: no question";
    EXPECT_FALSE(f.albnOk->isEnabled());
    EXPECT_EQ(CodeOf(First), "9013");
    EXPECT_EQ(CodeOf(Second), "9013");
    EXPECT_EQ(CommentOf(First), "seen by A");
    EXPECT_EQ(CommentOf(Second), "second");
    EXPECT_FALSE(QFile::exists(base.filePath("9003.crd")));
    EXPECT_TRUE(QFile::exists(base.filePath("9013.crd")));

    // What this program shows follows the files.
    for (const TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), "9013") << p->FilePath.toStdString();
    EXPECT_EQ(w->Panels->PatientCount, 1);
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9013");
    EXPECT_EQ(w->Panels->Current(), PanelOf(w, First));
    EXPECT_EQ(f.lCode->text(), "9013");
    EXPECT_EQ(f.ntmemComment->toPlainText(), "seen by A");
}

// A band that becomes current reads its header again when its file changed; the captions and the top bar
// follow. Untouched files are not read again.
TEST_F(TwoPrograms, ABandThatBecomesCurrentShowsItsFileAsItIsNow)
{
    TfmMain *w = OpenPatient9003();
    TIzmerPanel *first = PanelOf(w, First);
    TIzmerPanel *second = PanelOf(w, Second);
    second->PanelClick();
    const TFileStamp before = second->FileStamp;
    second->PanelClick();
    EXPECT_EQ(second->FileStamp, before);

    OtherProgramChangesTheCode();
    // The other program also saved a comment on the second file.
    IZMER_HEADER read = HeaderOf(Second), mine = read;
    SetFieldText(mine.Comment, QByteArray("from B"));
    ASSERT_TRUE(SaveHeaderChanges(Second, read, mine, false).Written);
    EXPECT_EQ(first->PatientCode(), "9003") << "nothing is read until a band becomes current";

    first->PanelClick();
    EXPECT_EQ(w->Panels->Current(), first);
    EXPECT_EQ(first->PatientCode(), "9013");
    EXPECT_EQ(second->PatientCode(), "9013");
    EXPECT_EQ(cp936::ToUnicode(FieldText(second->Data.Header.Comment)), "from B");
    EXPECT_TRUE(second->lDescription->text().contains("from B")) << second->lDescription->text().toStdString();
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9013");
    EXPECT_EQ(w->Panels->PatientCount, 1);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// Both programs have INFORMATION open on one measurement. The other program saves its comment first; this
// one's save of another comment asks, and both answers hold.
TEST_F(TwoPrograms, TwoCommentsOnOneMeasurementAskBeforeOneReplacesTheOther)
{
    struct Case {
        int answer;
        const char *inFile, *shown;
    } const cases[] = {{2, "from B", "from B"}, {1, "from A", "from A"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        TfmMain *w = OpenPatient9003();
        TfmInformatia &f = InformationOn(w, First);
        // The other program read the file after its EDITING, then saves its own comment.
        OtherProgramChangesTheCode();
        const IZMER_HEADER theirRead = HeaderOf(First);
        IZMER_HEADER theirs = theirRead;
        SetFieldText(theirs.Comment, QByteArray("from B"));
        ASSERT_TRUE(SaveHeaderChanges(First, theirRead, theirs, false).Written);
        // A finding changed here meets nothing of the other program's: it is saved either way.
        f.alchbxShift->setChecked(true);
        f.alchbxShiftClick();
        Type(f, QStringLiteral("from A"));
        boxes.Clear();
        boxes.Answer({c.answer});
        f.albnOk->click();
        ASSERT_EQ(boxes.Texts().size(), 1);
        EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Question);
        EXPECT_EQ(boxes.Texts()[0], FormatNumberedText(LoadText(30290), {First}));
        EXPECT_EQ(CommentOf(First), c.inFile);
        EXPECT_EQ(CodeOf(First), "9013") << "the code never flips back";
        EXPECT_EQ(f.ntmemComment->toPlainText(), c.shown);
        EXPECT_EQ(f.lCode->text(), "9013");
        EXPECT_FALSE(f.albnOk->isEnabled());
        EXPECT_EQ(HeaderOf(First).Shift, c.answer == 1 ? 1 : 0);
        EXPECT_EQ(PanelOf(w, First)->PatientCode(), "9013");
        CloseTestMainWindow(false);
        for (const QString &name : QDir(base.path()).entryList(QDir::Files))
            QFile::remove(base.filePath(name));
    }
}

// Both programs have the card of 9013 open: the other program saves other names, this one the address.
TEST_F(TwoPrograms, TwoCardWindowsSavingDifferentEntriesLoseNeither)
{
    const QString card = base.filePath("9013.crd");
    TPatientCard start = DefaultPatientCard();
    start[size_t(CardEntryIndex("ntedSurname"))].Text = QStringLiteral("Li");
    start[size_t(CardEntryIndex("aledBirthDateDay"))].Text = QStringLiteral("15");
    start[size_t(CardEntryIndex("aledBirthDateMonth"))].Text = QStringLiteral("6");
    start[size_t(CardEntryIndex("aledBirthDateYear"))].Text = QStringLiteral("1980");
    start[size_t(CardEntryIndex("aledRegistrationDateDay"))].Text = QStringLiteral("1");
    start[size_t(CardEntryIndex("aledRegistrationDateMonth"))].Text = QStringLiteral("2");
    start[size_t(CardEntryIndex("aledRegistrationDateYear"))].Text = QStringLiteral("2020");
    const TCardPatient patient{QStringLiteral("Li"), QStringLiteral("9013"), 15, 6, 1980};
    const size_t other = size_t(CardEntryIndex("ntedFatherName")), address = size_t(CardEntryIndex("ntedAddress"));

    const size_t comment = size_t(CardEntryIndex("ntmemPassportComment"));
    struct Case {
        bool sameEntry;
        int answer;
        const char *fatherName, *address; // in the file afterwards
        bool closes;
    } const cases[] = {
        {false, 0, "Petrovna", "Street 1", true},
        {true, 2, "Petrovna", "", false},      // keeps the other program's name, shows it with the address
        {true, 1, "Ivanovna", "Street 1", true}, // saves over it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sameEntry << " " << c.answer);
        SavePatientCard(card, start);
        TfmMedCard mine(patient, base.path(), QDate(2026, 3, 4));
        mine.show(); // a change counts from the first showing
        const TCardLoad theirRead = LoadPatientCard(card);
        TPatientCard theirs = theirRead.Card;
        theirs[other].Text = QStringLiteral("Petrovna");
        ASSERT_TRUE(SavePatientCardChanges(card, true, theirRead.Card, theirs, false).Written);

        mine.ntedAddress->setText(QStringLiteral("Street 1"));
        mine.Memo("ntmemPassportComment")->setPlainText(QStringLiteral("seen by A"));
        if (c.sameEntry)
            mine.ntedFatherName->setText(QStringLiteral("Ivanovna"));
        boxes.Clear();
        boxes.Answer({c.answer});
        mine.ModalResult = mrOk; // as the SAVE button sets it
        mine.albnOkClick();
        EXPECT_EQ(boxes.Texts(), c.sameEntry ? QStringList{FormatNumberedText(LoadText(30294), {card})} : QStringList());
        const TPatientCard now = LoadPatientCard(card).Card;
        EXPECT_EQ(now[other].Text, c.fatherName);
        EXPECT_EQ(now[address].Text, c.address);
        EXPECT_EQ(mine.ModalResult, c.closes ? mrOk : 0);
        if (!c.closes) {
            // The other program's entry where both changed one; this window's other changes, not saved.
            EXPECT_EQ(mine.ntedFatherName->text(), "Petrovna");
            EXPECT_EQ(mine.ntedAddress->text(), "Street 1");
            EXPECT_EQ(mine.Memo("ntmemPassportComment")->toPlainText(), "seen by A");
            EXPECT_TRUE(mine.albnOk->isEnabled());
            EXPECT_EQ(now[comment].Text, "");
            // The other program's card is the one read now: the next SAVE writes both without a question.
            boxes.Clear();
            mine.ModalResult = mrOk;
            mine.albnOkClick();
            EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
            EXPECT_EQ(mine.ModalResult, mrOk);
            const TPatientCard saved = LoadPatientCard(card).Card;
            EXPECT_EQ(saved[other].Text, "Petrovna");
            EXPECT_EQ(saved[address].Text, "Street 1");
            EXPECT_EQ(saved[comment].Text, "seen by A");
        } else {
            EXPECT_EQ(now[comment].Text, "seen by A");
        }
    }
}

// The card window is open while the other program's EDITING moves the patient 9003 -> 9013 (card and all).
// SAVE writes into 9013's card, never a new card under 9003, and tells the user once. When the other program
// has also saved an entry of the moved card, the question asks; either answer loses nothing.
TEST_F(TwoPrograms, ACardOpenWhileTheOtherProgramMovesThePatientIsSavedUnderTheNewCode)
{
    const QString moved = base.filePath("9013.crd");
    const size_t address = size_t(CardEntryIndex("ntedAddress")), comment = size_t(CardEntryIndex("ntmemPassportComment"));
    struct Case {
        const char *what;
        bool theirsToo; // the other program saved its address into the moved card
        int answer;
        const char *address; // in the file at the end
    } const cases[] = {
        {"moved only", false, 0, "from A"},
        {"their address too, YES", true, 1, "from A"},
        {"their address too, NO", true, 2, "from B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TfmMain *w = OpenPatient9003();
        QStringList told, second;
        QString shownAddress, shownComment;
        bool stayed = false, saveEnabled = false;
        WhenModalShown([&](QWidget *) {
            TfmMedCard &f = *fmMedCard;
            OtherProgramChangesTheCode();
            if (c.theirsToo) {
                const TCardLoad read = LoadPatientCard(moved);
                TPatientCard theirs = read.Card;
                theirs[address].Text = QStringLiteral("from B");
                ASSERT_TRUE(SavePatientCardChanges(moved, true, read.Card, theirs, false).Written);
            }
            f.ntedAddress->setText(QStringLiteral("from A"));
            f.Memo("ntmemPassportComment")->setPlainText(QStringLiteral("comment A"));
            boxes.Clear();
            boxes.Answer({1, c.answer});
            f.albnOk->click();
            told = boxes.Texts();
            stayed = f.isVisible();
            if (!stayed)
                return;
            shownAddress = f.ntedAddress->text();
            shownComment = f.Memo("ntmemPassportComment")->toPlainText();
            saveEnabled = f.albnOk->isEnabled();
            boxes.Clear();
            f.albnOk->click();
            second = boxes.Texts();
            if (f.isVisible())
                f.done(0);
        });
        w->Button(Command::MedCard)->click();

        QStringList expected{FormatNumberedText(LoadText(30293), {"9003", "9013", moved})};
        if (c.theirsToo)
            expected << FormatNumberedText(LoadText(30294), {moved});
        EXPECT_EQ(told, expected);
        EXPECT_EQ(stayed, c.answer == 2);
        if (stayed) {
            EXPECT_EQ(shownAddress, "from B");
            EXPECT_EQ(shownComment, "comment A");
            EXPECT_TRUE(saveEnabled);
            EXPECT_TRUE(second.isEmpty()) << second.join('|').toStdString();
        }
        EXPECT_FALSE(QFile::exists(base.filePath("9003.crd"))) << "no card under the old code";
        const TPatientCard now = LoadPatientCard(moved).Card;
        EXPECT_EQ(now[address].Text, c.address);
        EXPECT_EQ(now[comment].Text, "comment A");
        EXPECT_EQ(now[size_t(CardEntryIndex("ntedSurname"))].Text, "Li Na");
        StartAgain();
    }
}

// The other program's EDITING holds the card while this window's SAVE waits for it, and moves the patient
// 9003 -> 9013 before it lets go: the entries go into the moved card, and no card is made under the old code.
TEST_F(TwoPrograms, ACardSaveThatWaitsWhileTheOtherProgramMovesThePatientFollowsTheCard)
{
    const QString moved = base.filePath("9013.crd");
    const size_t address = size_t(CardEntryIndex("ntedAddress"));
    TfmMain *w = OpenPatient9003();
    QStringList told;
    bool stayed = true;
    WhenModalShown([&](QWidget *) {
        TfmMedCard &f = *fmMedCard;
        f.ntedAddress->setText(QStringLiteral("from A"));
        TLockHolder other(QFile::encodeName(base.filePath("9003.crd")));
        ASSERT_TRUE(other.Holding());
        bool moving = false;
        const TLockWaitNotice previous = SetLockWaitNotice([&](bool waiting) {
            if (!waiting || moving)
                return;
            moving = true;
            other.Release();
            OtherProgramChangesTheCode();
        });
        boxes.Clear();
        f.albnOk->click();
        SetLockWaitNotice(previous);
        told = boxes.Texts();
        stayed = f.isVisible();
        if (stayed)
            f.done(0);
    });
    w->Button(Command::MedCard)->click();

    EXPECT_EQ(told, QStringList{FormatNumberedText(LoadText(30293), {"9003", "9013", moved})});
    EXPECT_FALSE(stayed);
    EXPECT_FALSE(QFile::exists(base.filePath("9003.crd"))) << "no card under the old code";
    const TPatientCard now = LoadPatientCard(moved).Card;
    EXPECT_EQ(now[address].Text, "from A");
    EXPECT_EQ(now[size_t(CardEntryIndex("ntedSurname"))].Text, "Li Na");
}

// The same for the protocol: SAVE writes 9013.xml with the new code in its code field, never 9003.xml.
TEST_F(TwoPrograms, AProtocolOpenWhileTheOtherProgramMovesThePatientIsSavedUnderTheNewCode)
{
    const QString moved = base.filePath("9013.xml");
    struct Case {
        const char *what;
        bool theirsToo; // the other program saved the moved protocol
        int answer;
        const char *zakl; // in the file and on the page at the end
    } const cases[] = {
        {"moved only", false, 0, "from A"},
        {"their conclusion too, YES", true, 1, "from A"},
        {"their conclusion too, NO", true, 2, "from B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TfmMain *w = OpenPatient9003();
        AddProtocol9003();
        QStringList told;
        QString shownCode, shownZakl;
        WhenModalShown([&](QWidget *) {
            TfmReport &f = *fmReport;
            OtherProgramChangesTheCode();
            if (c.theirsToo) {
                TProtocolDocument theirs;
                theirs.Values[size_t(ProtocolFieldIndex("stCODE"))] = QStringLiteral("9013");
                theirs.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("from B");
                WriteProtocolFile(moved, WriteProtocolXml(theirs));
            }
            f.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("from A"));
            f.albnSave->setEnabled(true);
            boxes.Clear();
            boxes.Answer({1, c.answer});
            f.albnSave->click();
            told = boxes.Texts();
            shownCode = f.FieldText(QStringLiteral("stCODE"));
            shownZakl = f.FieldText(QStringLiteral("stZAKL"));
            EXPECT_FALSE(f.albnSave->isEnabled());
            f.albnCancel->click();
        });
        w->Button(Command::Proto)->click();

        QStringList expected{FormatNumberedText(LoadText(30293), {"9003", "9013", moved})};
        if (c.theirsToo)
            expected << FormatNumberedText(LoadText(30290), {moved});
        EXPECT_EQ(told, expected);
        EXPECT_EQ(shownCode, "9013");
        EXPECT_EQ(shownZakl, c.zakl);
        EXPECT_FALSE(QFile::exists(base.filePath("9003.xml"))) << "no protocol under the old code";
        EXPECT_EQ(ProtocolField(moved, "stCODE"), "9013");
        EXPECT_EQ(ProtocolField(moved, "stZAKL"), c.zakl);
        StartAgain();
    }
}

// A card window opened for a patient without a card filled in the birth date and today's date itself. The
// other program creates the card before SAVE: the dates are this window's, so they go into its card; an
// entry both filled in differently asks, naming the card as created by the other program.
TEST_F(TwoPrograms, ACardTheOtherProgramCreatedTakesThisWindowsDates)
{
    const QString card = base.filePath("9013.crd");
    const TCardPatient patient{QStringLiteral("Li Na"), QStringLiteral("9013"), 15, 6, 1980};
    const auto entry = [](const char *control) { return size_t(CardEntryIndex(control)); };
    for (bool sameEntry : {false, true}) {
        SCOPED_TRACE(sameEntry);
        QFile::remove(card);
        TfmMedCard mine(patient, base.path(), QDate(2026, 3, 4));
        mine.show();
        TPatientCard theirs = DefaultPatientCard();
        theirs[entry("ntedSurname")].Text = QStringLiteral("Li Na");
        theirs[entry("ntedAddress")].Text = QStringLiteral("Street B");
        ASSERT_TRUE(SavePatientCardChanges(card, false, DefaultPatientCard(), theirs, false).Written);
        if (sameEntry)
            mine.ntedAddress->setText(QStringLiteral("Street A"));
        boxes.Clear();
        boxes.Answer({2});
        mine.ModalResult = mrOk;
        mine.albnOkClick();
        EXPECT_EQ(boxes.Texts(),
                  sameEntry ? QStringList{FormatNumberedText(LoadText(30295), {card})} : QStringList());
        if (sameEntry) {
            EXPECT_EQ(mine.ntedAddress->text(), "Street B");
            EXPECT_EQ(mine.aledRegistrationDateYear->text(), "2026");
            boxes.Clear();
            mine.albnOkClick();
            EXPECT_TRUE(boxes.Texts().isEmpty());
        }
        const TPatientCard now = LoadPatientCard(card).Card;
        EXPECT_EQ(now[entry("ntedSurname")].Text, "Li Na");
        EXPECT_EQ(now[entry("ntedAddress")].Text, "Street B");
        const std::pair<const char *, const char *> dates[] = {
            {"aledBirthDateDay", "15"},        {"aledBirthDateMonth", "6"},        {"aledBirthDateYear", "1980"},
            {"aledRegistrationDateDay", "4"}, {"aledRegistrationDateMonth", "3"}, {"aledRegistrationDateYear", "2026"},
        };
        for (const auto &[control, value] : dates)
            EXPECT_EQ(now[entry(control)].Text, value) << control;
    }
}

// A protocol page that read no file: the other program creates the protocol before SAVE, and the question
// says so.
TEST_F(TwoPrograms, AProtocolTheOtherProgramCreatedIsNamedAsCreated)
{
    const QString path = base.filePath("9013.xml");
    TfmReport mine;
    mine.ProtocolPath = path;
    TProtocolDocument theirs;
    theirs.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("from B");
    WriteProtocolFile(path, WriteProtocolXml(theirs));
    mine.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("from A"));
    boxes.Answer({2});
    mine.albnSaveClick();
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30296), {path})});
    EXPECT_EQ(mine.FieldText(QStringLiteral("stZAKL")), "from B");
    EXPECT_EQ(ProtocolField(path, "stZAKL"), "from B");
}

// Another program holds the file's lock (in the middle of a save) beyond the bound: the card, the protocol
// and the information window each say so once, write nothing, keep the user's entries and stay open with
// SAVE enabled; the wait shows the wait cursor. Once the lock is free, SAVE writes.
TEST_F(TwoPrograms, ASaveThatMustWaitForTheOtherProgramGivesUpAfterTheBound)
{
    TfmMain *w = OpenPatient9003();
    AddProtocol9003();
    const QString card = base.filePath("9003.crd"), protocol = base.filePath("9003.xml");
    InstallLockWaitCursor();
    const TLockWaitNotice cursor = SetLockWaitNotice(nullptr);
    std::vector<int> shapes;
    SetLockWaitNotice([&](bool waiting) {
        cursor(waiting);
        const QCursor *c = QGuiApplication::overrideCursor();
        shapes.push_back(c ? int(c->shape()) : -1);
    });
    const auto busy = [](const QString &path) { return QStringList{FormatNumberedText(LoadText(30292), {path})}; };

    // The card with the program's own bound.
    {
        TfmMedCard f(CurrentCardPatient(), base.path(), QDate(2026, 3, 4));
        f.show();
        f.ntedAddress->setText(QStringLiteral("Street A"));
        const QByteArray before = ReadAll(card);
        TLockHolder other(QFile::encodeName(card));
        ASSERT_TRUE(other.Holding());
        f.albnOk->click();
        EXPECT_EQ(boxes.Texts(), busy(card));
        EXPECT_EQ(shapes, (std::vector<int>{int(Qt::WaitCursor), -1}));
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.ModalResult, 0);
        EXPECT_TRUE(f.albnOk->isEnabled());
        EXPECT_EQ(f.ntedAddress->text(), "Street A");
        EXPECT_EQ(ReadAll(card), before);
        other.Release();
        boxes.Clear();
        f.ModalResult = mrOk;
        f.albnOkClick();
        EXPECT_TRUE(boxes.Texts().isEmpty());
        EXPECT_EQ(LoadPatientCard(card).Card[size_t(CardEntryIndex("ntedAddress"))].Text, "Street A");
    }
    TSaveLockWait shortWait(std::chrono::milliseconds(100));
    // The protocol.
    {
        boxes.Clear();
        TfmReport f;
        f.ProtocolPath = protocol;
        f.LoadProtocolXml(protocol);
        f.show();
        f.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("from A"));
        f.albnSave->setEnabled(true);
        const QByteArray before = ReadAll(protocol);
        TLockHolder other(QFile::encodeName(protocol));
        ASSERT_TRUE(other.Holding());
        f.albnSave->click();
        EXPECT_EQ(boxes.Texts(), busy(protocol));
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.albnSave->isEnabled());
        EXPECT_EQ(f.FieldText(QStringLiteral("stZAKL")), "from A");
        EXPECT_EQ(ReadAll(protocol), before);
        other.Release();
        boxes.Clear();
        f.albnSave->click();
        EXPECT_TRUE(boxes.Texts().isEmpty());
        EXPECT_EQ(ProtocolField(protocol, "stZAKL"), "from A");
        f.albnSave->setEnabled(false);
    }
    // The measurement (INFORMATION's SAVE).
    {
        boxes.Clear();
        TfmInformatia &f = InformationOn(w, First);
        Type(f, QStringLiteral("seen by A"));
        const QByteArray before = ReadAll(First);
        TLockHolder other(QFile::encodeName(First));
        ASSERT_TRUE(other.Holding());
        f.albnOk->click();
        EXPECT_EQ(boxes.Texts(), busy(First));
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.albnOk->isEnabled());
        EXPECT_EQ(f.ntmemComment->toPlainText(), "seen by A");
        EXPECT_EQ(ReadAll(First), before);
        other.Release();
        boxes.Clear();
        f.albnOk->click();
        EXPECT_TRUE(boxes.Texts().isEmpty());
        EXPECT_EQ(CommentOf(First), "seen by A");
    }
    // EDITING (the patient dialog's SAVE): nothing changes, and the dialog opens again with the user's
    // entries; its SAVE once the lock is free makes the change.
    {
        boxes.Clear();
        shapes.clear();
        const QByteArray before = ReadAll(First);
        TLockHolder other(QFile::encodeName(First));
        ASSERT_TRUE(other.Holding());
        QString shownAgain;
        bool saveEnabled = false;
        QByteArray whileAsked;
        WhenModalShown([&](QWidget *) {
            fmPatientData->aledCode->setText(QStringLiteral("9033"));
            fmPatientData->albnOk->click();
            WhenModalShown([&](QWidget *) {
                shownAgain = fmPatientData->aledCode->text();
                saveEnabled = fmPatientData->albnOk->isEnabled();
                whileAsked = ReadAll(First);
                other.Release();
                fmPatientData->albnOk->click();
                if (fmPatientData && fmPatientData->isVisible())
                    fmPatientData->albnCancel->click();
            });
        });
        w->Button(Command::PatientEdit)->click();
        EXPECT_EQ(boxes.Texts(), busy(First));
        // The wait for the lock is part of EDITING's long work: the work's wait cursor stays after it.
        EXPECT_EQ(shapes, (std::vector<int>{int(Qt::WaitCursor), int(Qt::WaitCursor)}));
        EXPECT_EQ(shownAgain, QStringLiteral("9033"));
        EXPECT_TRUE(saveEnabled);
        EXPECT_EQ(whileAsked, before) << "nothing changed while the dialog asked again";
        EXPECT_EQ(PatientCodeInFile(First), QStringLiteral("9033"));
        EXPECT_TRUE(QFile::exists(base.filePath("9033.crd")));
        EXPECT_FALSE(QFile::exists(card));
    }
    SetLockWaitNotice(nullptr);
}

// Both programs have the protocol of one patient open; the other program saves first.
TEST_F(TwoPrograms, AProtocolSavedByTheOtherProgramIsNotReplacedUnasked)
{
    const QString path = base.filePath("9013.xml");
    TProtocolDocument doc;
    doc.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("start");
    WriteProtocolFile(path, WriteProtocolXml(doc));
    for (int answer : {2, 1}) {
        SCOPED_TRACE(answer);
        WriteProtocolFile(path, WriteProtocolXml(doc));
        TfmReport mine;
        mine.ProtocolPath = path;
        mine.LoadProtocolXml(path);
        TProtocolDocument theirs = doc;
        theirs.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("from B");
        WriteProtocolFile(path, WriteProtocolXml(theirs));

        mine.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("from A"));
        boxes.Clear();
        boxes.Answer({answer});
        mine.albnSaveClick();
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30290), {path})});
        const QString inFile = answer == 1 ? "from A" : "from B";
        TfmReport reread;
        reread.LoadProtocolXml(path);
        EXPECT_EQ(reread.FieldText(QStringLiteral("stZAKL")), inFile);
        EXPECT_EQ(mine.FieldText(QStringLiteral("stZAKL")), inFile) << "the window shows what the file holds";
        EXPECT_FALSE(mine.albnSave->isEnabled());

        // One program alone: the next save writes at once.
        mine.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("again"));
        boxes.Clear();
        mine.albnSaveClick();
        EXPECT_TRUE(boxes.Texts().isEmpty());
        reread.LoadProtocolXml(path);
        EXPECT_EQ(reread.FieldText(QStringLiteral("stZAKL")), "again");
    }
}

// Both programs change the patient with EDITING. This program's dialog opens on the patient as the files
// hold it now; a change the other program makes while the dialog is open is never written over: nothing is
// changed here, the user is told, and the bands show the files as they are.
TEST_F(TwoPrograms, EditingNeverChangesOverTheOtherProgramsEditing)
{
    // The other program changed 9003 to 9013 before EDITING here: 9013 becomes 9033, card and all.
    TfmMain *w = OpenPatient9003();
    OtherProgramChangesTheCode();
    WhenModalShown([](QWidget *) {
        EXPECT_EQ(fmPatientData->aledCode->text(), QStringLiteral("9013")) << "the dialog shows the files' code";
        fmPatientData->aledCode->setText(QStringLiteral("9033"));
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientEdit)->click();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(CodeOf(First), "9033");
    EXPECT_EQ(CodeOf(Second), "9033");
    EXPECT_TRUE(QFile::exists(base.filePath("9033.crd")));
    EXPECT_FALSE(QFile::exists(base.filePath("9013.crd")));
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9033");

    // The other program changes 9033 to 9023 while the dialog here is open on 9033.
    WhenModalShown([&](QWidget *) {
        EXPECT_EQ(fmPatientData->aledCode->text(), QStringLiteral("9033"));
        OtherProgramChangesTheCode(QStringLiteral("9033"), QStringLiteral("9023"));
        fmPatientData->aledCode->setText(QStringLiteral("9043"));
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientEdit)->click();
    ASSERT_EQ(boxes.Texts().size(), 1);
    const QString told = boxes.Texts()[0];
    EXPECT_TRUE(told == LoadText(30240) + '\n' + FormatNumberedText(LoadText(30291), {First}) ||
                told == LoadText(30240) + '\n' + FormatNumberedText(LoadText(30291), {Second}))
        << told.toStdString();
    EXPECT_EQ(CodeOf(First), "9023") << "the other program's change stands";
    EXPECT_EQ(CodeOf(Second), "9023");
    EXPECT_TRUE(QFile::exists(base.filePath("9023.crd")));
    EXPECT_FALSE(QFile::exists(base.filePath("9043.crd")));
    for (const TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), "9023") << p->FilePath.toStdString();
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9023");
    EXPECT_EQ(w->Panels->PatientCount, 1);
}

// The page showed a logo; the other program saved the protocol without one. Keeping the other program's
// version shows it as it is, without the logo, and the next save writes none.
TEST_F(TwoPrograms, KeepingTheOtherProgramsProtocolShowsItsLogoOrNone)
{
    const QString path = base.filePath("9013.xml");
    QImage picture(40, 30, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    TProtocolDocument withLogo;
    withLogo.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("start");
    withLogo.LogoJpeg = EncodeJpeg(picture);
    WriteProtocolFile(path, WriteProtocolXml(withLogo));
    TfmReport mine;
    mine.ProtocolPath = path;
    mine.LoadProtocolXml(path);
    ASSERT_FALSE(mine.LogoJpeg.isEmpty());
    TProtocolDocument theirs = withLogo;
    theirs.LogoJpeg.clear();
    theirs.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("from B");
    WriteProtocolFile(path, WriteProtocolXml(theirs));

    mine.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("from A"));
    boxes.Answer({2});
    mine.albnSaveClick();
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30290), {path})});
    EXPECT_TRUE(mine.LogoJpeg.isEmpty());
    EXPECT_TRUE(mine.imLogo->pixmap().isNull());
    mine.SetFieldText(QStringLiteral("stZAKL"), QStringLiteral("again"));
    mine.albnSaveClick();
    EXPECT_FALSE(ReadProtocolFile(path).contains("<LOGO>"));
}

// A second view of a band (another colour scale, Ctrl and the button) follows the band's file as the band
// does: after the other program's EDITING, the patient is still one patient.
TEST_F(TwoPrograms, AViewOfABandFollowsItsFile)
{
    TfmMain *w = OpenPatient9003();
    TIzmerPanel *first = PanelOf(w, First);
    PanelCtrlHeld = [] { return true; };
    first->ColorButtonClick();
    PanelCtrlHeld = [] { return false; };
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    OtherProgramChangesTheCode();
    first->PanelClick();
    for (const TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), "9013") << p->FilePath.toStdString() << (p->DerivedView ? " (view)" : "");
    EXPECT_EQ(w->Panels->PatientCount, 1);
    EXPECT_EQ(w->lSelectedPaientCode->text(), "9013");
}
