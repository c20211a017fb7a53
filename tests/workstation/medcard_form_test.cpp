// The medical card window: loading a card or the defaults of a new one, SAVE with its date checks and
// write failures, CANCEL's question, the fields that follow their check boxes, the indicators, the typing
// limits; and the main window's PATIENT'S CARD command.
#include "tests/common/scriptedmessages.h"
#include "tests/common/typedtexts.h"
#include "tests/platform/testfiles.h"
#include "tests/workstation/card_print.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fulldisk.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/Ufmpatientdata.h"
#include "settings/commandbutton.h"
#include "workstation/patientcard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {
// Builds a string from UTF-8 bytes, for the names and texts outside Latin-1.
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }

// A fixed day handed to the window as its current date, so that a new card's registration date can
// be foretold: 5, 3, 2024.
const QDate Today(2024, 3, 5);

// Gives each test its own program folder, patients base and message script, and swaps the global
// ProgramSettings for one that lives in the temporary folder. Cards are looked for in base, which
// is also the PatientsBase of the settings.
class MedCardForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = ProgramSettings;
        // The settings object belongs to the fixture until TearDown. Its path lies in the
        // temporary folder, which keeps a test's settings away from those of an installed program.
        ProgramSettings = new CProgramSettings(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
        ProgramSettings->LoadFromIni(true);
        ProgramSettings->PatientsBase = base.path();
    }
    void TearDown() override
    {
        // The test's object is deleted before the pointer goes back, since after that nothing
        // would hold it any more.
        delete ProgramSettings;
        ProgramSettings = previous;
    }
    // Returns the window without showing it. Tests that depend on focus, on visible fields or on
    // the tracking of changes must call show() themselves.
    std::unique_ptr<TfmMedCard> Open(const TCardPatient &p = Patient())
    {
        return std::make_unique<TfmMedCard>(p, base.path(), Today);
    }
    // The values are name, code, and the day, month and year of birth: 7.9.1980. The code 12.1
    // belongs to the card 12.crd, so the part after the dot does not enter the file name.
    static TCardPatient Patient() { return {Cn("张三"), QStringLiteral("12.1"), 7, 9, 1980}; }
    QString CardFile() const { return base.filePath(QStringLiteral("12.crd")); }
    // A card on disk with the given values changed from the defaults.
    void WriteCard(const std::function<void(TPatientCard &)> &change = {})
    {
        // Both dates are filled with valid ones, 1.2.1970 and 3.4.2020, so that SAVE passes its
        // date checks unless a test spoils them.
        TPatientCard card = DefaultPatientCard();
        card[size_t(CardEntryIndex("aledBirthDateDay"))].Text = QStringLiteral("1");
        card[size_t(CardEntryIndex("aledBirthDateMonth"))].Text = QStringLiteral("2");
        card[size_t(CardEntryIndex("aledBirthDateYear"))].Text = QStringLiteral("1970");
        card[size_t(CardEntryIndex("aledRegistrationDateDay"))].Text = QStringLiteral("3");
        card[size_t(CardEntryIndex("aledRegistrationDateMonth"))].Text = QStringLiteral("4");
        card[size_t(CardEntryIndex("aledRegistrationDateYear"))].Text = QStringLiteral("2020");
        // Runs last, so a test can override the dates as well. The default argument is an empty
        // function, which must not be called.
        if (change)
            change(card);
        SavePatientCard(CardFile(), card);
    }

    // Answers the program's message boxes in place of a user and keeps their texts. A test that
    // expects silence checks that the list is empty.
    ScriptedMessages boxes;
    QTemporaryDir program, base;
    // The global settings as they were before the test, put back in TearDown.
    CProgramSettings *previous = nullptr;
};
} // namespace

// Follows one new card from opening over a refused and a confirmed CANCEL to SAVE, all in the same
// window object.
TEST_F(MedCardForm, NewCardTakesTodayAndTheRecordAndAsksOnCancel)
{
    auto f = Open();
    EXPECT_EQ(f->width(), 557);
    EXPECT_EQ(f->height(), 443);
    EXPECT_EQ(f->HelpContext, 1003);
    EXPECT_EQ(f->CardPath, CardFile());
    EXPECT_FALSE(f->CardExisted);
    EXPECT_EQ(f->ntedSurname->text(), Cn("张三"));
    EXPECT_TRUE(f->ntedName->text().isEmpty());
    // Registration date first, then the birth date. The first comes from the day given to the
    // window, the second from the patient's record.
    const QStringList dates = {f->aledRegistrationDateDay->text(), f->aledRegistrationDateMonth->text(),
                               f->aledRegistrationDateYear->text(), f->aledBirthDateDay->text(),
                               f->aledBirthDateMonth->text(), f->aledBirthDateYear->text()};
    EXPECT_EQ(dates, QStringList({"5", "3", "2024", "7", "9", "1980"}));
    // A new card can be saved at once, unlike an existing one, whose SAVE stays off until
    // something changes.
    EXPECT_TRUE(f->albnOk->isEnabled());
    // Pages: personal data, menses, palpation; the histology tab hidden.
    EXPECT_EQ(f->RzPageControl1->currentWidget(), f->rztshPassport);
    EXPECT_EQ(f->RzPageControl3->currentWidget(), f->rztshMenstr);
    EXPECT_EQ(f->RzPageControl2->currentWidget(), f->rztshIssledovPalppaziya);
    EXPECT_FALSE(f->RzPageControl2->isTabVisible(f->RzPageControl2->indexOf(f->rztshGistologiya)));
    // count() includes hidden tabs, so the five pages cover the histology page too.
    EXPECT_EQ(f->RzPageControl2->count(), 5);

    // A new card always asks: the second answer keeps it open, dark and opaque; the first closes unsaved.
    boxes.Answer({2, 1});
    f->albnCancel->click();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(1272)});
    // A ModalResult of 0 means that the window has not been closed.
    EXPECT_EQ(f->ModalResult, 0);
    EXPECT_EQ(f->windowOpacity(), 1.0);
    EXPECT_EQ(f->palette().color(QPalette::Window), QColor(Qt::black));
    f->albnCancel->click();
    EXPECT_EQ(f->ModalResult, mrCancel);
    EXPECT_FALSE(QFileInfo::exists(CardFile()));

    // SAVE writes the new card as shown.
    f->albnOk->click();
    // The window object outlives the confirmed CANCEL, so SAVE still works on it and replaces
    // mrCancel with mrOk.
    EXPECT_EQ(f->ModalResult, mrOk);
    TPatientCard shown = f->Card();
    const size_t degree = size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"));
    // A new card holds -1 for "no degree", but the file has no such value. The expected card is
    // therefore adjusted before it is compared as a whole with the one read back.
    EXPECT_EQ(shown[degree].Degree, -1) << "no degree chosen on a new card";
    shown[degree].Degree = 0; // stored as 0, read back as degree I
    EXPECT_EQ(LoadPatientCard(CardFile()).Card, shown);
    EXPECT_EQ(shown[0].Text, Cn("张三"));
    // Still the two questions of CANCEL, so SAVE showed no box.
    EXPECT_EQ(boxes.Texts().size(), 2);
}

// The opacity changes just for the time of the question, so it can be caught only from inside the
// message call.
TEST_F(MedCardForm, TranslucentOnlyWhileTheQuestionIsUp)
{
    auto f = Open();
    double during = 0;
    boxes.Clear();
    // Takes the place of the fixture's script for this test. It reads the opacity while CANCEL
    // waits for its answer, then returns 2, the answer that keeps the window open.
    SetMessageSink([&](MessageKind, const QString &) {
        during = f->windowOpacity();
        return 2;
    });
    f->albnCancel->click();
    // The window is set to 200 of 255 levels, about 0.78; the tolerance allows for rounding to
    // such levels.
    EXPECT_NEAR(during, 200 / 255.0, 0.01);
    EXPECT_EQ(f->windowOpacity(), 1.0);
}

// A day of 0 in the record is shown as it is and not replaced by a blank or a valid day. SAVE then
// stops with the message for a wrong birth day, and no file appears.
TEST_F(MedCardForm, BirthDayZeroFromTheRecordShowsZeroAndCannotBeSaved)
{
    auto f = Open({Cn("李"), QStringLiteral("12"), 0, 9, 1980});
    EXPECT_EQ(f->aledBirthDateDay->text(), QStringLiteral("0"));
    f->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(505)});
    EXPECT_EQ(f->ModalResult, 0);
    EXPECT_FALSE(QFileInfo::exists(CardFile()));
}

TEST_F(MedCardForm, ExistingCardClosesWithoutAQuestionUntilAChange)
{
    // Entry 0 is the surname. The card gets another name than the record to show which of the two
    // wins.
    WriteCard([](TPatientCard &c) { c[0].Text = QStringLiteral("From the card"); });
    // The raw bytes are kept to show at the end that neither a click nor CANCEL rewrote the file.
    const QByteArray before = ReadAll(CardFile());
    auto f = Open();
    EXPECT_TRUE(f->CardExisted);
    EXPECT_EQ(f->ntedSurname->text(), QStringLiteral("From the card")) << "the card's name, not the record's";
    EXPECT_EQ(f->aledBirthDateYear->text(), QStringLiteral("1970"));
    EXPECT_FALSE(f->albnOk->isEnabled());
    f->albnCancel->click();
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_EQ(f->ModalResult, mrCancel);

    // Changes count from the first showing on.
    f->show();
    // One click on a check box is enough to turn SAVE on and to make CANCEL ask.
    f->CheckBox("alchbxComplaintPain")->click();
    EXPECT_TRUE(f->albnOk->isEnabled());
    // The first CANCEL gets 2 and stays, the second gets 1 and closes.
    boxes.Answer({2, 1});
    f->albnCancel->click();
    EXPECT_EQ(f->ModalResult, 0);
    EXPECT_TRUE(f->isVisible());
    f->albnCancel->click();
    EXPECT_EQ(f->ModalResult, mrCancel);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(1272), LoadText(1272)}));
    EXPECT_EQ(ReadAll(CardFile()), before);
}

// Each case changes one field of an otherwise valid new card and expects either a saved file or
// one message, with the window still open and the focus on the wrong field.
TEST_F(MedCardForm, DateChecksShowTheFirstFailureAndWriteNothing)
{
    // Taken from the system's clock because the upper limit of the birth year moves with it. The
    // window below gets the same date instead of the fixed Today.
    const int year = QDate::currentDate().year();
    struct Case {
        const char *Field;
        QString Value;
        int Text; // 0: passes
    };
    // The untouched fields hold 7.9.1980, so day 31 is within range but fails for September, while
    // 30 passes. The year is checked by itself: 7 September of the current year is accepted even
    // when that day is still to come.
    const Case cases[] = {
        {"aledBirthDateDay", "", 505},
        {"aledBirthDateDay", "32", 505},
        {"aledBirthDateDay", "30", 0},
        {"aledBirthDateDay", "31", 1124}, // 31 September
        {"aledBirthDateMonth", "0", 506},
        {"aledBirthDateMonth", "12", 0},
        {"aledBirthDateYear", "1899", 507},
        {"aledBirthDateYear", QString::number(year + 1), 507},
        {"aledBirthDateYear", "1900", 0},
        {"aledBirthDateYear", QString::number(year), 0},
        {"aledRegistrationDateDay", "0", 1273},
        {"aledRegistrationDateMonth", "13", 1274},
        {"aledRegistrationDateYear", "1899", 1275},
    };
    for (const Case &c : cases) {
        // Without this a card saved by a passing case would be loaded by the next one, whose
        // values would then no longer come from the record.
        QFile::remove(CardFile());
        boxes.Clear();
        auto f = std::make_unique<TfmMedCard>(Patient(), base.path(), QDate::currentDate());
        f->show();
        // Starts on another page, so that the later check proves that a failure brings the
        // personal data page back.
        f->RzPageControl1->setCurrentWidget(f->rztshZabolevan);
        TALEdit *field = f->Edit(c.Field);
        field->setText(c.Value);
        f->albnOk->click();
        if (c.Text == 0) {
            EXPECT_TRUE(boxes.Texts().isEmpty()) << c.Field << " " << c.Value.toStdString();
            EXPECT_TRUE(QFileInfo::exists(CardFile()));
            continue;
        }
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(c.Text)}) << c.Field << " " << c.Value.toStdString();
        EXPECT_EQ(f->ModalResult, 0);
        EXPECT_EQ(f->RzPageControl1->currentWidget(), f->rztshPassport);
        // The focus must be on the field that failed, so that the user can correct it at once.
        EXPECT_EQ(f->focusWidget(), field) << c.Field;
        EXPECT_FALSE(QFileInfo::exists(CardFile()));
    }

    // A registration month of 13 is reported only after the birth date passed; 31 February does not.
    QFile::remove(CardFile());
    boxes.Clear();
    auto f = Open();
    // Two errors at once: the checks stop at the first, and the birth date comes before the
    // registration date. The text "x" counts as a wrong year.
    f->aledRegistrationDateMonth->setText(QStringLiteral("13"));
    f->aledBirthDateYear->setText(QStringLiteral("x"));
    f->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(507)});
    f->aledBirthDateYear->setText(QStringLiteral("1980"));
    // Now 31.2.1980: each part is in range, the whole is not, and the wrong registration month is
    // still not reported.
    f->aledBirthDateDay->setText(QStringLiteral("31"));
    f->aledBirthDateMonth->setText(QStringLiteral("2"));
    f->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(507), LoadText(1124)})) << "the birth date first";
    // With the birth date right, the registration month is reached at last. The list of texts
    // grows by one entry per SAVE.
    f->aledBirthDateDay->setText(QStringLiteral("28"));
    f->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(507), LoadText(1124), LoadText(1274)}));
    EXPECT_EQ(f->ModalResult, 0);
    f->aledRegistrationDateMonth->setText(QStringLiteral("12"));
    f->albnOk->click();
    EXPECT_EQ(f->ModalResult, mrOk);
    // Reads the file to show that the corrected values were saved and not those of an earlier
    // attempt.
    EXPECT_EQ(LoadPatientCard(CardFile()).Card[size_t(CardEntryIndex("aledBirthDateMonth"))].Text, QStringLiteral("2"));
}

// Every date of the card is refused when the calendar lacks it, as the patient data dialog refuses a birth
// date: the card's message, the focus on the day, nothing written. A stored card with such a date opens
// with it as it is.
TEST_F(MedCardForm, DatesTheCalendarLacksAreRefusedAtTheirDay)
{
    // Each refused date has parts that are in range by themselves, so only the calendar can reject
    // it. A birth date gets its own message, 1124, while a registration date gets 1273, the one
    // also used for a day out of range. 29 February passes in 2024, a leap year, and fails in
    // 2023.
    const struct {
        bool Registration;
        const char *Date; // day.month.year
        int Text;         // 0: taken
    } cases[] = {
        {false, "31.2.1970", 1124}, {false, "29.2.2023", 1124}, {false, "31.4.1980", 1124},
        {false, "29.2.2024", 0},    {false, "30.4.1980", 0},    {true, "31.4.2023", 1273},
        {true, "29.2.2023", 1273},  {true, "31.2.2024", 1273},  {true, "29.2.2024", 0},
        {true, "30.4.2023", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Registration ? "registration " : "birth ") + c.Date);
        QFile::remove(CardFile());
        boxes.Clear();
        auto f = Open();
        f->show();
        f->RzPageControl1->setCurrentWidget(f->rztshZabolevan);
        const QStringList parts = QString::fromLatin1(c.Date).split(QLatin1Char('.'));
        // Also the field that must have the focus after a refusal, even though the month or the
        // year may be the wrong part.
        TALEdit *day = c.Registration ? f->aledRegistrationDateDay : f->aledBirthDateDay;
        day->setText(parts[0]);
        (c.Registration ? f->aledRegistrationDateMonth : f->aledBirthDateMonth)->setText(parts[1]);
        (c.Registration ? f->aledRegistrationDateYear : f->aledBirthDateYear)->setText(parts[2]);
        f->albnOk->click();
        if (c.Text == 0) {
            EXPECT_TRUE(boxes.Texts().isEmpty());
            EXPECT_EQ(f->ModalResult, mrOk);
            EXPECT_TRUE(QFileInfo::exists(CardFile()));
            continue;
        }
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(c.Text)});
        EXPECT_EQ(f->ModalResult, 0);
        EXPECT_EQ(f->RzPageControl1->currentWidget(), f->rztshPassport);
        EXPECT_EQ(f->focusWidget(), day);
        EXPECT_FALSE(QFileInfo::exists(CardFile()));
    }

    // A card stored with 31.02.1970 and 31.04.2023 opens with them, and closes unchanged without a word.
    WriteCard([](TPatientCard &card) {
        // SavePatientCard does not check dates, which makes it possible to put such a card on disk
        // here.
        card[size_t(CardEntryIndex("aledBirthDateDay"))].Text = QStringLiteral("31");
        card[size_t(CardEntryIndex("aledBirthDateMonth"))].Text = QStringLiteral("2");
        card[size_t(CardEntryIndex("aledBirthDateYear"))].Text = QStringLiteral("1970");
        card[size_t(CardEntryIndex("aledRegistrationDateDay"))].Text = QStringLiteral("31");
        card[size_t(CardEntryIndex("aledRegistrationDateMonth"))].Text = QStringLiteral("4");
        card[size_t(CardEntryIndex("aledRegistrationDateYear"))].Text = QStringLiteral("2023");
    });
    const QByteArray stored = ReadAll(CardFile());
    boxes.Clear();
    auto f = Open();
    f->show();
    EXPECT_EQ(f->aledBirthDateDay->text(), QStringLiteral("31"));
    EXPECT_EQ(f->aledBirthDateMonth->text(), QStringLiteral("2"));
    EXPECT_EQ(f->aledRegistrationDateDay->text(), QStringLiteral("31"));
    EXPECT_EQ(f->aledRegistrationDateMonth->text(), QStringLiteral("4"));
    // Loading the odd dates must not count as a change: CANCEL closes without a question and the
    // bytes stay the same.
    f->albnCancel->click();
    EXPECT_EQ(f->ModalResult, mrCancel);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_EQ(ReadAll(CardFile()), stored);
}

// Clicks through the check boxes that open fields or light indicators, then saves and reopens to
// see that the same state is rebuilt from the file.
TEST_F(MedCardForm, FieldsFollowTheirCheckBoxesAndIndicatorsLight)
{
    WriteCard([](TPatientCard &c) {
        c[size_t(CardEntryIndex("alchbxComplaintOther"))].Checked = true;
        c[size_t(CardEntryIndex("ntmemComplaintOther"))].Text = QStringLiteral("kept text");
    });
    auto f = Open();
    f->show();
    TTntMemo *other = f->Memo("ntmemComplaintOther");
    EXPECT_FALSE(other->isReadOnly());
    // Unchecking locks the memo but keeps its text, so a box cleared by mistake does not lose what
    // was written.
    f->CheckBox("alchbxComplaintOther")->click();
    EXPECT_TRUE(other->isReadOnly());
    EXPECT_EQ(other->toPlainText(), QStringLiteral("kept text"));
    // The comments are always editable; the pregnancy term follows pregnancy.
    EXPECT_FALSE(f->Memo("ntmemPassportComment")->isReadOnly());
    EXPECT_FALSE(f->Memo("ntmemIssledovPalppaciyaComment")->isReadOnly());
    // The term starts locked because the default card does not have pregnancy checked.
    EXPECT_TRUE(f->aledComplaintPregnancyPeriod->isReadOnly());
    f->CheckBox("alchbxComplaintPregnancy")->click();
    EXPECT_FALSE(f->aledComplaintPregnancyPeriod->isReadOnly());

    // Indicators: adiposity alone lights YES; the contraceptives alone keep NORM.
    EXPECT_FALSE(f->IndicatorLit("aledAnamnezSomatichDa"));
    // The Tag of the "no" field runs opposite to the "yes" indicator: 1 while "yes" is dark, 0
    // once it is lit.
    EXPECT_EQ(f->Edit("aledAnamnezSomatichNet")->Tag, 1);
    f->CheckBox("alchbxAnamnezSomatichOzhiren")->click();
    EXPECT_TRUE(f->IndicatorLit("aledAnamnezSomatichDa"));
    EXPECT_EQ(f->Edit("aledAnamnezSomatichNet")->Tag, 0);
    // This box opens the memo for the name of the preparation but leaves the deviation indicator
    // dark; postmenopause, clicked next, lights it.
    f->CheckBox("alchbxAnamnezAnamnezMenstrGormonKontrazeptiv")->click();
    EXPECT_FALSE(f->IndicatorLit("aledMenstrOtklon"));
    EXPECT_FALSE(f->Memo("ntmemAnamnezMenstrNazvGormKontr")->isReadOnly());
    f->CheckBox("alchbxAnamnezMenstrPostmenopauza")->click();
    EXPECT_TRUE(f->IndicatorLit("aledMenstrOtklon"));
    // Histology and biopsy have separate indicators, so a finding in one must not light the other.
    f->CheckBox("alchbxGistologiyaDiagnozAdenoz")->click();
    EXPECT_TRUE(f->IndicatorLit("aledIssledovGistologiyaIzmenDa"));
    EXPECT_FALSE(f->IndicatorLit("aledIssledovBiopsiyaIzmenDa"));

    // Dysplasia: its degrees are enabled only with it.
    for (QAbstractButton *r : {f->alrbnBiopsiyaDiagnozDisplaziya1, f->alrbnBiopsiyaDiagnozDisplaziya2,
                               f->alrbnBiopsiyaDiagnozDisplaziya3})
        EXPECT_FALSE(r->isEnabled());
    EXPECT_TRUE(f->alrbnBiopsiyaDiagnozDisplaziya1->isChecked()) << "a missing degree checks I";
    // The degree buttons have to be enabled first: a click on a disabled button does nothing, and
    // degree III would not be chosen.
    f->CheckBox("alchbxBiopsiyaDiagnozDisplaziya")->click();
    EXPECT_TRUE(f->alrbnBiopsiyaDiagnozDisplaziya3->isEnabled());
    f->alrbnBiopsiyaDiagnozDisplaziya3->click();

    // The unchecked "other" is saved as 0 with its text; on reopening its memo is read-only.
    f->albnOk->click();
    EXPECT_EQ(f->ModalResult, mrOk);
    const TPatientCard saved = LoadPatientCard(CardFile()).Card;
    EXPECT_FALSE(saved[size_t(CardEntryIndex("alchbxComplaintOther"))].Checked);
    EXPECT_EQ(saved[size_t(CardEntryIndex("ntmemComplaintOther"))].Text, QStringLiteral("kept text"));
    EXPECT_EQ(saved[size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"))].Degree, 2);
    // A second window built from the file must work out locks, degree and indicators by itself, as
    // nobody clicks in it.
    auto again = Open();
    EXPECT_TRUE(again->Memo("ntmemComplaintOther")->isReadOnly());
    EXPECT_TRUE(again->alrbnBiopsiyaDiagnozDisplaziya3->isChecked());
    EXPECT_TRUE(again->IndicatorLit("aledAnamnezSomatichDa"));
}

// Switching pages of the main tabs or of the history tabs leaves the card unchanged. Switching to
// another examination page turns SAVE on, although no value was edited.
TEST_F(MedCardForm, OnlyExaminationSwitchesCountAsAChange)
{
    WriteCard();
    auto f = Open();
    f->show();
    f->RzPageControl1->setCurrentWidget(f->rztshIssledovaniya);
    f->RzPageControl1->setCurrentWidget(f->rztshAnamnez);
    f->RzPageControl3->setCurrentWidget(f->rztshSomatich);
    EXPECT_FALSE(f->albnOk->isEnabled());
    f->RzPageControl2->setCurrentWidget(f->rztshUZI);
    EXPECT_TRUE(f->albnOk->isEnabled());
}

// The limits apply to typing and not to loading, so that a card with longer values is not cut just
// by being opened and saved.
TEST_F(MedCardForm, TypingLimitsLeaveLoadedValuesWhole)
{
    // Longer than the 64 characters that a memo accepts from the keyboard; the address and the
    // year below are over their limits too.
    const QString longMemo(100, u'm');
    WriteCard([&](TPatientCard &c) {
        c[size_t(CardEntryIndex("ntmemPassportComment"))].Text = longMemo;
        c[size_t(CardEntryIndex("ntedAddress"))].Text = QString(300, u'a');
        c[size_t(CardEntryIndex("aledBirthDateYear"))].Text = QStringLiteral("19800");
    });
    const QByteArray before = ReadAll(CardFile());
    auto f = Open();
    f->show();
    EXPECT_EQ(f->Memo("ntmemPassportComment")->toPlainText(), longMemo);
    EXPECT_EQ(f->ntedAddress->text().size(), 300);
    EXPECT_EQ(f->aledBirthDateYear->text(), QStringLiteral("19800"));

    // Untouched, the long values go back byte for byte (the year fails the check, so write directly).
    SavePatientCard(CardFile(), f->Card());
    EXPECT_EQ(ReadAll(CardFile()), before);

    // Typing stops at 49 characters in an edit, 64 in a memo (a line break counts two), 2 digits in a day.
    f->ntedName->setFocus();
    // Fifty keys are sent and the last one is refused.
    QTest::keyClicks(f->ntedName, QString(50, u'n'));
    EXPECT_EQ(f->ntedName->text(), QString(49, u'n'));
    QTest::keyClicks(f->ntedAddress, QStringLiteral("b"));
    EXPECT_EQ(f->ntedAddress->text().size(), 300) << "no character added to a loaded long value";
    // Deleting must work above the limit as well, or a long value could not be shortened: 300
    // becomes 299, still far over 49.
    QTest::keyClick(f->ntedAddress, Qt::Key_Backspace);
    EXPECT_EQ(f->ntedAddress->text().size(), 299);
    TTntMemo *memo = f->Memo("ntmemUZIComment");
    memo->setFocus();
    // 60 characters plus a line break counted as 2 make 62, so two of the three "y" fit and the
    // third is refused. toPlainText() gives the break back as one character.
    QTest::keyClicks(memo, QString(60, u'x'));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("yyy"));
    EXPECT_EQ(memo->toPlainText(), QString(60, u'x') + QStringLiteral("\nyy"));
    f->aledBirthDateDay->clear();
    // The letters are refused, 1 and 2 are taken, and 3 would be a third digit.
    QTest::keyClicks(f->aledBirthDateDay, QStringLiteral("a1b23"));
    EXPECT_EQ(f->aledBirthDateDay->text(), QStringLiteral("12"));
    // A full field still accepts Backspace.
    QTest::keyClick(f->aledBirthDateDay, Qt::Key_Backspace);
    EXPECT_EQ(f->aledBirthDateDay->text(), QStringLiteral("1"));
}

// Typed or pasted memo and field texts are either refused (with the critical stop) or come back exactly
// after SAVE, the card opened again and the card file read anew, in every text field of the card's open
// page that is open for typing (the others wait for their check boxes). Card
// values are written bare: blanks and tabs at both ends are cut when stored; a line break that was not
// typed would show.
TEST_F(MedCardForm, TypedTextsComeBackAsTypedOrAreRefused)
{
    // Counts the sounds that go with refused input, to be compared with the number the cases
    // foretell.
    CountedBeeps beeps;
    std::vector<TypedTextCase> cases = IniLinesCases();
    const std::vector<TypedTextCase> lineCases = IniLineCases(false);
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const bool pasted : {false, true}) {
            const TypedTextCase &memoCase = cases[i];
            // Each memo case is paired with a line case, and the shorter list starts again when it
            // runs out.
            const TypedTextCase &lineCase = lineCases[i % lineCases.size()];
            SCOPED_TRACE(memoCase.What);
            SCOPED_TRACE(lineCase.What);
            SCOPED_TRACE(pasted ? "pasted" : "key by key");
            beeps.Count = 0;
            int sounds = 0;
            // The card is not removed between rounds, so from the second round on the window loads
            // what the round before saved.
            auto f = Open();
            f->show();
            // Holds entry numbers and not widgets, because the same fields are looked up again in
            // the second window and in the card read from the file. isVisible() is true for fields
            // of the open page alone, which is why the window is shown first.
            std::vector<int> open;
            for (int k = 0; k < CardEntryCount; ++k) {
                const TCardEntry &e = CardEntries[size_t(k)];
                auto *w = f->findChild<QWidget *>(QLatin1String(e.Control));
                if ((e.Kind == TCardKind::Lines || e.Kind == TCardKind::Line) && w->isEnabled() && w->isVisible())
                    open.push_back(k);
            }
            // Without this guard the loops below would pass without checking anything if no field
            // were found.
            ASSERT_GE(open.size(), 2u);
            for (const int k : open) {
                const TCardEntry &e = CardEntries[size_t(k)];
                if (e.Kind == TCardKind::Lines) {
                    // Pasted text and typed text may end up different, so each case carries both
                    // results and its own number of sounds for either way.
                    EXPECT_EQ(EnterText(f->Memo(e.Control), memoCase.Typed, pasted),
                              pasted ? memoCase.Pasted() : memoCase.Kept)
                        << e.Control;
                    sounds += memoCase.Sounds(pasted);
                } else if (e.Kind == TCardKind::Line) {
                    EXPECT_EQ(EnterText(f->findChild<QLineEdit *>(QLatin1String(e.Control)), lineCase.Typed, pasted),
                              pasted ? lineCase.Pasted() : lineCase.Kept)
                        << e.Control;
                    sounds += lineCase.Sounds(pasted);
                }
            }
            // Checked over all the fields together: a refusal without a sound or a sound without a
            // refusal shifts the total.
            EXPECT_EQ(beeps.Count, sounds);
            f->albnOk->click();
            // On failure this prints the boxes that SAVE showed, which name the reason.
            ASSERT_EQ(f->ModalResult, mrOk) << boxes.Texts().join("|").toStdString();
            auto again = Open();
            // The file is read apart from the window, so an error in storing can be told from one
            // in displaying.
            const TCardLoad restarted = LoadPatientCard(CardFile());
            for (const int k : open) {
                const TCardEntry &e = CardEntries[size_t(k)];
                const TypedTextCase &c = e.Kind == TCardKind::Lines ? memoCase : lineCase;
                // The bare form is the text after storing, with the blanks and tabs at both ends
                // gone.
                const QString stored = pasted ? c.PastedBare() : c.KeptBare();
                const QString shown = e.Kind == TCardKind::Lines
                                          ? again->Memo(e.Control)->toPlainText()
                                          : again->findChild<QLineEdit *>(QLatin1String(e.Control))->text();
                EXPECT_EQ(shown, stored) << e.Control;
                EXPECT_EQ(restarted.Card[size_t(k)].Text, stored) << e.Control;
            }
        }
    }
}

// Sends a card with a value in each entry through the window and back, to catch an entry that is
// not loaded, not read back or tied to the wrong control.
TEST_F(MedCardForm, EveryEntryGoesThroughTheWindowUnchanged)
{
    TPatientCard card = DefaultPatientCard();
    for (int i = 0; i < CardEntryCount; ++i) {
        TCardValue &v = card[size_t(i)];
        switch (CardEntries[size_t(i)].Kind) {
        // The texts contain the entry's number, so two entries that changed places would differ.
        // The multi-line ones also hold a semicolon and a closing line break, which the file
        // format must carry through.
        case TCardKind::Flag: v.Checked = i % 2 == 0; break;
        case TCardKind::Digits: v.Text = QString::number(i); break;
        case TCardKind::Line: v.Text = Cn("名 %1").arg(i); break;
        case TCardKind::Lines: v.Text = QStringLiteral("a%1\nb;c\n").arg(i); break;
        case TCardKind::Degree: v.Degree = 1; break;
        }
    }
    SavePatientCard(CardFile(), card);
    const QByteArray before = ReadAll(CardFile());
    auto f = Open();
    // Compared without SAVE, because the numbers put into the date fields need not form valid
    // dates.
    EXPECT_EQ(f->Card(), card);
    SavePatientCard(CardFile(), f->Card());
    EXPECT_EQ(ReadAll(CardFile()), before);
    for (int degree : {-1, 0, 2}) {
        card[size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"))].Degree = degree;
        f->SetCard(card);
        EXPECT_EQ(f->Card()[size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"))].Degree, degree);
    }
}

// A write that breaks off must leave the old card whole on disk and the new text in the window, so
// that the doctor can try again.
TEST_F(MedCardForm, FailedWriteKeepsTheCardAndTheWindow)
{
    WriteCard();
    const QByteArray before = ReadAll(CardFile());
    auto f = Open();
    f->show();
    f->Memo("ntmemPassportComment")->setPlainText(QString(60, u'z'));
    {
        // Caps the size of files the process may write, so SAVE fails with EFBIG. The block ends
        // the limit before the checks go on.
        FileSizeLimit limit(256);
        f->albnOk->click();
    }
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + CardFile() + '\n' + SystemErrorReason(EFBIG)});
    EXPECT_EQ(f->ModalResult, 0);
    EXPECT_EQ(ReadAll(CardFile()), before);
    EXPECT_EQ(f->Memo("ntmemPassportComment")->toPlainText(), QString(60, u'z'));
}

// A failing medium at SAVE, each as a doctor's office meets it: the flush of the card's bytes fails (the new
// version never gets its name), the card is renamed into place but the flush of its folder fails, a full
// disk, a folder on a medium mounted read-only. The box says what is on disk with the system's reason.
// A card not written leaves the card on disk as it was and the entries in the window, which CANCEL asks
// about. A card written whose folder's flush failed is the window's own: nothing unsaved (SAVE off, CANCEL
// closes without a question). Either way the next SAVE, once the disk answers, saves without asking about
// another program's card.
TEST_F(MedCardForm, EachFailingMediumAtSaveIsToldWithWhatIsOnDisk)
{
    // Where the medium fails: while the card's bytes are flushed, while the folder is flushed
    // after the rename, for lack of space, or because writing is not allowed at all.
    enum class Medium { CardFlushFails, FolderFlushFails, Full, ReadOnly };
    // Reason is the system error whose text must appear in the box. Written decides most of the
    // checks below: which message, which file content, whether SAVE stays on and whether CANCEL
    // asks.
    const struct Case {
        const char *What;
        Medium Failing;
        int Reason;
        bool Written; // the card is on disk under its name with the window's entries
    } cases[] = {
        {"the card's own flush fails", Medium::CardFlushFails, EIO, false},
        {"its folder's flush fails", Medium::FolderFlushFails, EIO, true},
        {"a full disk", Medium::Full, ENOSPC, false},
        {"a folder on a read-only medium", Medium::ReadOnly, EROFS, false},
    };
    const size_t comment = size_t(CardEntryIndex("ntmemPassportComment"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        boxes.Clear();
        // Each case gets a fresh file system mounted over the base folder, so filling it or making
        // it read-only does not touch the real disk.
        TFullDisk disk(base.path());
        if (!disk.Mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        // The mount calls need the path as bytes, and this variable keeps them alive for both
        // calls.
        const QByteArray at = QFile::encodeName(base.path());
        // Written after mounting: a card written earlier would be hidden beneath the new file
        // system.
        WriteCard();
        const QByteArray before = ReadAll(CardFile());
        auto f = Open();
        f->show();
        f->Memo("ntmemPassportComment")->setPlainText(QStringLiteral("first"));
        {
            TFileCallHooks hooks;
            if (c.Failing == Medium::CardFlushFails)
                hooks.Fsync = FlushFailsWithEio;
            if (c.Failing == Medium::FolderFlushFails)
                hooks.FsyncFolder = FlushFailsWithEio;
            // Lives to the end of this block, so the flushes fail for the first SAVE but not for
            // the checks and the second SAVE. The full and the read-only disk outlast the block
            // and are put right further down.
            const TInstalledFileCallHooks failing(hooks);
            if (c.Failing == Medium::Full) {
                ASSERT_TRUE(disk.Fill());
            }
            if (c.Failing == Medium::ReadOnly) {
                // Changes the existing mount to read-only; the card on it stays readable, which
                // the comparison with the earlier bytes needs.
                ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
            }
            f->albnOk->click();
        }
        // The two messages differ in what they tell about the disk: one for a card that is stored
        // but whose folder could not be flushed, the other for a card that was not written.
        const QString told = c.Written ? FormatNumberedText(LoadText(30632), {CardFile()}) + '\n' + SystemErrorReason(c.Reason)
                                       : QStringLiteral("Unable to write to ") + CardFile() + '\n' + SystemErrorReason(c.Reason);
        EXPECT_EQ(boxes.Texts(), QStringList{told});
        EXPECT_EQ(f->ModalResult, 0) << "the window stays for the message";
        EXPECT_EQ(f->Memo("ntmemPassportComment")->toPlainText(), QStringLiteral("first"));
        if (c.Written)
            EXPECT_EQ(LoadPatientCard(CardFile()).Card[comment].Text, QStringLiteral("first"));
        else
            EXPECT_EQ(ReadAll(CardFile()), before);
        EXPECT_EQ(f->albnOk->isEnabled(), !c.Written) << "SAVE is on while the window holds unsaved entries";

        // CANCEL asks about unsaved entries only (the second answer keeps the window open).
        boxes.Clear();
        // If the card was written no question comes, and this answer is not used.
        boxes.Answer({2});
        f->albnCancel->click();
        EXPECT_EQ(boxes.Texts(), c.Written ? QStringList() : QStringList{LoadText(1272)});
        EXPECT_EQ(f->ModalResult, c.Written ? mrCancel : 0);

        // The disk answers again.
        if (c.Failing == Medium::Full) {
            ASSERT_TRUE(disk.Free());
        }
        if (c.Failing == Medium::ReadOnly) {
            ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
        }
        boxes.Clear();
        // Clears the mrCancel left by the folder case, so that the mrOk below can come only from
        // the second SAVE.
        f->ModalResult = 0;
        f->Memo("ntmemPassportComment")->setPlainText(QStringLiteral("second"));
        f->albnOk->click();
        // An empty list also shows that the window recognised the file on disk as the one it
        // knows. After the folder case that is the version it wrote itself, not the one it loaded.
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        EXPECT_EQ(f->ModalResult, mrOk);
        EXPECT_EQ(LoadPatientCard(CardFile()).Card[comment].Text, QStringLiteral("second"));
    }
}

TEST_F(MedCardForm, UnreadableCardIsReportedAndNeverReplaced)
{
    // A named pipe stands where the card should be: the path exists but is not a regular file.
    // Opening a pipe plainly for reading waits for a writer, so a loader that did so would hang
    // here.
    ASSERT_EQ(mkfifo(QFile::encodeName(CardFile()).constData(), 0600), 0);
    auto f = Open();
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("File %1 opening error.").arg(CardFile())});
    EXPECT_TRUE(f->ntedName->text().isEmpty());
    boxes.Clear();
    f->show();
    // The name and both dates are filled in by hand, so that SAVE passes its date checks and gets
    // as far as the write.
    f->ntedName->setText(QStringLiteral("x"));
    f->aledBirthDateDay->setText(QStringLiteral("1"));
    f->aledBirthDateMonth->setText(QStringLiteral("1"));
    f->aledBirthDateYear->setText(QStringLiteral("1970"));
    f->aledRegistrationDateDay->setText(QStringLiteral("1"));
    f->aledRegistrationDateMonth->setText(QStringLiteral("1"));
    f->aledRegistrationDateYear->setText(QStringLiteral("2020"));
    f->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + CardFile()});
    // The pipe must still be in place; a write that goes through a rename would have put a regular
    // file there.
    EXPECT_FALSE(QFileInfo(CardFile()).isFile());

    // An empty code names no card.
    boxes.Clear();
    // With no code there is no file name. The window opens with an empty path, and SAVE reports a
    // file called just ".crd" and stays open.
    auto none = Open({QStringLiteral("n"), QString(), 1, 1, 1970});
    EXPECT_TRUE(none->CardPath.isEmpty());
    none->albnOk->click();
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("File %1 recording error.").arg(base.filePath(".crd"))});
    EXPECT_EQ(none->ModalResult, 0);
}

// ---- the main window's command

namespace {
// Adds a main window to the card fixture for the tests that go through the PATIENT'S CARD command.
class MedCardCommand : public MedCardForm {
protected:
    // The main window goes first, because it may still use the settings that the base class
    // deletes.
    void TearDown() override
    {
        CloseTestMainWindow();
        MedCardForm::TearDown();
    }
    // Call it after the patient and card files have been written. The existing norm folder and
    // today's archive date leave the start-up checks nothing to ask about, and the settings are
    // saved before the window is made.
    TfmMain *Main()
    {
        ProgramSettings->NormBase = norm.path();
        ProgramSettings->ArchiveChangeDate = DateToDays(QDate::currentDate());
        ProgramSettings->SaveToIni();
        return NewTestMainWindow();
    }
    // Writes a measurement file named after the patient's stamp into the base, with test layers,
    // so that the main window lists the patient.
    void AddPatient(const TestPatient &p)
    {
        auto data = TestRecord(p);
        FillTestLayers(*data);
        WriteMeasurementFile(base.filePath(MeasurementFileName(p.Stamp)), *data, nullptr, nullptr);
    }
    QTemporaryDir norm;
};
} // namespace

TEST_F(MedCardCommand, OpensTheCardOfTheCurrentPanelOrOfTheNewPatient)
{
    AddPatient({"12", Cn("王芳"), 3, 4, 1971, 1000});
    WriteCard([](TPatientCard &c) { c[size_t(CardEntryIndex("ntedName"))].Text = QStringLiteral("card of 12"); });
    TfmMain *w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("12"));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);

    // Nothing while the main window is busy.
    w->Busy = true;
    bool shown = false;
    // Runs inside a modal loop if one opens, else right after the command.
    QTimer::singleShot(0, [&] {
        // If a window did open in spite of Busy, it has to be closed from here, or the command
        // would not return and the test would hang.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    // Called directly and not through the button, so that the check of Busy itself is tested.
    w->albnMedCardClick();
    // Lets the timer run in the expected case, where no modal loop has done so.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    w->Busy = false;

    QString seen;
    // Must be set up before the click, because the click returns only after the card window has
    // closed.
    WhenModalShown([&](QWidget *) {
        seen = fmMedCard->ntedName->text();
        fmMedCard->albnCancel->click();
    });
    w->Button(Command::MedCard)->click();
    EXPECT_EQ(seen, QStringLiteral("card of 12"));
    // The global pointer is cleared once the window is gone; code that runs later must not expect
    // it to be set.
    EXPECT_EQ(fmMedCard, nullptr);

    // NEW of an unknown patient: no panel, the card of the examination record.
    w->Panels->CloseAll();
    // With no panel open, the command has to take the patient from the record that NEW fills in
    // here. The code 31 belongs to nobody in the base.
    WhenModalShown([](QWidget *) {
        fmPatientData->aledCode->setText("31");
        fmPatientData->ntedFIO->setText(Cn("新人"));
        fmPatientData->aledBirthDate->setText("2");
        fmPatientData->aledBirthMonth->setText("3");
        fmPatientData->aledBirthYear->setText("1990");
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientNew)->click();
    ASSERT_TRUE(w->Panels->PanelList.isEmpty());
    WhenModalShown([&](QWidget *) {
        // Name and year are read together, to show that the new card was filled from that record.
        seen = fmMedCard->ntedSurname->text() + u'|' + fmMedCard->aledBirthDateYear->text();
        fmMedCard->albnOk->click();
    });
    w->albnMedCardClick();
    EXPECT_EQ(seen, Cn("新人|1990"));
    EXPECT_TRUE(QFileInfo(base.filePath("31.crd")).isFile());
}

// When a patient's code is edited, the card must stay with the patient: the command opens it under
// the new file name with its old content.
TEST_F(MedCardCommand, CardFollowsTheEditedCode)
{
    AddPatient({"12", "Patient", 3, 4, 1971, 1000});
    // The address marks the card written under code 12, so it can be recognised after the change.
    WriteCard([](TPatientCard &c) { c[size_t(CardEntryIndex("ntedAddress"))].Text = QStringLiteral("Main street 1"); });
    TfmMain *w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("12"));
    WhenModalShown([](QWidget *) {
        fmPatientData->aledCode->setText("15");
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientEdit)->click();
    // Stops here if the edit did not take effect, since the check of the card would then say
    // nothing.
    ASSERT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("15"));
    QString seen;
    WhenModalShown([&](QWidget *) {
        // Path and address together: the path alone would also fit a new empty card for 15.
        seen = fmMedCard->CardPath + u'|' + fmMedCard->ntedAddress->text();
        fmMedCard->albnCancel->click();
    });
    w->Button(Command::MedCard)->click();
    EXPECT_EQ(seen, base.filePath("15.crd") + QStringLiteral("|Main street 1"));
}
