// The capture window: start with the card pick-up, settings across runs, the command column, ApplyMode,
// LIST, EXIT.
#include "tests/capture/capture_fixture.h"

#include "capture/capturelogic.h"
#include "measurement/bandlist.h"
#include "platform/ini.h"
#include "settings/Ufmabout.h"
#include "settings/lookcolours.h"
#include "settings/texthelpers.h"
#include "tests/common/pixels.h"
#include "tests/common/stationlayout.h"
#include "measurement/Ufmpatientselect.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QMap>
#include <QListWidget>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

using namespace capture;

// Runs the capture window the way an operator would: each window test first puts cards,
// measurements or settings into the work folder, then opens the window, clicks or closes it, lets
// SettleEvents run the queued work, and checks widgets, files and the message texts gathered in
// boxes. The card has to be there before Open, because the pick-up happens as the window starts.
// ProgramSettings is shared and outlives a window, so a test that checks loading must overwrite it
// between runs. The fixture's window pointer turns null when the window is destroyed, which is how
// the tests see the program end. The ApplyMode table alone needs no window.
TEST_F(CaptureWindowTest, StartPicksUpTheCardAndShowsTheCode)
{
    Card(QStringLiteral("A17"));
    Open();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->lSelectedPaientCode->isVisible());
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("A17"));
    EXPECT_EQ(QByteArray(window->Measurements[0].Header.PatientCode), QByteArray("A17"));
    EXPECT_EQ(QByteArray(window->Measurements[0].Header.PatientName), QByteArray("ABC"));
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_TRUE(window->rzBackground->isVisible());
    EXPECT_FALSE(window->jvscrmaxPatientData->isVisible());
    EXPECT_TRUE(window->rzbnAbout->isVisible() && window->rzbnSettings->isVisible());
    EXPECT_TRUE(ProgramSettings->ScreeningMode);
    EXPECT_FALSE(window->lSimulatedDevice->isVisible()) << "started without the simulated-device option";
    EXPECT_EQ(window->lSimulatedDevice->palette().color(QPalette::WindowText).rgb(),
              0xFF000000u | look::SimulatedDeviceNotice);
}

TEST_F(CaptureWindowTest, MissingWorkFolderEndsTheProgramWithTheSettingsSaved)
{
    const QString ini = program.filePath("ziracapture.ini");
    // Removing the file first means that the keys found later can only come from this test: the
    // diagnostics keys from the block below, the screening keys from the closing window.
    QFile::remove(ini);
    {
        // An older file with the diagnostics keys only.
        auto s = NewSettings();
        s->LoadFromIni(true);
        s->PatientsBase = work.filePath("gone");
        s->SaveToIni();
    }
    // A screening key is named by two texts joined with a space and lies in the section named by
    // text 25051. It must be absent before the run, otherwise finding it after closing would prove
    // nothing about the save.
    const QString screeningKey = LoadText(25011) + u' ' + LoadText(25049);
    EXPECT_FALSE(CIniFile(ini).KeyExists(LoadText(25051), screeningKey));
    // The window is built but not shown yet, so that the destroyed signal can be connected before
    // the start-up that ends the program.
    Open(QSize(1024, 768), false);
    capture::TfmMain *w = window;
    bool ended = false;
    // The lambda writes to a local by reference, so the window has to be destroyed before this
    // test returns; SettleEvents below gives it the time for that.
    QObject::connect(w, &QObject::destroyed, [&] { ended = true; });
    w->show();
    SettleEvents();
    // Once from the scan of the patient list, once from the pick-up.
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(134), LoadText(134)}));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(window);
    // Closing saved the settings (the screening keys are the station's).
    const CIniFile after(ini);
    EXPECT_TRUE(after.KeyExists(LoadText(25051), screeningKey));
    EXPECT_EQ(after.ReadString(LoadText(25000), LoadText(25001), QString()), work.filePath("gone"));
}

TEST_F(CaptureWindowTest, StartFlagRecordsTheMissingWorkFolder)
{
    WriteSettings([this](CProgramSettings &s) { s.PatientsBase = work.filePath("gone"); });
    Open(QSize(1024, 768), false);
    // FormShow is called directly and no events are run after it. The window is destroyed only
    // once events are processed, so its StartFlags can still be read here.
    window->FormShow();
    // Only the lowest bit is checked; the mask lets other start flags be set without failing the
    // test.
    EXPECT_EQ(window->StartFlags & 0x01, 0x01);
    EXPECT_EQ(boxes.Texts().size(), 2);
}

TEST_F(CaptureWindowTest, NoCardOrTwoCardsEndTheProgram)
{
    for (int cards : {0, 2}) {
        SCOPED_TRACE(cards);
        boxes.Clear();
        // Each pass starts with no card at all, whatever an earlier pass left, so the number of
        // cards is exactly the one under test. For 2 the loop below writes the codes C0 and C1;
        // both counts must give the same single message and end the program.
        for (const QString &f : QDir(work.path()).entryList({QStringLiteral("*.crd")}, QDir::Files))
            QFile::remove(work.filePath(f));
        for (int i = 0; i < cards; ++i)
            Card(QStringLiteral("C%1").arg(i));
        Open();
        EXPECT_EQ(boxes.Texts(), QStringList({LoadText(173)}));
        EXPECT_FALSE(window);
    }
}

TEST_F(CaptureWindowTest, BadBirthMonthShowsTheConversionErrorAndStays)
{
    QFile f(work.filePath("M1.crd"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The card is written by hand because its month must be no number. It holds no code either:
    // the code M1 shown below comes from the file's name.
    f.write("[Personal data]\r\nsurname=ABC\r\nbirth date=5\r\nbirth month=XI\r\nbirth year=1970\r\n");
    f.close();
    Open();
    ASSERT_TRUE(window);
    EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("'XI' is not a valid integer value.")}));
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("M1"));
    // The fields before the faulty one are kept: the day is already 5 when the month fails to
    // convert, and the month stays 0. A conversion error therefore leaves a partly filled header,
    // and the window stays open with it.
    EXPECT_EQ(int(window->Measurements[0].Header.BirthDay), 5);
    EXPECT_EQ(int(window->Measurements[0].Header.BirthMonth), 0);
}

TEST_F(CaptureWindowTest, ValuesSavedInOneRunAreTheNextRunsStart)
{
    // A first start: no settings file, the factory values (the diagnostics contrast 0.00 .. 1.00).
    QFile::remove(program.filePath("ziracapture.ini"));
    {
        auto s = NewSettings();
        s->LoadFromIni(true);
        s->PatientsBase = work.path();
        s->ScreeningMode = false; // an older file: only the diagnostics keys
        s->ContrastLeft = 0.2;
        s->ContrastRight = 0.8;
        s->SaveToIni();
    }
    Card(QStringLiteral("A1"));
    Open();
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastLeft, 0.2); // the diagnostics keys when no screening key exists
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastRight, 0.8);
    // Changed while the window is open, so that closing it is what writes the values to the file.
    ProgramSettings->ContrastLeft = 0.33;
    ProgramSettings->InvertingScale = true;
    window->close();
    SettleEvents();
    ASSERT_FALSE(window);
    // The shared settings still hold the first run's values. They are overwritten with others, so
    // 0.33 and the inverted scale can only come back by being read from the file.
    ProgramSettings->ContrastLeft = 0;
    ProgramSettings->InvertingScale = false;
    Open();
    ASSERT_TRUE(window);
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastLeft, 0.33);
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastRight, 0.8); // saved under the screening key as it was read
    EXPECT_TRUE(ProgramSettings->InvertingScale);
    // The file is read directly as well: the left contrast must stand under its own screening key,
    // as the text 0.33 and not as a longer rounding of the double.
    CIniFile ini(program.filePath("ziracapture.ini"));
    EXPECT_EQ(ini.ReadString(LoadText(25051), LoadText(25004) + u' ' + LoadText(25049), QString()),
              QStringLiteral("0.33"));
}

TEST_F(CaptureWindowTest, FirstStartWithoutSettingsFile)
{
    QFile::remove(program.filePath("ziracapture.ini"));
    // The window is never shown here, so the box and the factory values checked below come from
    // building it, before any card is looked for.
    Open(QSize(1024, 768), false);
    // value(0) gives an empty string when no box came up, so a missing message fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(boxes.Texts().value(0), LoadText(2500));
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastLeft, 0.0);
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastRight, 1.0);
    EXPECT_TRUE(ProgramSettings->ScreeningMode);
}

namespace {
// Each button's tag (row * 10 + 1, a gap row before HISTOGRAM, PROTOCOL and CLOSE) and its top on the
// 768 and 1024 pixel screens (rows of 27 and 37 pixels under the 25-pixel top bar).
struct ColumnRow {
    Command c;
    int tag;
    // Indexed by screen: top[0] for the 768 pixel height, top[1] for 1024. The top is 25 + row *
    // row height, the row being tag / 10. HistogrStat with tag 141 is row 14, so 25 + 14 * 27 =
    // 403 and 25 + 14 * 37 = 543; row 13 is the gap above it.
    int top[2];
    bool enabled;
};
// Rows 13, 18 and 24 are missing because they are the gaps. The last column is the state with no
// band open: the same four commands that ComputeCaptureApplyMode enables in the table test below.
const ColumnRow Column[] = {
    {Command::PatientList, 1, {25, 25}, true},
    {Command::PatientSearch, 11, {52, 62}, false},
    {Command::PatientNew, 21, {79, 99}, false},
    {Command::MedCard, 31, {106, 136}, false},
    {Command::PatientArchive, 41, {133, 173}, false},
    {Command::Measuring, 51, {160, 210}, true},
    {Command::MeasuringInformation, 61, {187, 247}, false},
    {Command::PatientEdit, 71, {214, 284}, false},
    {Command::MultiWindowMode, 81, {241, 321}, false},
    {Command::SelectRegion, 91, {268, 358}, false},
    {Command::Contrast, 101, {295, 395}, true},
    {Command::ColorScale, 111, {322, 432}, false},
    {Command::ShowParemeters, 121, {349, 469}, false},
    {Command::HistogrStat, 141, {403, 543}, false},
    {Command::HistogrammSettings, 151, {430, 580}, false},
    {Command::CompareNorma, 161, {457, 617}, false},
    {Command::Compare, 171, {484, 654}, false},
    {Command::Proto, 191, {538, 728}, false},
    {Command::Print, 201, {565, 765}, false},
    {Command::Otchet, 211, {592, 802}, false},
    {Command::Copy, 221, {619, 839}, false},
    {Command::CopyNorma, 231, {646, 876}, false},
    {Command::ClosePatients, 251, {700, 950}, false},
    {Command::Exit, 261, {727, 987}, true},
};
// Text numbers indexed by the value of Command, not by the position in Column, so a new command
// needs its number at its enum position. The numbers do not run on: 108 and 112 are left out and
// 245 stands between 120 and 121.
const int ColumnText[CommandCount] = {100, 101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 113,
                                      114, 115, 116, 117, 118, 119, 120, 245, 121, 122, 123, 124};
} // namespace

TEST_F(CaptureWindowTest, CommandColumnOnBothScreens)
{
    Card(QStringLiteral("A1"));
    struct Screen {
        QSize size;
        int h;
        int exitTop, exitHeight;
    };
    // The order must match ColumnRow::top, as the position in this array picks the top. EXIT takes
    // the rest of the screen below its top: 768 - 727 = 41 pixels, more than a 27-pixel row, and
    // 1024 - 987 = 37, exactly one row.
    const Screen screens[] = {{{1024, 768}, 27, 727, 41}, {{1280, 1024}, 37, 987, 37}};
    for (const Screen &s : screens) {
        SCOPED_TRACE(s.size.width());
        Open(s.size, false);
        for (const ColumnRow &r : Column) {
            TRzButton *b = window->Button(r.c);
            SCOPED_TRACE(b->objectName().toStdString());
            EXPECT_EQ(b->Tag, r.tag);
            EXPECT_EQ(b->text(), LoadText(ColumnText[int(r.c)])); // '@' shown as it stands
            if (r.c == Command::Exit) {
                EXPECT_EQ(b->geometry(), QRect(0, s.exitTop, 128, s.exitHeight));
            } else {
                EXPECT_EQ(b->geometry(), QRect(0, r.top[&s - screens], 128, s.h));
            }
            EXPECT_EQ(b->isEnabled(), r.enabled);
            // The two colours swap with the state: a black face with a grey caption when enabled,
            // a grey face with a black caption when disabled.
            EXPECT_EQ(b->FaceColor, r.enabled ? look::Black : look::Grey);
            EXPECT_EQ(b->CaptionColor, r.enabled ? look::Grey : look::Black);
        }
        // QRect::bottom() is the last row inside the rectangle, so 1 is added: 727 + 41 - 1 = 767,
        // and 768 is the screen's height.
        EXPECT_EQ(window->Button(Command::Exit)->geometry().bottom() + 1, s.size.height());
        EXPECT_EQ(window->Button(Command::MultiWindowMode)->text(), QStringLiteral("  MULTIWINDOW@          MODE"));
        // Both buttons are placed from the right edge. At 1024 pixels ABOUT starts at 894 and ends
        // 2 pixels short of the edge, and SETTINGS starts at 766 and touches it.
        EXPECT_EQ(window->rzbnAbout->geometry(), QRect(s.size.width() - 130, 0, 128, 24));
        EXPECT_EQ(window->rzbnSettings->geometry(), QRect(s.size.width() - 258, 0, 128, 24));
        EXPECT_EQ(window->rzbnSettings->text(), LoadText(10210));
        // The window was never shown, so isVisible() would be false for every child and prove
        // nothing; isHidden() tells that the labels themselves are hidden.
        for (QLabel *l : std::initializer_list<QLabel *>{window->lNormaDir, window->lArchiveDir, window->lSelection, window->lContrast,
                          window->lDebugInfo})
            EXPECT_TRUE(l->isHidden());
        delete window.data();
    }
}

// Maximized, the window is given the work area (the screen less the desktop's panels) and sized again when a
// panel comes or goes: its layout is then that of a window built for the size, whole, also at 1024 x 768 less
// a 32-pixel top panel.
TEST_F(CaptureWindowTest, LayoutFollowsTheSizeTheWindowManagerGivesIt)
{
    Card(QStringLiteral("A1"));
    // The heights are the two screens less a panel: 768 - 32, 768 - 40 and 1024 - 32. The first
    // two also change the width from the 1280 pixels the window is opened with.
    for (QSize size : {QSize(1024, 736), QSize(1024, 728), QSize(1280, 992)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        Open(size, false);
        // The reference comes from a window built for this size. The map holds copies of the
        // rectangles, so it stays valid after that window is deleted on the next line.
        const QMap<QString, QRect> expected = StationControlPlaces(window, window->jvscrmaxPatientData);
        delete window.data();
        Open(QSize(1280, 1024));
        window->resize(size);
        SettleEvents();
        // Were the window held at another size, by a minimum size for example, every comparison
        // below would be between different layouts, so the pass stops here.
        ASSERT_EQ(window->size(), size);
        const QMap<QString, QRect> places = StationControlPlaces(window, window->jvscrmaxPatientData);
        // A control missing from the resized window gives an empty rectangle from value() and
        // fails by its name.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(places.value(it.key()), it.value()) << it.key().toStdString() << " at "
                                                           << RectText(places.value(it.key())) << ", built at "
                                                           << RectText(it.value());
        std::vector<const QWidget *> column(window->Commands.begin(), window->Commands.end());
        ExpectWholeStationLayout(window, column, {window->rzbnAbout, window->rzbnSettings});
        delete window.data();
    }
}

TEST(CaptureApplyMode, Table)
{
    struct Case {
        int panels;
        bool plainRow, integral;
        bool captions, integralCaption, aboutSettings, clearCode, background, bandList;
    };
    // With no band the background shows and the code is cleared. A plain row brings the layer
    // captions and hides ABOUT and SETTINGS; the integral caption needs both the plain row and the
    // integral, so only the third case shows it, while the first and last have the integral alone.
    const Case cases[] = {
        {0, false, true, false, false, true, true, true, false},
        {1, true, false, true, false, false, false, false, true},
        {2, true, true, true, true, false, false, false, true},
        {1, false, true, false, false, true, false, false, true},
    };
    for (const Case &c : cases) {
        const CaptureModeResult r = ComputeCaptureApplyMode({c.panels, c.plainRow, c.integral});
        EXPECT_EQ(r.LayerCaptionsVisible, c.captions);
        EXPECT_EQ(r.IntegralVisible, c.integralCaption);
        EXPECT_EQ(r.AboutSettingsVisible, c.aboutSettings);
        EXPECT_EQ(r.ClearSelectedCode, c.clearCode);
        EXPECT_EQ(r.BackgroundVisible, c.background);
        EXPECT_EQ(r.BandListVisible, c.bandList);
        int enabled = 0;
        for (int i = 0; i < CommandCount; ++i)
            enabled += r.Enabled[size_t(i)];
        // The count of four together with the four named below proves that every other command is
        // disabled, without listing them.
        EXPECT_EQ(enabled, 4);
        EXPECT_TRUE(r.Enabled[size_t(Command::PatientList)] && r.Enabled[size_t(Command::Measuring)] &&
                    r.Enabled[size_t(Command::Contrast)] && r.Enabled[size_t(Command::Exit)]);
    }
}

namespace {
// Chooses a code in the patient list dialog and clicks OK.
void ChooseInList(const QString &code)
{
    // Must be called before the click that opens the dialog, since the handler has to be waiting
    // when the modal window shows. The code is captured by value because the handler runs after
    // this function has returned. An ASSERT inside leaves only the handler, not the test.
    WhenModalShown([code](QWidget *m) {
        auto *f = qobject_cast<TfmPatientSelect *>(m);
        ASSERT_NE(f, nullptr);
        // An exact match, so that A does not also find a longer code such as A17; a code listed
        // twice fails the count below.
        const auto items = f->allstbxPatient->findItems(code, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        f->allstbxPatient->setCurrentItem(items.first());
        QTest::mouseClick(f->albnOk, Qt::LeftButton);
    });
}
} // namespace

TEST_F(CaptureWindowTest, ListAddsTheShownPatientsFilesAndClosesAnothersFirst)
{
    Card(QStringLiteral("A"));
    Measurement(QStringLiteral("A"), 1700000000);
    Open();
    ChooseInList(QStringLiteral("A"));
    window->Button(Command::PatientList)->click();
    SettleEvents();
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(window->Busy);
    // Kept to prove later that LIST leaves this very panel open, rather than closing it and
    // opening the same file again.
    TIzmerPanel *first = Panel(0);
    // Another file of the shown patient: LIST adds it, the open one stays.
    Measurement(QStringLiteral("A"), 1700000100);
    // Three files are in the folder now, but choosing A must give two panels: B's file is not
    // opened with them.
    Measurement(QStringLiteral("B"), 1700000200);
    ChooseInList(QStringLiteral("A"));
    window->Button(Command::PatientList)->click();
    SettleEvents();
    ASSERT_EQ(Panels().PanelList.size(), 2);
    EXPECT_EQ(Panel(0), first);
    EXPECT_TRUE(window->jvscrmaxPatientData->isVisible());
    EXPECT_FALSE(window->rzBackground->isVisible());
    // Another patient: every panel closes first.
    ChooseInList(QStringLiteral("B"));
    window->Button(Command::PatientList)->click();
    SettleEvents();
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_EQ(Panel(0)->PatientCode(), QStringLiteral("B"));
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("B"));
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(CaptureWindowTest, ExitWaitsWhileBusyAndTheDisabledCommandsDoNothing)
{
    Card(QStringLiteral("A"));
    Open();
    // Set by hand to stand for a running command. The same click on EXIT ends the program further
    // down, once Busy is false again.
    window->Busy = true;
    window->Button(Command::Exit)->click();
    SettleEvents();
    EXPECT_TRUE(window);
    window->Busy = false;
    // Disabled buttons take no click.
    QTest::mouseClick(window->Button(Command::PatientNew), Qt::LeftButton);
    SettleEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    window->Button(Command::Exit)->click();
    SettleEvents();
    EXPECT_FALSE(window);
}

// The mouse over a button turns its caption white, enabled or not; when it leaves, the caption takes its
// own colour back and stays readable on the button's face (a disabled button's grey caption on its grey
// face was gone from the column).
TEST_F(CaptureWindowTest, HoverTurnsACaptionWhiteAndLeavesItReadable)
{
    Card(QStringLiteral("A"));
    Open();
    const struct {
        Command command;
        QRgb face, caption;
    } cases[] = {
        {Command::PatientList, look::Black, look::Grey},
        {Command::PatientNew, look::Grey, look::Black},
    };
    for (const auto &c : cases) {
        TRzButton *b = window->Button(c.command);
        SCOPED_TRACE(b->objectName().toStdString());
        // The events go straight to the button, so the test does not depend on where the real
        // pointer is, and they reach the disabled button too.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(b, &enter);
        EXPECT_EQ(b->CaptionColor, look::White);
        // The drawn picture is checked besides the colour field. Two pixels are cut off on each
        // side so that the frame does not count as caption, and more than 20 pixels of the colour
        // must remain.
        EXPECT_GT(CountColour(b->grab().toImage(), look::White, b->rect().adjusted(2, 2, -2, -2)), 20);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        EXPECT_EQ(b->CaptionColor, c.caption);
        EXPECT_EQ(b->FaceColor, c.face);
        // The caption's own pixels on the face.
        EXPECT_GT(CountColour(b->grab().toImage(), c.caption, b->rect().adjusted(2, 2, -2, -2)), 20);
    }
    // Saves a picture of the column's top 200 pixels into the folder that ZIRA_SHOTS names;
    // without the variable nothing is written.
    if (qEnvironmentVariableIsSet("ZIRA_SHOTS"))
        window->grab(QRect(0, 0, CommandColumnWidth, 200))
            .save(qEnvironmentVariable("ZIRA_SHOTS") + QStringLiteral("/capture_column_after_hover.png"));
}

TEST_F(CaptureWindowTest, AboutShowsTheWorkstationsAboutBox)
{
    Card(QStringLiteral("A"));
    Open();
    QString shown;
    // The class name is read while the box is open, since the box is gone by the time the test
    // compares it. Escape then closes it; otherwise the click below would not return.
    WhenModalShown([&](QWidget *m) {
        shown = m->metaObject()->className();
        QTest::keyClick(m, Qt::Key_Escape);
    });
    window->rzbnAbout->click();
    SettleEvents();
    EXPECT_EQ(shown, QStringLiteral("TfmAbout"));
    EXPECT_EQ(fmAbout, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The station opens a work folder holding journals of patient changes it never wrote (copied from a stick,
// left by another program): no patient's file and nothing outside the folder changes, the card stays the
// card it picks up, and one box lists the journals kept.
TEST_F(CaptureWindowTest, JournalsItNeverWroteLeaveEveryFileUnharmed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // The path leads from the work folder out to the other one, so a journal that is followed
    // would change files outside the work folder.
    const QString up = QDir(work.path()).relativeFilePath(outside.path());
    Card(QStringLiteral("12"));
    const QString mine = Measurement(QStringLiteral("12"), 1796728440), other = Measurement(QStringLiteral("20"), 1796728500);
    const QString stranger = outside.filePath("x.tdb");
    ASSERT_TRUE(QFile::copy(other, stranger));
    const auto bytes = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Writes the size in bytes, a space and the SHA-256 in hex, the form in which the planted
    // version 2 journals state a file's version.
    const auto digest = [&](const QString &path) {
        const QByteArray b = bytes(path);
        return QByteArray::number(b.size()) + ' ' + QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
    };
    const QByteArray mineName = QFile::encodeName(QFileInfo(mine).fileName()),
                     otherName = QFile::encodeName(QFileInfo(other).fileName()), away = QFile::encodeName(up);
    QByteArray otherChanged = bytes(other);
    // One byte behind the header is changed. The size stays the same, so only the hash tells this
    // copy from the version the journal names.
    otherChanged[kIzmerHeaderSize + 10] = char(otherChanged[kIzmerHeaderSize + 10] ^ 0x55);
    const std::vector<std::pair<QString, QByteArray>> plants = {
        // Another patient's card line with nothing set aside (a journal of the first version).
        {".edit-journal-AAAAAA", "patient-change 1\njournal .edit-journal-AAAAAA\nfile " + otherName + " ." + otherName +
                                     ".AAAAAA.edit-new ." + otherName + ".AAAAAA.edit-old\ncard 20.crd 12.crd\nend\n"},
        // A set-aside measurement that is not the version set aside.
        {".edit-journal-BBBBBB", "patient-change 2\njournal .edit-journal-BBBBBB\nfile " + otherName + " ." + otherName +
                                     ".BBBBBB.edit-new ." + otherName + ".BBBBBB.edit-old " + digest(other) + ' ' +
                                     digest(other) + "\nend\n"},
        {"." + QString::fromLatin1(otherName) + ".BBBBBB.edit-old", otherChanged},
        // A second journal outside the folder, none there, a new version there.
        {".edit-journal-CCCCCC", "patient-change 2\njournal .edit-journal-CCCCCC\njournal " + away +
                                     "/.edit-journal-DDDDDD\nfile " + away + "/x.tdb " + away + "/.x.tdb.CCCCCC.edit-new " +
                                     away + "/.x.tdb.CCCCCC.edit-old " + digest(stranger) + ' ' + digest(stranger) +
                                     "\nfile " + mineName + " ." + mineName + ".CCCCCC.edit-new ." + mineName +
                                     ".CCCCCC.edit-old " + digest(mine) + ' ' + digest(mine) + "\nend\n"},
        {outside.filePath(".x.tdb.CCCCCC.edit-new"), bytes(stranger)},
    };
    for (const auto &[name, content] : plants) {
        const QString path = QDir(work.path()).filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        f.close();
        // Sets both the access and the modification time of each planted file to one hour ago.
        struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const auto tree = [&](const QString &folder) {
        QMap<QString, QByteArray> entries;
        // Hidden files have to be asked for, as the journals and the set-aside files begin with a
        // dot and would otherwise be missing from the comparison.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            entries[name] = bytes(QDir(folder).filePath(name));
        return entries;
    };
    // Taken after planting and before the window opens. Comparing whole maps of names and contents
    // catches a file that was added, removed or changed in either folder.
    const QMap<QString, QByteArray> workBefore = tree(work.path()), outsideBefore = tree(outside.path());
    Open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("12"));
    EXPECT_EQ(tree(work.path()), workBefore);
    EXPECT_EQ(tree(outside.path()), outsideBefore);
    ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('|').toStdString();
    const QString box = boxes.Texts().first();
    EXPECT_TRUE(box.startsWith(FormatNumberedText(LoadText(30243), {work.path()}))) << box.toStdString();
    for (const char *journal : {".edit-journal-AAAAAA", ".edit-journal-BBBBBB", ".edit-journal-CCCCCC"})
        EXPECT_TRUE(box.contains(QLatin1String(journal))) << box.toStdString();
}
