// Context help of the main window through a recording launcher: F1, the what's-this mode over the main
// window, a histogram window and the scale window, the help file choice, the viewer's lifetime, and the
// 3D view's keys.
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "export/Ufmcopy.h"
#include "measurement/Ufmin.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "reports/Ufmotchet.h"
#include "reports/Ufmotchetresult.h"
#include "reports/Ufmotchetshablon.h"
#include "reports/Ufmreport.h"
#include "reports/archivelist.h"
#include "settings/Ucommon.h"
#include "settings/Ufmabout.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufminisettings.h"
#include "settings/Ufmsetproto.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"
#include "settings/ALControls.h"
#include "settings/commondialogs.h"
#include "settings/texthelpers.h"
#include "workstation/helpviewer.h"
#include "measurement/bandlist.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <csignal>

namespace {
// What the launcher was asked to do.
struct LaunchLog {
    // What Found() answers. A test that wants a machine without a viewer clears it before Main(),
    // because the window already reports a missing viewer while it starts.
    bool Found = true;
    // One argument list for each start, oldest first: the "--contextid=" argument, then the path
    // of the help file.
    std::vector<QStringList> Starts;
    int Ended = 0; // viewers ended: by a new start or by CloseAll
    // True from a start to the next CloseAll. It keeps Ended honest: ending when nothing runs is
    // not counted.
    bool Running = false;
};

// Holds only a reference to the fixture's log, so one log goes on collecting when a test closes
// its main window and makes another. The log has to outlive the launchers.
class TRecordingLauncher : public THelpLauncher {
public:
    explicit TRecordingLauncher(LaunchLog &log) : Log(log) {}
    bool Found() const override { return Log.Found; }
    void Start(const QStringList &arguments) override
    {
        // A start while a viewer runs counts the old one as ended, so four starts in a row give
        // three ended viewers and one still running.
        if (Log.Running)
            ++Log.Ended;
        Log.Starts.push_back(arguments);
        Log.Running = true;
    }
    void CloseAll() override
    {
        if (Log.Running)
            ++Log.Ended;
        Log.Running = false;
    }
    LaunchLog &Log;
};

// Counts the mouse and key events that reach a widget.
class EventCounter : public QObject {
public:
    // Mouse includes the presses, while Presses leaves out the double click event. Keys counts key
    // presses but no releases.
    int Mouse = 0, Presses = 0, Keys = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress: ++Presses; ++Mouse; break;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: ++Mouse; break;
        case QEvent::KeyPress: ++Keys; break;
        default: break;
        }
        // Returning false lets the event go on to the widget, so counting changes nothing. An
        // event swallowed before it gets to the widget's own filters is not counted, which is what
        // the tests rely on.
        return false;
    }
};

// Runs action on the next modal window other than over, once it is shown (polls the event loop).
class Recording3D : public Tfm3DList {
public:
    Recording3D() : Tfm3DList(nullptr) {}
    std::vector<int> Keys;
    // Stores the codes in the order they arrive and does not call the base class, so a test sees
    // what was sent to the view without turning it.
    void Key3D(int virtualKey) override { Keys.push_back(virtualKey); }
};

// Gives each test its own program folder, settings and recording launcher. The settings pointer
// and the launcher factory are global, so SetUp keeps the old values and TearDown puts them back;
// otherwise later tests would run with a deleted settings object or write to a dead log.
class MainHelp : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = ProgramSettings;
        ProgramSettings = new CProgramSettings(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
        ProgramSettings->LoadFromIni(true);
        ProgramSettings->ArchiveChangeDate = DateToDays(QDate::currentDate());
        // Puts a settings file on disk in the temporary folder. The row about a missing settings
        // file renames it and later renames it back.
        ProgramSettings->SaveToIni();
        // Has to be in place before a main window is made. The factory captures the fixture, so it
        // must not stay installed after the test; TearDown replaces it.
        previousFactory = SetHelpLauncherFactory([this] { return std::make_unique<TRecordingLauncher>(log); });
        // An empty file is enough, since the launcher is a recording one and nobody reads the
        // contents. Tests of other help files remove it first.
        Touch(QStringLiteral("ZIRA.chm"));
    }
    void TearDown() override
    {
        // The window goes first, while the settings, the factory and the log it may still use are
        // alive. Deleting the settings before it would leave the window with a dangling pointer.
        CloseTestMainWindow();
        SetHelpLauncherFactory(previousFactory);
        delete ProgramSettings;
        ProgramSettings = previous;
    }
    // Opening for writing creates the file or empties an existing one; the temporary QFile closes
    // it at the end of the statement.
    void Touch(const QString &name) { QFile(program.filePath(name)).open(QIODevice::WriteOnly); }
    TfmMain *Main()
    {
        TfmMain *w = NewTestMainWindow();
        w->show();
        Settle();
        return w;
    }
    // The context of each start, in order.
    std::vector<int> Contexts() const
    {
        // The number is what follows the prefix: "--contextid=1003" gives 1003. A start without
        // arguments would give 0 instead of failing here.
        std::vector<int> out;
        for (const QStringList &a : log.Starts)
            out.push_back(a.value(0).mid(QStringLiteral("--contextid=").size()).toInt());
        return out;
    }
    // The click toggles the button, so call this only while the mode is off; a second call would
    // end the mode. The ASSERTs leave just this helper, and the calling test runs on.
    void WhatThisOn(TfmMain *w)
    {
        QTest::mouseClick(w->algrbnWhatThis, Qt::LeftButton);
        ASSERT_TRUE(w->algrbnWhatThis->isChecked());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WhatsThisCursor);
    }
    // A tool tip asked for at a widget reaches it (true) or is swallowed.
    static bool TipReaches(TfmMain *w, QWidget *at)
    {
        // The event is handed straight to the window's message handler instead of being sent. The
        // handler returns true for a swallowed event, hence the negation.
        QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), at->mapToGlobal(QPoint(1, 1)));
        return !w->ApplicationEvents1Message(at, &tip);
    }

    // The page F1 asks the viewer for, pressed in the window's focused control (or the window itself);
    // "(nothing)" when no viewer was asked.
    QString PageOfF1(QWidget *window)
    {
        // The focus may be in another window or nowhere, and a key sent there would test the wrong
        // window. In that case the key goes to the window itself.
        QWidget *focus = QApplication::focusWidget();
        QWidget *at = focus && focus->window() == window ? focus : window;
        const size_t before = log.Starts.size();
        QTest::keyClick(at, Qt::Key_F1);
        // Exactly one new start counts. Two starts for one key also give "(nothing)", so a request
        // answered twice fails the comparison as well.
        if (log.Starts.size() != before + 1)
            return QStringLiteral("(nothing)");
        const THelpTopic *topic = FindHelpTopic(Contexts().back());
        return topic ? QLatin1String(topic->Page) : QStringLiteral("(no page)");
    }
    // F1 in the next modal window that open shows (over the modal window over, if any), which then closes.
    QString PageOfF1InModal(const std::function<void()> &open, QWidget *over = nullptr)
    {
        // Stays as the result when no modal window turns up, so a failed comparison tells a
        // missing window from a window without help.
        QString page = QStringLiteral("(no window)");
        // The hook is set before open() runs, because a modal dialog keeps open() from returning
        // until it is closed. The captured references stay valid as long as the hook fires within
        // open().
        WhenModalShown([&](QWidget *modal) {
            page = PageOfF1(modal);
            // A message box is closed by its OK button and any other dialog is rejected, so
            // nothing is accepted by accident. The box test comes first because it is the narrower
            // one.
            if (auto *box = qobject_cast<TfmErrorMessage *>(modal))
                box->albnOK->click();
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }, 2000, over);
        open();
        return page;
    }

    // Takes the program's message boxes and keeps their texts, so no box blocks a test. Tests that
    // need a real box on screen change the message sink for a while and put this one back.
    ScriptedMessages boxes;
    QTemporaryDir program;
    // Shared by the launchers of all windows a test makes; counts and starts add up over the whole
    // test.
    LaunchLog log;
    THelpLauncherFactory previousFactory;
    CProgramSettings *previous = nullptr;
};
} // namespace

TEST_F(MainHelp, F1AsksForTheFocusedControlsContext)
{
    TfmMain *w = Main();
    EXPECT_EQ(w->HelpFile, QDir(program.path()).filePath(QStringLiteral("ZIRA.chm")));
    EXPECT_TRUE(w->algrbnWhatThis->isEnabled());
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(u'|').toStdString();

    TCommandButton *card = w->Button(Command::MedCard);
    // A disabled widget cannot take the focus, so the button is enabled first whatever state the
    // window starts in.
    card->setEnabled(true);
    card->setFocus();
    QTest::keyClick(card, Qt::Key_F1);
    ASSERT_EQ(log.Starts.size(), 1u);
    // The context and the path are two separate arguments. A path with blanks therefore needs no
    // quoting.
    EXPECT_EQ(log.Starts[0], (QStringList{QStringLiteral("--contextid=1003"),
                                          QDir(program.path()).filePath(QStringLiteral("ZIRA.chm"))}));
    // The band list, and a control without a context of its own: its parents' or 9999.
    QTest::keyClick(w->jvscrmaxPatientData, Qt::Key_F1);
    QTest::keyClick(w->lNormaDir, Qt::Key_F1);
    // A dialog opened by a command answers with that command's context.
    TfmSetProto dialog;
    // Gives the dialog context 4003. The OK button has no context set here, so its F1 has to find
    // the dialog's.
    dialog.UseCopyLayout(4003);
    dialog.show();
    QTest::keyClick(dialog.albnOk, Qt::Key_F1);
    EXPECT_EQ(Contexts(), (std::vector<int>{1003, 5000, 9999, 4003}));
    // A new request ends the viewer of the last one.
    EXPECT_EQ(log.Ended, 3);
    // Other help commands are answered doing nothing.
    EXPECT_TRUE(w->ApplicationEvents1Help(3, 0));
    // Both calls return true, but only this one opens help: the starts go from four to five, and
    // the viewer of the fourth is ended.
    EXPECT_TRUE(w->ApplicationEvents1Help(HELP_CONTEXTPOPUP, 1000));
    EXPECT_EQ(log.Starts.size(), 5u);
    // Closing the main window ends the viewer.
    w->close();
    Settle();
    EXPECT_FALSE(log.Running);
    // Four viewers were ended by the starts after them, and the fifth by closing the window.
    EXPECT_EQ(log.Ended, 5);
}

TEST_F(MainHelp, WhatsThisOverTheMainWindow)
{
    TfmMain *w = Main();
    auto *label = new QLabel(QStringLiteral("card"), w->rzBackground);
    label->setGeometry(10, 200, 80, 20);
    // The label has no context of its own, so a click on it should give its buddy's, 1003.
    label->setBuddy(w->Button(Command::MedCard));
    label->show();
    EventCounter reached;
    for (QWidget *c : std::initializer_list<QWidget *>{label, w->lNormaDir, w->Button(Command::PatientList)})
        c->installEventFilter(&reached);
    // The same tip is tried before, during and after the mode. Without this first check, a tip
    // that is swallowed all the time would pass the check within the mode.
    EXPECT_TRUE(TipReaches(w, w->lNormaDir));

    WhatThisOn(w);
    EXPECT_FALSE(TipReaches(w, w->lNormaDir)) << "no hints in the mode";
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseClick(w->lNormaDir, Qt::LeftButton);
    // A disabled button answers with its own context and is not clicked.
    TCommandButton *list = w->Button(Command::PatientList);
    list->setEnabled(false);
    QTest::mouseClick(list, Qt::LeftButton);
    // In click order: the label through its buddy, a control that falls back to 9999, the disabled
    // button. The mode was switched on once, so it also has to last over several clicks.
    EXPECT_EQ(Contexts(), (std::vector<int>{1003, 9999, 1000}));
    EXPECT_EQ(reached.Presses, 0) << "the clicks never reach the controls";

    // Esc ends the mode: cursor and hints back.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->algrbnWhatThis->isChecked());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(TipReaches(w, w->lNormaDir));
    // Outside the mode the same click asks for nothing; the count stays at the three starts made
    // within it.
    QTest::mouseClick(w->lNormaDir, Qt::LeftButton);
    EXPECT_EQ(log.Starts.size(), 3u);

    // A click on the what's-this button reaches it and ends the mode.
    WhatThisOn(w);
    QTest::mouseClick(w->algrbnWhatThis, Qt::LeftButton);
    EXPECT_FALSE(w->algrbnWhatThis->isChecked());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(log.Starts.size(), 3u);
}

TEST_F(MainHelp, WhatsThisOverTheHistogramAndScaleWindows)
{
    TfmMain *w = Main();
    TfmHistogram histogram;
    auto *inside = new QLabel(QStringLiteral("inside"), &histogram);
    inside->setGeometry(10, 10, 100, 30);
    histogram.resize(300, 200);
    histogram.show();
    QWidget scale;
    // A plain widget takes the place of the scale window. Its object name is the only mark it
    // carries, so the name must be what leads to context 2005.
    scale.setObjectName(QStringLiteral("fmParametersInfo"));
    auto *bar = new QLabel(QStringLiteral("bar"), &scale);
    bar->setGeometry(5, 5, 50, 50);
    scale.resize(100, 100);
    scale.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&histogram));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scale));
    // Two counters, because the two windows differ: over the histogram all mouse events are
    // swallowed, over the scale window only the presses.
    EventCounter onHistogram, onScale;
    inside->installEventFilter(&onHistogram);
    bar->installEventFilter(&onScale);

    // The order matters for the check below: the histogram's contexts come first and the scale
    // window's after them. Each pass ends the mode with Esc, so that WhatThisOn can switch it on
    // again.
    for (QWidget *window : std::initializer_list<QWidget *>{&histogram, &scale}) {
        WhatThisOn(w);
        QWidget *target = window == &histogram ? static_cast<QWidget *>(inside) : bar;
        QTest::mouseMove(target, QPoint(5, 5));
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(6, 6));
        // Esc goes to the window under test and not to the main window, yet it has to end the main
        // window's mode.
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_FALSE(w->algrbnWhatThis->isChecked());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(TipReaches(w, target));
    }
    // Every press asks for the window's context.
    const std::vector<int> contexts = Contexts();
    ASSERT_GE(contexts.size(), 2u);
    // A double click may bring presses of its own, so the list is not compared with a fixed
    // length. It is cut at the first 2005: {5006, 5006, 2005, 2005} is cut at index 2, with only
    // 5006 before and only 2005 from there on.
    const auto split = std::find(contexts.begin(), contexts.end(), 2005);
    // Fails when the histogram gave no context at all. A list without any 2005 is caught by the
    // last check, where the cut would be at the end.
    ASSERT_NE(split, contexts.begin());
    EXPECT_TRUE(std::all_of(contexts.begin(), split, [](int c) { return c == 5006; }));
    EXPECT_TRUE(split != contexts.end() && std::all_of(split, contexts.end(), [](int c) { return c == 2005; }));
    EXPECT_EQ(onHistogram.Mouse, 0) << "moves, releases and double clicks are swallowed there";
    EXPECT_EQ(onScale.Presses, 0);
    EXPECT_GT(onScale.Mouse, 0) << "on the scale window only the press is taken";
    // Outside the mode both windows get their clicks and no help starts.
    QTest::mouseClick(inside, Qt::LeftButton);
    EXPECT_EQ(onHistogram.Presses, 1);
    // The click above must not add a start to those copied into contexts before it.
    EXPECT_EQ(log.Starts.size(), contexts.size());
}

TEST_F(MainHelp, APickHidesTheShownHistogramWindowsAndShowsOnlyThoseAgain)
{
    TfmMain *w = Main();
    // On the heap, because Esc makes this window delete itself further down; a window on the stack
    // would be destroyed twice.
    auto *shown = new TfmHistogram;
    shown->show();
    // A new window re-applies the mode from its constructor: its creator has not shown it yet.
    auto *fresh = new TfmHistogram;
    EXPECT_FALSE(fresh->isVisible());
    // Setting the flag alone changes nothing on screen; ApplyMode puts it into effect, here and
    // when the flag is cleared again.
    w->SelectingMeasurement = true;
    w->ApplyMode();
    EXPECT_FALSE(shown->isVisible());
    w->SelectingMeasurement = false;
    w->ApplyMode();
    EXPECT_TRUE(shown->isVisible());
    // Only a window that was visible when the pick began comes back. Showing every histogram
    // window would bring up one whose creator is not done with it.
    EXPECT_FALSE(fresh->isVisible());
    // Esc over a histogram window while the help pointer is down ends the mode and leaves the window.
    WhatThisOn(w);
    // The first Esc is used up by the mode. The second, with the mode off, closes the window.
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_FALSE(w->algrbnWhatThis->isChecked());
    EXPECT_TRUE(shown->isVisible());
    QPointer<TfmHistogram> gone = shown;
    QTest::keyClick(shown, Qt::Key_Escape);
    // The closed window is deleted through a posted event. Sending it here makes the deletion
    // happen now, so the guarded pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // This window was not closed, so nothing else deletes it.
    delete fresh;
}

TEST_F(MainHelp, TheThreeDKeysGoToTheViewOnly)
{
    TfmMain *w = Main();
    Recording3D view;
    auto *child = new QLabel(&view);
    // Lets the label take the focus, like a control inside the view. The keys go to this child to
    // show that they reach the view from there too.
    child->setFocusPolicy(Qt::StrongFocus);
    view.show();
    EventCounter reached;
    child->installEventFilter(&reached);
    // The keys have to work alike with the mode off and on. Both records are emptied in each pass,
    // so the second pass cannot succeed on the results of the first.
    for (bool whatThis : {false, true}) {
        if (whatThis)
            WhatThisOn(w);
        view.Keys.clear();
        reached.Keys = 0;
        QTest::keyClick(child, Qt::Key_Left);
        QTest::keyClick(child, Qt::Key_Up);
        QTest::keyClick(child, Qt::Key_Right);
        QTest::keyClick(child, Qt::Key_Down);
        // The keypad modifier is what tells this key from the plus of the main keyboard, which is
        // pressed without it below.
        QTest::keyClick(child, Qt::Key_Plus, Qt::KeypadModifier);
        QTest::keyClick(child, Qt::Key_Minus, Qt::KeypadModifier);
        // In the order pressed: Left, Up, Right, Down, keypad plus, keypad minus. The label saw
        // none of them, so they were taken before delivery.
        EXPECT_EQ(view.Keys, (std::vector<int>{0x25, 0x26, 0x27, 0x28, 0x6B, 0x6D})) << whatThis;
        EXPECT_EQ(reached.Keys, 0);
        QTest::keyClick(child, Qt::Key_Plus);
        QTest::keyClick(child, Qt::Key_Minus);
        QTest::keyClick(child, Qt::Key_A);
        QTest::keyClick(child, Qt::Key_PageUp);
        EXPECT_EQ(view.Keys.size(), 6u) << "the main keyboard's + and - and other keys are not turned";
        // The last four keys went to the label as usual, and the view's list stayed at six.
        EXPECT_EQ(reached.Keys, 4);
    }
    EXPECT_TRUE(w->algrbnWhatThis->isChecked()) << "Esc was not pressed; the 3D window does not end the mode";
}

// The 3D window's page (view3d.html) names its controls by these captions and hints; F1 anywhere in the
// window opens that page.
TEST_F(MainHelp, TheThreeDWindowHasTheControlsItsPageNamesAndF1OpensThePage)
{
    // Needed although only the 3D window is looked at: F1 is answered by the main window's hook.
    TfmMain *w = Main();
    Tfm3DList view(nullptr);
    EXPECT_EQ(view.albnSaveBitmap->text(), QStringLiteral("SAVE IMAGE"));
    EXPECT_EQ(view.albnSaveVideo->text(), QStringLiteral("CREATE MOVIE"));
    // The later captions are asked for by state, so the test does not have to record a movie to
    // see them.
    EXPECT_EQ(Tfm3DList::FilmCaption(Tfm3DList::FilmState::Prepared), QStringLiteral("WRITE MOVIE"));
    EXPECT_EQ(Tfm3DList::FilmCaption(Tfm3DList::FilmState::Recording), QStringLiteral("SAVE MOVIE"));
    EXPECT_EQ(view.albnPrint->text(), QStringLiteral("PRINT"));
    EXPECT_EQ(view.albnClose->text(), QStringLiteral("CLOSE"));
    EXPECT_EQ(view.lVisibleLayer->text(), QStringLiteral("Show layer:"));
    for (int i = 0; i < 7; ++i) {
        // Boxes are indexed from 0 and labelled from 1: LayerBoxes[0] reads "1" and LayerBoxes[6]
        // reads "7".
        EXPECT_EQ(view.LayerBoxes[size_t(i)]->text(), QString::number(i + 1));
        EXPECT_TRUE(view.LayerBoxes[size_t(i)]->isChecked()) << "all seven are ticked when the window opens";
    }
    EXPECT_EQ(view.alchbxImageOutsideContacts->text(), QStringLiteral("Image outside of contacts"));
    EXPECT_FALSE(view.alchbxImageOutsideContacts->isChecked()) << "the settings' default";
    EXPECT_EQ(view.albnZoomIn->text(), QStringLiteral("+"));
    EXPECT_EQ(view.albnZoomOut->text(), QStringLiteral("-"));
    EXPECT_EQ(view.albnZoomIn->toolTip(), QStringLiteral("Move near"));
    EXPECT_EQ(view.albnZoomOut->toolTip(), QStringLiteral("Move far"));
    const std::pair<TALButton *, const char *> arrows[] = {{view.albnRotateUp, "Turn upwards"},
                                                           {view.albnRotateDown, "Turn downwards"},
                                                           {view.albnRotateLeft, "Turn left"},
                                                           {view.albnRotateRight, "Turn right"}};
    for (const auto &[button, hint] : arrows) {
        EXPECT_EQ(button->toolTip(), QLatin1String(hint));
        EXPECT_EQ(button->text().size(), 1) << hint << ": an arrow";
    }

    view.show();
    view.albnPrint->setFocus();
    QTest::keyClick(view.albnPrint, Qt::Key_F1);
    // Sent to a label without the focus: it has to give the same context as the focused button,
    // both from the window.
    QTest::keyClick(view.lVisibleLayer, Qt::Key_F1);
    EXPECT_EQ(Contexts(), (std::vector<int>{HelpContexts::View3D, HelpContexts::View3D}));
    const THelpTopic *topic = FindHelpTopic(HelpContexts::View3D);
    ASSERT_TRUE(topic);
    EXPECT_STREQ(topic->Page, "view3d.html");
    EXPECT_NE(w, nullptr);
}

TEST_F(MainHelp, WithoutViewerOrHelpFile)
{
    // No viewer: text 192, no what's-this, F1 starts nothing.
    log.Found = false;
    TfmMain *w = Main();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(192)});
    EXPECT_FALSE(w->algrbnWhatThis->isEnabled());
    QTest::keyClick(w->Button(Command::PatientList), Qt::Key_F1);
    // Returns false here, while the same handler returns true when help is available.
    EXPECT_FALSE(w->ApplicationEvents1Help(HELP_CONTEXT, 1000));
    EXPECT_TRUE(log.Starts.empty());
    w->close();
    Settle();
    // The closed window is deleted by a posted event. Sending it now gets rid of the old window
    // before Main() makes the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The checks below compare the whole list of texts, so the message of the first window must
    // not stay in it.
    boxes.Clear();

    // Only the English help file (as a copy from Windows names it): that one, without a message.
    log.Found = true;
    QFile::remove(program.filePath("ZIRA.chm"));
    // The odd case is deliberate: the file has to be found on a file system that tells case apart,
    // and HelpFile must keep the spelling found on disk.
    Touch(QStringLiteral("zira_eng.CHM"));
    w = Main();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(u'|').toStdString();
    EXPECT_EQ(w->HelpFile, QDir(program.path()).filePath(QStringLiteral("zira_eng.CHM")));
    w->close();
    Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Neither: text 191 with the path at the start; F1 and the what's-this mode then show the program's own
    // message instead of starting the viewer on a file that is not there.
    QFile::remove(program.filePath("zira_eng.CHM"));
    w = Main();
    // With no help file at all, the path kept and named in the messages is that of the English
    // file.
    const QString path = QDir(program.path()).filePath(QStringLiteral("ZIRA_ENG.chm"));
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Help file not found\n %1.").arg(path)});
    boxes.Clear();
    const QString missing = FormatNumberedText(LoadText(30550), {path});
    // Checks the expected text itself. If the numbered text could not be loaded, both sides of the
    // comparisons below might be equally empty and agree.
    EXPECT_TRUE(missing.startsWith(QStringLiteral("The help file ") + path + QStringLiteral(" is not in")));
    TCommandButton *list = w->Button(Command::PatientList);
    list->setEnabled(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F1);
    EXPECT_EQ(boxes.Texts(), QStringList{missing});
    // Stays on to the end of the test; the clicks on the list button below all rely on it.
    WhatThisOn(w);
    QTest::mouseClick(list, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), (QStringList{missing, missing}));
    EXPECT_TRUE(log.Starts.empty()) << "no viewer on a missing file";
    // The file copied into the program folder later: help is shown at once, no new start needed.
    boxes.Clear();
    // The main window is not made anew, so this shows that the file is looked for at each request
    // and not just once at the start.
    Touch(QStringLiteral("ZIRA_ENG.chm"));
    QTest::mouseClick(list, Qt::LeftButton);
    ASSERT_EQ(log.Starts.size(), 1u);
    EXPECT_EQ(log.Starts[0], (QStringList{QStringLiteral("--contextid=1000"), path}));
    // Removed while the program runs: the message again.
    QFile::remove(path);
    QTest::mouseClick(list, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), QStringList{missing});
    // Still the one start from while the file was there.
    EXPECT_EQ(log.Starts.size(), 1u);
}

TEST(HelpContexts, OfControlsLabelsAndForms)
{
    TfmSetProto form;
    form.HelpContext = 4001;
    auto *panel = new QWidget(&form);
    auto *plain = new QLabel(panel);
    auto *own = new QLabel(panel);
    own->setProperty("HelpContext", -2002);
    auto *target = new QLabel(panel);
    target->setProperty("HelpContext", 1003);
    auto *buddyLabel = new QLabel(panel);
    buddyLabel->setBuddy(target);
    // Moves the three labels away from both points tried with ControlAt below; a label lying over
    // the target would be found in its place.
    for (QLabel *l : {plain, own, buddyLabel})
        l->setGeometry(100, 0, 10, 10);
    EXPECT_EQ(HelpContextOf(plain), 4001) << "the form's";
    EXPECT_EQ(HelpContextOf(own), 2002) << "absolute value";
    EXPECT_EQ(HelpContextOf(buddyLabel), 1003);
    // Zero means no context. The same label now finds nothing up its chain of parents and falls
    // back to 9999.
    form.HelpContext = 0;
    EXPECT_EQ(HelpContextOf(plain), 9999);
    QWidget lonely;
    EXPECT_EQ(HelpContextOf(&lonely), 9999);
    // The control under a click: disabled children count.
    panel->setGeometry(0, 0, 200, 100);
    target->setGeometry(10, 10, 50, 20);
    target->setEnabled(false);
    EXPECT_EQ(ControlAt(panel, QPoint(15, 15)), target);
    // No child lies at this point, so the widget searched is itself the answer.
    EXPECT_EQ(ControlAt(panel, QPoint(150, 80)), panel);

    QTemporaryDir dir;
    // Starts as true, so that the false checked below must have been written by the call.
    bool found = true;
    EXPECT_EQ(ChooseHelpFile(dir.path(), found), QDir(dir.path()).filePath(QStringLiteral("ZIRA_ENG.chm")));
    EXPECT_FALSE(found);
    QFile(dir.filePath("Zira.Chm")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("ZIRA_ENG.chm")).open(QIODevice::WriteOnly);
    // Both files exist now. The one without the English suffix wins, whatever its case, and is
    // returned as spelled on disk.
    EXPECT_EQ(ChooseHelpFile(dir.path(), found), QDir(dir.path()).filePath(QStringLiteral("Zira.Chm")));
    EXPECT_TRUE(found);
    // A folder of that name is no help file.
    QTemporaryDir other;
    QDir(other.path()).mkdir(QStringLiteral("ZIRA.chm"));
    EXPECT_EQ(ChooseHelpFile(other.path(), found), QDir(other.path()).filePath(QStringLiteral("ZIRA_ENG.chm")));
    EXPECT_FALSE(found);
}

TEST(HelpLauncher, TheViewerRunsOnceAndEndsWithItsWindow)
{
    // A stand-in "xchm" on the PATH that records its arguments and stays up.
    QTemporaryDir bin;
    const QString script = bin.filePath("xchm");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes the process id and the arguments to "runs" beside the script. The exec keeps that
        // id for the sleep, so the number recorded is the process the launcher has to end.
        f.write("#!/bin/sh\necho \"$$ $*\" >> \"$(dirname \"$0\")/runs\"\nexec sleep 30\n");
    }
    // Done after the block above has closed the file, so the script is complete on disk before it
    // can be run.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + savedPath);
    std::unique_ptr<THelpLauncher> launcher = NewXchmLauncher();
    // Put back before Found() and Start(), so the program must have been located while the
    // launcher was made.
    qputenv("PATH", savedPath);
    ASSERT_TRUE(launcher->Found());
    // Reads the file anew at each call and gives an empty list until the first process has
    // written, so it can be polled.
    auto runs = [&] {
        QFile f(bin.filePath("runs"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    // Signal 0 sends nothing and only tells whether the process exists. An ended child that was
    // not waited for still exists, so false also means that the launcher has collected it.
    auto alive = [](const QString &run) { return ::kill(run.section(u' ', 0, 0).toInt(), 0) == 0; };
    launcher->Start({QStringLiteral("--contextid=1000"), QStringLiteral("/p/ZIRA.chm; rm -rf x")});
    // The process writes in its own time, so the test waits for its line. Starting the next one
    // sooner could end this one before it has written anything.
    QTRY_COMPARE(runs().size(), 1);
    launcher->Start({QStringLiteral("--contextid=1003"), QStringLiteral("/p/ZIRA.chm")});
    QTRY_COMPARE(runs().size(), 2);
    const QStringList r = runs();
    EXPECT_TRUE(r[0].endsWith(QStringLiteral(" --contextid=1000 /p/ZIRA.chm; rm -rf x"))) << "one argument, no shell";
    EXPECT_FALSE(alive(r[0])) << "the new request ended the first viewer";
    EXPECT_TRUE(alive(r[1]));
    launcher->CloseAll();
    // Checked without waiting: CloseAll returns only when the viewer is gone.
    EXPECT_FALSE(alive(r[1]));
}

// F1 in every kind of window and in the message boxes and file dialogs they show: the page each opens. A
// box or dialog opens the page of the window that showed it; what a command raises once its dialog has
// closed (a box, the system's print dialog), the command's; a band's menu, its button's.
TEST_F(MainHelp, F1InEachWindowAndMessageBoxOpensItsPage)
{
    TfmMain *w = Main();
    // A patient whose attachment list names a file that is missing (LIST says so once its dialog closed)
    // and one that is there (the band's attachment menu lists it).
    const QString base = ProgramSettings->PatientsBase;
    const QString code = QStringLiteral("8101");
    {
        ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Attachment")));
        WriteTestPatient(base, {code, QStringLiteral("Attached"), 5, 6, 1970, StampOf(2026, 11, 20), QString()});
        QFile there(base + QStringLiteral("/Attachment/there.jpg"));
        ASSERT_TRUE(there.open(QIODevice::WriteOnly));
        there.write("\xFF\xD8\xFF\xE0 picture");
        QFile list(base + QLatin1Char('/') + code + QStringLiteral(".prt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Attachment]\r\nX-ray_Image_1=there.jpg\r\nX-ray_Movie_1=gone-f1-table.avi\r\n");
    }
    // The files were written after the window was made, so the list has to read the folder again
    // to know the patient.
    w->Panels->PatientsList.ScanFolder(base);
    // Message boxes are the program's own, shown for real (not recorded) in these rows.
    auto realBoxes = [](const std::function<void()> &run) {
        // Keeps the sink in place, normally the scripted one, and restores it after the run, so
        // boxes of later rows do not wait for a click.
        const MessageSink scripted = SetMessageSink(ShowMessageForm);
        run();
        SetMessageSink(scripted);
    };
    auto shown = [&](QWidget &window) {
        window.show();
        return PageOfF1(&window);
    };
    const QString notAPicture = program.filePath("logo.jpg");
    {
        QFile f(notAPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Text under a picture's name: choosing it as the logo brings up the message box that a
        // settings row needs.
        f.write("no picture");
    }
    // The rows run from top to bottom, in the loop below and not while the table is built. They
    // share one main window and one settings object, so a row that changes either has to put it
    // back, and the order counts.
    const struct Row {
        const char *Window;
        std::function<QString()> PressF1;
        const char *Page;
    } rows[] = {
        {"the main window at start (where Enter first sets off nothing)",
         [&] {
             w->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(w));
             QString opened;
             // Should Enter open a window, the hook notes its class and closes it. The test then
             // fails with that name instead of hanging in a modal loop.
             WhenModalShown([&](QWidget *modal) {
                 opened = QLatin1String(modal->metaObject()->className());
                 if (auto *dialog = qobject_cast<QDialog *>(modal))
                     dialog->reject();
             }, 40);
             QWidget *focus = QApplication::focusWidget();
             QTest::keyClick(focus ? focus : w, Qt::Key_Return);
             // What Enter posted has run (a call queued after it ran; a window it opened the hook closed).
             bool drained = false;
             // Queued behind whatever Enter posted, so once it has run, those calls have run too.
             // Looking at once could miss a window that was about to open.
             QMetaObject::invokeMethod(qApp, [&] { drained = true; }, Qt::QueuedConnection);
             EXPECT_TRUE(QTest::qWaitFor([&] { return drained && !QApplication::activeModalWidget(); }, 10000));
             CancelModalHooks(); // the hook's polls may not all have run yet
             EXPECT_EQ(opened.toStdString(), "") << "Enter at start opened a window";
             return PageOfF1(w);
         },
         "general.html"},
        {"a message box of LIST after its dialog closed (a missing attachment), the focus on ABOUT",
         [&] {
             QString page = QStringLiteral("(no box)");
             // Makes the answers differ: a lookup by focus would give about.html, and only one
             // that remembers the command gives list.html.
             w->albnAbout->setFocus();
             TCommandButton *list = w->Button(Command::PatientList);
             list->setEnabled(true);
             const MessageSink scripted = SetMessageSink(ShowMessageForm);
             WhenModalShown([&](QWidget *modal) {
                 auto *f = qobject_cast<TfmPatientSelect *>(modal);
                 if (!f)
                     return;
                 const QList<QListWidgetItem *> items = f->allstbxPatient->findItems(code, Qt::MatchStartsWith);
                 if (items.isEmpty())
                     return f->reject();
                 f->allstbxPatient->setCurrentItem(items.first());
                 items.first()->setSelected(true);
                 // Set before OK is clicked, since the box appears while that click's consequences
                 // run. Naming f makes the hook wait for a window other than the dialog, which is
                 // still modal now.
                 WhenModalShown([&](QWidget *box) {
                     page = PageOfF1(box);
                     SetMessageSink(scripted); // any later box is answered by the script
                     if (auto *b = qobject_cast<TfmErrorMessage *>(box))
                         b->albnOK->click();
                 }, 2000, f);
                 f->albnOk->click();
             });
             list->click();
             // Needed when the hook above did not get as far as restoring the sink; after a normal
             // run it sets the same sink again.
             SetMessageSink(scripted);
             return page;
         },
         "list.html"},
        {"the attachment menu of a band",
         [&] {
             // The band comes from the patient chosen in the LIST row before, so this row cannot
             // be moved ahead of it.
             if (w->Panels->PanelList.isEmpty())
                 return QStringLiteral("(no band)");
             TIzmerPanel *band = w->Panels->PanelList.first();
             band->AttachmentButtonClick();
             QMenu *menu = w->advpopmnuAttachment;
             if (!menu->isVisible())
                 return QStringLiteral("(no menu)");
             // The menu is a window of its own, so F1 goes to the menu itself unless one of its
             // children has the focus.
             const QString page = PageOfF1(menu);
             menu->close();
             return page;
         },
         "bandattachment.html"},
        {"PRINT's print dialog",
         [&] {
             TCommandButton *print = w->Button(Command::Print);
             print->setEnabled(true);
             const PrintDialogHook saved = PrintDialog1();
             // Restores the global hook on leaving the row, so later rows do not get the
             // replacement.
             const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });
             PrintDialog1() = [](QWidget *parent, QPrinter &printer) {
                 // PDF output needs no printer installed on the machine that runs the test.
                 printer.setOutputFormat(QPrinter::PdfFormat);
                 QPrintDialog dialog(&printer, parent);
                 return dialog.exec() == QDialog::Accepted;
             };
             return PageOfF1InModal([print] { print->click(); });
         },
         "print.html"},
        {"the main window", [&] { w->lNormaDir->setFocus(); return PageOfF1(w); }, "general.html"},
        {"REPORT", [&] { return PageOfF1InModal([&] { w->albnOtchetClick(); }); }, "report.html"},
        {"the report lists of REPORT",
         [&] {
             // Declared before the window that is given a pointer to it, so it is destroyed after
             // it.
             TOtchetPatientsList archive;
             TfmOtchetResult lists(&archive);
             return shown(lists);
         },
         "report.html"},
        {"the report template", [&] { TfmOtchetShablon t; return shown(t); }, "report.html"},
        {"the examination protocol's page", [&] { TfmReport r; return shown(r); }, "protocol.html"},
        {"COPYING in screening mode",
         [&] {
             ProgramSettings->ScreeningMode = true;
             const QString page = PageOfF1InModal([&] { w->albnCopyClick(); });
             // Switched back at once, because the settings object is shared with the rows below.
             ProgramSettings->ScreeningMode = false;
             return page;
         },
         "copyscreening.html"},
        {"the settings dialog", [&] { return PageOfF1InModal([&] { w->algrbnSettingsClick(); }); }, "settings.html"},
        {"the file dialog of the settings dialog",
         [&] {
             QString page;
             WhenModalShown([&](QWidget *modal) {
                 auto *f = qobject_cast<TfmINISettings *>(modal);
                 if (!f)
                     return;
                 f->alchbxGoodCont->setChecked(true);
                 f->alchbxSelectFileSoundGoodCont->setChecked(true);
                 // The settings dialog is still modal when the file dialog opens over it. Passing
                 // f keeps the hook from taking the settings dialog for the window it waits for.
                 page = PageOfF1InModal([f] { f->albnSearchFileGoodContClick(f->albnSearchFileGoodCont); }, f);
                 // Without this the settings dialog would stay open and the click that opened it
                 // would not return.
                 f->reject();
             });
             w->algrbnSettingsClick();
             return page;
         },
         "settings.html"},
        {"a message box of the settings dialog",
         [&] {
             QString page;
             realBoxes([&] {
                 WhenModalShown([&](QWidget *modal) {
                     auto *f = qobject_cast<TfmINISettings *>(modal);
                     if (!f)
                         return;
                     // Answers the file choice with the text file, so no file dialog opens and the
                     // next modal window is the message box.
                     f->ChooseFile = [&](const QString &, const QString &) { return notAPicture; };
                     page = PageOfF1InModal([f] { f->imLogoDblClick(); }, f);
                     f->reject();
                 });
                 w->algrbnSettingsClick();
             });
             return page;
         },
         "settings.html"},
        {"the message of a settings dialog opened with no settings file, the focus on ABOUT",
         [&] {
             const QString ini = ProgramSettings->IniPath();
             const QString aside = ini + ".aside";
             const bool had = QFile::exists(ini);
             // Without the file moved away there would be no message to test, so the row gives up
             // with a text that names the cause.
             if (had && !QFile::rename(ini, aside))
                 return QStringLiteral("(settings file not put aside)");
             w->activateWindow();
             w->albnAbout->setFocus();
             QString page = QStringLiteral("(no box)");
             realBoxes([&] {
                 // The order is the reverse of the row before: the message comes first and the
                 // settings dialog after it. The second hook is therefore set before OK is
                 // clicked, and it closes that dialog.
                 WhenModalShown([&](QWidget *modal) {
                     auto *box = qobject_cast<TfmErrorMessage *>(modal);
                     if (!box)
                         return;
                     page = PageOfF1(box);
                     WhenModalShown([](QWidget *dialog) {
                         if (auto *f = qobject_cast<TfmINISettings *>(dialog))
                             f->reject();
                     });
                     box->albnOK->click();
                 });
                 w->algrbnSettingsClick();
             });
             // Brings the settings file back for the rows that follow.
             if (had)
                 QFile::rename(aside, ini);
             return page;
         },
         "settings.html"},
        {"ABOUT", [&] { return PageOfF1InModal([&] { w->albnAboutClick(); }); }, "about.html"},
        {"a message box of a command of the main window",
         [&] {
             QString page;
             TCommandButton *list = w->Button(Command::PatientList);
             list->setEnabled(true);
             w->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(w));
             // No command runs here; the box is shown directly. The focused LIST button is what
             // leads to list.html.
             list->setFocus();
             realBoxes([&] { page = PageOfF1InModal([] { ShowMessageBox(QStringLiteral("a message")); }); });
             return page;
         },
         "list.html"},
        {"the 3D window", [&] { Tfm3DList view(nullptr); return shown(view); }, "view3d.html"},
        {"the heterogeneity map of a band", [&] { TfmIN map; return shown(map); }, "bandlist.html"},
    };
    for (const Row &r : rows) {
        // An EXPECT, so one wrong page does not stop the other rows, and the row's text names the
        // window that failed.
        EXPECT_EQ(r.PressF1().toStdString(), r.Page) << r.Window;
    }
}

// The messages that come before the main window (the default settings of a first start) answer F1 with the
// general page; with the main window up, its own hook answers, once.
TEST_F(MainHelp, F1InTheMessagesOfTheStartOpensTheGeneralPage)
{
    QObject *startHelp = InstallStartHelp();
    // Removes the start hook when the test body ends. Until then it stays installed next to the
    // main window's own, which is the case the last part needs.
    auto remove = qScopeGuard([startHelp] { delete startHelp; });
    QTemporaryDir firstStart;
    // The folder is empty, so loading finds no settings file and shows the message of a first
    // start.
    CProgramSettings fresh(QDir(firstStart.path()).filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    QString page;
    const MessageSink scripted = SetMessageSink(ShowMessageForm);
    // Set before loading, because the box appears inside LoadFromIni and holds it until OK is
    // clicked.
    WhenModalShown([&](QWidget *box) {
        page = PageOfF1(box);
        if (auto *b = qobject_cast<TfmErrorMessage *>(box))
            b->albnOK->click();
    });
    fresh.LoadFromIni(false);
    SetMessageSink(scripted);
    EXPECT_EQ(page, QStringLiteral("general.html"));

    TfmMain *w = Main();
    TCommandButton *list = w->Button(Command::PatientList);
    list->setEnabled(true);
    list->setFocus();
    // The first part has already made a start, so the check is on the difference: two hooks
    // answering one key would add two.
    const size_t before = log.Starts.size();
    QTest::keyClick(list, Qt::Key_F1);
    ASSERT_EQ(log.Starts.size(), before + 1) << "one viewer start for one key";
    EXPECT_EQ(Contexts().back(), HelpContexts::PatientList);
}
