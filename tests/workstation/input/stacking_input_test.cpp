// Under a window manager (openbox, as the test command runs the suite), with real clicks (xdotool): the
// windows kept over the full-screen main window stay over it whatever is clicked on the main window. PRINT
// with two bands: a click on a band, as the prompt asks, leaves the prompt and the scale window above the
// main window, and the prompt's OK prints, and its keys (Esc, Enter) still answer it; the histogram window
// opens in front at the first double-click on a layer and stays there when the main window is clicked. The 3D
// windows, whose OpenGL view makes Qt build their native window anew, open in front and stay there too (a
// band's cube button: after a click on the main window and after the 3D window's Save As dialog; the histogram
// window after its own 3D button), and the scale keeps its picture on the screen meanwhile. The help viewer F1
// starts (a stand-in on the PATH) stays in front with its box when the main window is clicked. A tap on a
// borderless window's background moves nothing; a drag with the button held moves it. The screening report's
// windows open in the middle of the screen every time. Every modal window and box comes over the program's
// stay-on-top windows (the scale, a histogram window, the 3D window) and answers a real click, also after a
// click on one of them; help comes over the window F1 was pressed in. The suite runs these tests under openbox
// and again under icewm, which keeps the window manager's layers strictly.
#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/simdevice.h"
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmfilmcodec.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "reports/Ufmotchet.h"
#include "reports/Ufmotchetresult.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/commondialogs.h"
#include "settings/longwork.h"
#include "settings/messagesink.h"
#include "tests/common/rootgrabs.h"
#include "tests/workstation/input/helpstandin.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xmodalfront.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "workstation/helpviewer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QRegion>
#include <QTemporaryDir>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <optional>

namespace {
// The share of the window's own picture that the screen shows at its place (1: all of it); the parts that
// the given windows of the program cover (where the window manager put them over it) are not counted.
double ShownOnScreen(QWidget *window, std::initializer_list<const QWidget *> over = {})
{
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = GrabRootWindow();
    const QRect place(window->mapToGlobal(QPoint(0, 0)), own.size());
    // Only the work area counts: a desktop's panel (icewm's taskbar) is over every window.
    const QRect workArea = window->screen() ? window->screen()->availableGeometry() : screen.rect();
    if (own.isNull() || screen.isNull() || !screen.rect().contains(place))
        return 0.0;
    qint64 same = 0, counted = 0;
    for (int y = 0; y < own.height(); ++y) {
        const auto *o = reinterpret_cast<const QRgb *>(own.constScanLine(y));
        const auto *s = reinterpret_cast<const QRgb *>(screen.constScanLine(place.top() + y)) + place.left();
        for (int x = 0; x < own.width(); ++x) {
            const QPoint at = place.topLeft() + QPoint(x, y);
            if (!workArea.contains(at) || std::any_of(over.begin(), over.end(),
                            [&](const QWidget *w) { return w && w->isVisible() && w->frameGeometry().contains(at); }))
                continue;
            ++counted;
            same += (o[x] & 0xFFFFFF) == (s[x] & 0xFFFFFF);
        }
    }
    return counted ? double(same) / double(counted) : 0.0;
}

// A screen point on the window's background (the form itself, a label or a shape: what moves the window),
// near its middle, outside the screen area `besides` (other windows over it).
std::optional<QPoint> BackgroundPoint(QWidget *window, const QRegion &besides = {})
{
    const QPoint middle = window->rect().center();
    std::optional<QPoint> best;
    for (int y = 4; y < window->height() - 4; y += 5)
        for (int x = 4; x < window->width() - 4; x += 5) {
            QWidget *at = window->childAt(x, y);
            if ((at && !qobject_cast<QLabel *>(at) && !qobject_cast<TShape *>(at)) ||
                besides.contains(window->mapToGlobal(QPoint(x, y))))
                continue;
            const QPoint p(x, y);
            if (!best || (p - middle).manhattanLength() < (*best - middle).manhattanLength())
                best = p;
        }
    if (best)
        return window->mapToGlobal(*best);
    return std::nullopt;
}

// The screen area of another program's X window, widened by a margin for the window manager's frame
// (empty when xdotool cannot tell).
QRect XWindowArea(quintptr id, int frame = 40)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(id)});
    if (!p.waitForFinished(5000))
        return {};
    QMap<QString, int> v;
    for (const QString &line : QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    if (v.value(QStringLiteral("WIDTH")) <= 0 || v.value(QStringLiteral("HEIGHT")) <= 0)
        return {};
    return QRect(v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")), v.value(QStringLiteral("WIDTH")),
                 v.value(QStringLiteral("HEIGHT")))
        .adjusted(-frame, -frame, frame, frame);
}

class StackingInput : public MainWindowInput {
protected:
    StackingInput() : MainWindowInput(Desk::Stacking) {}
};
} // namespace

TEST_F(StackingInput, PrintPromptAndScaleStayAboveTheMainWindowWhenABandIsClicked)
{
    int printDialogs = 0;
    const PrintDialogHook saved = PrintDialog1();
    PrintDialog1() = [&](QWidget *, QPrinter &) {
        ++printDialogs;
        return false;
    };
    const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });

    TCommandButton *print = w->Button(Command::Print);
    ASSERT_TRUE(print->isEnabled());
    ASSERT_TRUE(XClickAt(Centre(print)));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
    ASSERT_EQ(prompt->lErrorMessage->text(), LoadText(162));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(prompt, w); }, 3000)) << "the prompt opens in front";

    // A click on the second band's first layer picks it.
    TIzmerPanel *band = panels->PanelList[1];
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->Picked; }, 3000)) << "the click reached the band";
    EXPECT_TRUE(XSettledAbove(prompt, w)) << "the prompt over the main window after the click";
    EXPECT_TRUE(XSettledAbove(fmParametersInfo, w)) << "the scale over the main window after the click";
    ASSERT_TRUE(prompt->albnOK->isEnabled());

    // OK, clicked for real, prints the pick.
    ASSERT_TRUE(XClickAt(Centre(prompt->albnOK)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printDialogs == 1; }, 3000)) << "OK opened the print dialog";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt || !prompt->isVisible(); }, 3000));
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(StackingInput, HistogramWindowInFrontAtTheFirstDoubleClickAndAfterAClickOnTheMainWindow)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(panels->HistogramWindows.isEmpty());
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000));
    QPointer<QWidget> histogram = panels->HistogramWindows.first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(histogram, w); }, 3000))
        << "the histogram window opens in front of the main window";

    // A click on the main window's other band leaves it in front.
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    ASSERT_TRUE(histogram);
    EXPECT_TRUE(XSettledAbove(histogram, w)) << "after a click on the main window";
    EXPECT_TRUE(XSettledAbove(fmParametersInfo, w));
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(StackingInput, View3DWindowInFrontAfterClicksOnTheMainWindowAndAfterItsSaveAsDialog)
{
    TIzmerPanel *band = panels->PanelList[0];
    QPoint mainSpot = Centre(panels->PanelList[1]->imMeasuring[6]);
    ASSERT_TRUE(XClickAt(Centre(band->algbn3D)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D && band->View3D->isVisible(); }, 5000));
    QPointer<Tfm3DList> view = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(view, w); }, 3000))
        << "the 3D window opens in front of the main window";
    // Clicks made while the view is first drawn are dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Opening() && !TLongWork::DroppingInput(); }, 30000));
    // Where the window manager put the 3D window over the scale (icewm places it by itself), that part does
    // not count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownOnScreen(fmParametersInfo, {view}) > 0.99; }, 3000))
        << "the scale shows its picture while the 3D window is active: " << ShownOnScreen(fmParametersInfo, {view});

    ASSERT_TRUE(XClickAt(mainSpot));
    ASSERT_TRUE(view);
    EXPECT_TRUE(XSettledAbove(view, w)) << "after a click on the main window";
    EXPECT_TRUE(XSettledAbove(fmParametersInfo, w));

    // SAVE IMAGE's Save As dialog (its own event loop runs), cancelled with a real Esc.
    bool dialogSeen = false, dialogOverView = false;
    QPointer<QWidget> dialog;
    WhenModalShown([&](QWidget *modal) {
        dialog = modal;
        // Esc once the dialog has the keyboard and is on the screen (a key pressed before it is drawn does
        // not reach it).
        dialogSeen = qobject_cast<QFileDialog *>(modal) && QTest::qWaitForWindowActive(modal) &&
                     QTest::qWaitForWindowExposed(modal);
        dialogOverView = dialogSeen && QTest::qWaitFor([&] { return XStackedAbove(modal, view); }, 3000);
        XKey(QStringLiteral("Escape"));
        if (!QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 3000) && dialog)
            dialog->close(); // the test goes on; the check below tells
    });
    ASSERT_TRUE(XClickAt(Centre(view->albnSaveBitmap)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogSeen && (!dialog || !dialog->isVisible()); }, 10000))
        << "the Save As dialog came and went with Esc";
    EXPECT_TRUE(dialogOverView) << "the dialog over the 3D window";
    ASSERT_TRUE(view);
    EXPECT_TRUE(XSettledAbove(view, w)) << "after its Save As dialog closed";

    ASSERT_TRUE(XClickAt(mainSpot));
    ASSERT_TRUE(view);
    EXPECT_TRUE(XSettledAbove(view, w)) << "after a click on the main window once the dialog closed";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(StackingInput, HistogramWindowInFrontAfterItsOwn3DButton)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000));
    QPointer<TfmHistogram> histogram = qobject_cast<TfmHistogram *>(panels->HistogramWindows.first());
    ASSERT_TRUE(histogram);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(histogram, w); }, 3000));
    ASSERT_TRUE(histogram->algbn3D->isEnabled());

    // The 3D view makes Qt build the window's native window anew (Qt 6.4).
    ASSERT_TRUE(XClickAt(Centre(histogram->algbn3D)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return histogram && histogram->Show3D; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(histogram, w); }, 3000))
        << "the histogram window in front after its 3D button";

    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    ASSERT_TRUE(histogram);
    EXPECT_TRUE(XSettledAbove(histogram, w)) << "after a click on the main window";
    EXPECT_TRUE(ShownOnScreen(fmParametersInfo) > 0.99) << "the scale keeps its picture";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

namespace {
// F1 starts the stand-in viewer.
class HelpStackingInput : public StackingInput {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(standIn.Install());
        StackingInput::SetUp();
    }
    void TearDown() override
    {
        StackingInput::TearDown(); // the main window ends its viewer
        standIn.Remove();
    }

    THelpStandIn standIn;
};
} // namespace

TEST_F(HelpStackingInput, HelpViewerAndItsBoxStayInFrontAfterAClickOnTheMainWindow)
{
    const QPoint mainSpot = Centre(panels->PanelList[1]->imMeasuring[6]);
    ASSERT_TRUE(XClickAt(mainSpot));
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(XKey(QStringLiteral("F1")));
    std::vector<quintptr> viewer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
        << "F1 started the stand-in viewer, which showed its page and its box";
    const quintptr main = quintptr(w->winId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(viewer[0], main) && XStackedAbove(viewer[1], main); }, 3000))
        << "the viewer's page and box open in front of the main window";

    ASSERT_TRUE(XClickAt(mainSpot));
    EXPECT_TRUE(XSettledAbove(viewer[0], main)) << "the viewer's page after a click on the main window";
    EXPECT_TRUE(XSettledAbove(viewer[1], main)) << "the viewer's box after a click on the main window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(StackingInput, PromptKeysAnswerItAfterABandWasClicked)
{
    int printDialogs = 0;
    const PrintDialogHook saved = PrintDialog1();
    PrintDialog1() = [&](QWidget *, QPrinter &) {
        ++printDialogs;
        return false;
    };
    const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });
    TCommandButton *print = w->Button(Command::Print);
    TIzmerPanel *band = panels->PanelList[1];

    // Esc: the prompt closes and the pick is dropped.
    ASSERT_TRUE(XClickAt(Centre(print)));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->Picked; }, 3000)) << "the click reached the band";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000)) << "the click gave the main window the keys";
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt || !prompt->isVisible(); }, 3000)) << "Esc closes the prompt";
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_FALSE(band->Picked);
    EXPECT_EQ(printDialogs, 0);

    // Enter: OK, which prints the pick.
    ASSERT_TRUE(XClickAt(Centre(print)));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    prompt = fmErrorMessage;
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->Picked; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000));
    ASSERT_TRUE(XKey(QStringLiteral("Return")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printDialogs == 1; }, 3000)) << "Enter is the prompt's OK";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt || !prompt->isVisible(); }, 3000));
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The press and the release of a tap come back to back: had the press started a move of the window manager,
// the move would still be under way after the release, and the window would follow the pointer with no
// button held.
TEST_F(StackingInput, ATapOnABorderlessWindowsBackgroundMovesNothingAndAHeldDragMovesIt)
{
    ASSERT_TRUE(XClickAt(Centre(w->Button(Command::Print))));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
    const std::vector<std::pair<const char *, QPointer<QWidget>>> windows = {
        {"the select prompt", prompt.data()}, {"the scale window", fmParametersInfo}};
    for (const auto &[name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window && window->isVisible());
        const std::optional<QPoint> background = BackgroundPoint(window);
        ASSERT_TRUE(background);
        const QPoint start = window->pos();
        for (int tap = 0; tap < 3; ++tap) {
            ASSERT_TRUE(XTapAt(*background));
            QTest::qWait(100);
            for (const QPoint by : {QPoint(60, 40), QPoint(120, 90), QPoint(-80, 60)})
                ASSERT_TRUE(XPointerTo(*background + by));
            QTest::qWait(300);
            EXPECT_EQ(window->pos(), start) << "tap " << tap << ": the window follows the pointer with no button held";
            if (window->pos() != start) {
                // Ends the move under way (the next click ends it) and puts the window back for the next case.
                XClickAt(*background + QPoint(-80, 60));
                QTest::qWait(200);
                window->move(start);
                QTest::qWait(200);
                break;
            }
        }

        // A drag with the button held moves it, and it stays where it was let go.
        const QPoint moved = start + QPoint(-70, -50);
        ASSERT_TRUE(XDrag(*background, *background + QPoint(-70, -50)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->pos() == moved; }, 3000))
            << "dragged to " << window->pos().x() << "," << window->pos().y();
        ASSERT_TRUE(XPointerTo(*background + QPoint(40, 40)));
        QTest::qWait(300);
        EXPECT_EQ(window->pos(), moved) << "the window still follows the pointer after the release";
    }
    EXPECT_TRUE(XSettledAbove(prompt, w));
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// REPORT: the archive form, REPORT PRINTING's lists, the form again when they close, the lists again, and the
// form of a second REPORT: each in the middle of the screen as the window manager shows it.
TEST_F(StackingInput, ReportWindowsOpenInTheMiddleOfTheScreenEveryTime)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Seen {
        std::string Name;
        QPoint At, Expected;
    };
    std::vector<Seen> seen;
    // Waits until the window manager has shown the window and it stands still, and notes where it is.
    auto note = [&](const char *name, QWidget *form) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form)) << name;
        const QPoint expected = screen.center() - form->rect().center();
        // Once there, it must stay there a moment: where it is then is what counts.
        if (QTest::qWaitFor([&] { return form->pos() == expected; }, 2000))
            QTest::qWait(100);
        seen.push_back({name, form->pos(), expected});
    };
    auto lists = [](QWidget *m) { return qobject_cast<TfmOtchetResult *>(m); };
    auto archive = [](QWidget *m) { return qobject_cast<TfmOtchet *>(m); };
    std::function<void(QWidget *)> listsThenBack;
    int listsShown = 0;
    // The archive form: notes it, then REPORT PRINTING (twice), then closes it.
    std::function<void(QWidget *)> onArchive = [&](QWidget *m) {
        TfmOtchet *form = archive(m);
        ASSERT_TRUE(form) << "the archive form";
        note(listsShown == 0 ? "archive form" : "archive form after the lists", form);
        if (listsShown == 2) {
            form->albnClose->click();
            return;
        }
        ASSERT_TRUE(form->albnPrintOtchet->isEnabled());
        WhenModalShown(listsThenBack, 2000, form);
        form->albnPrintOtchet->click();
    };
    listsThenBack = [&](QWidget *m) {
        TfmOtchetResult *form = lists(m);
        ASSERT_TRUE(form) << "REPORT PRINTING's lists";
        ++listsShown;
        note(listsShown == 1 ? "lists" : "lists the second time", form);
        WhenModalShown(onArchive, 2000, form);
        form->albnCancel->click();
    };
    WhenModalShown(onArchive);
    w->albnOtchetClick();
    EXPECT_EQ(listsShown, 2);

    // A second REPORT.
    WhenModalShown([&](QWidget *m) {
        ASSERT_TRUE(archive(m));
        note("archive form of a second REPORT", m);
        archive(m)->albnClose->click();
    });
    w->albnOtchetClick();

    ASSERT_EQ(seen.size(), 6u);
    for (const Seen &s : seen)
        EXPECT_EQ(s.At, s.Expected) << s.Name << " at " << s.At.x() << "," << s.At.y();
    EXPECT_EQ(boxes.Texts(), QStringList());
}

namespace {
// A histogram window of the first band, opened by a real double-click on a layer.
QPointer<QWidget> OpenHistogram(TPatientPanels *panels)
{
    TIzmerPanel *band = panels->PanelList[0];
    if (!XClickAt(Centre(band->imMeasuring[2]), 2) ||
        !QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000))
        return nullptr;
    QPointer<QWidget> histogram = panels->HistogramWindows.first();
    if (!QTest::qWaitForWindowExposed(histogram))
        return nullptr;
    return histogram;
}
} // namespace

// A box the main window raises while the scale and a histogram window are up: each kind comes over both and
// stays over them after a click on the histogram window, and a real click on its button answers it.
TEST_F(StackingInput, BoxesOfTheMainWindowComeOverTheToolWindowsAndAnswerARealClick)
{
    const QPointer<QWidget> histogram = OpenHistogram(panels);
    ASSERT_TRUE(histogram);
    struct Case {
        const char *Name;
        MessageKind Kind;
        bool SecondButton; // the question's second button
        int Answer;
    };
    const Case cases[] = {{"message box", MessageKind::Message, false, 1},
                          {"question, first button", MessageKind::Question, false, 1},
                          {"question, second button", MessageKind::Question, true, 2},
                          {"information box", MessageKind::Info, false, 1}};
    const QPoint mainSpot = Centre(panels->PanelList[1]->imMeasuring[6]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The main window is the one the doctor works in when the box comes.
        ASSERT_TRUE(XClickAt(mainSpot));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000));
        ModalSeen seen;
        WhenModalShown([&](QWidget *modal) {
            auto *box = qobject_cast<TfmErrorMessage *>(modal);
            if (!box)
                return;
            CheckAndAnswer(box, c.SecondButton ? box->albnCancel : box->albnOK,
                           {{QStringLiteral("histogram window"), histogram},
                            {QStringLiteral("scale window"), fmParametersInfo},
                            {QStringLiteral("main window"), w.data()}},
                           seen, true);
        });
        int answer = 0;
        QTimer::singleShot(0, w, [&] { answer = ShowMessageForm(c.Kind, QStringLiteral("Raised by the main window")); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 30000)) << "the box was answered";
        ExpectInFrontAndAnswered(seen, c.Name);
        EXPECT_EQ(answer, c.Answer);
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// MEASUREMENT with a histogram window up: the conditions dialog comes over it and a real click on CANCEL
// closes it; again, a real click on START: the contact test comes over it and a real click on its CANCEL
// closes it.
TEST_F(StackingInput, MeasurementDialogsComeOverTheHistogramWindowAndCancelWithARealClick)
{
    SimScript script;
    script.Source = BuiltinRawMatrix;
    auto sim = std::make_shared<CSimDevice>(std::move(script), std::make_shared<CVirtualClock>(), SimFault{});
    sim->OnContactMapSent = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    w->MeasuringDevice = [sim] { return sim; };
    const QPointer<QWidget> histogram = OpenHistogram(panels);
    ASSERT_TRUE(histogram);
    TCommandButton *measuring = w->Button(Command::Measuring);
    ASSERT_TRUE(measuring->isEnabled());
    const NamedWindows under = {{QStringLiteral("histogram window"), histogram},
                                {QStringLiteral("scale window"), fmParametersInfo}};

    ModalSeen conditions;
    WhenModalShown([&](QWidget *modal) {
        if (auto *form = qobject_cast<TfmIzmerSettings *>(modal))
            CheckAndAnswer(form, form->albnCancel, under, conditions, true);
    });
    ASSERT_TRUE(XClickAt(Centre(measuring)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return conditions.Shown && !w->Busy; }, 30000));
    ExpectInFrontAndAnswered(conditions, "the conditions dialog");

    ModalSeen again, contact;
    bool started = false;
    WhenModalShown([&](QWidget *modal) {
        auto *form = qobject_cast<TfmIzmerSettings *>(modal);
        if (!form)
            return;
        again.Shown = QTest::qWaitForWindowExposed(form);
        again.Uncovered = NotCovered(form, under, again.Settled);
        WhenModalShown(
            [&](QWidget *next) {
                if (auto *test = qobject_cast<TfmTestContact *>(next))
                    CheckAndAnswer(test, test->albnCancel, under, contact);
            },
            4000, form);
        started = XClickAt(Centre(form->albnStart));
        again.Closed = QTest::qWaitFor([&] { return !fmIzmerSettings || !form->isVisible(); }, 5000);
    });
    ASSERT_TRUE(XClickAt(Centre(measuring)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.Shown && !w->Busy; }, 60000));
    EXPECT_TRUE(started);
    ExpectInFrontAndAnswered(again, "the conditions dialog the second time");
    ExpectInFrontAndAnswered(contact, "the contact test");
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The 3D window's CREATE MOVIE, Enter in its Save As dialog: the codec dialog comes over the 3D window (it is
// owned by it, not by the window that happens to be active once the Save As dialog closed) and a real click on
// its CANCEL closes it, leaving no film.
TEST_F(StackingInput, FilmCodecDialogComesOverThe3DWindowAfterEnterInSaveAs)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(XClickAt(Centre(band->algbn3D)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D && band->View3D->isVisible(); }, 5000));
    QPointer<Tfm3DList> view = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(view, w); }, 3000));
    // A click while the view is first drawn is dropped: the doctor clicks once it shows its picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Opening() && !TLongWork::DroppingInput(); }, 30000));

    bool saveAsSeen = false, saveAsAnswered = false, saveAsEnded = false;
    ModalSeen codec;
    WhenModalShown([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        const QPointer<QFileDialog> saveAs(dialog);
        // Enter once the dialog has the keyboard and is on the screen (a key pressed before it is drawn does
        // not reach it).
        saveAsSeen = QTest::qWaitForWindowActive(dialog) && QTest::qWaitForWindowExposed(dialog);
        WhenModalShown(
            [&](QWidget *next) {
                if (auto *form = qobject_cast<TfmFilmCodec *>(next))
                    CheckAndAnswer(form, form->albnCancel,
                                   {{QStringLiteral("3D window"), view.data()},
                                    {QStringLiteral("scale window"), fmParametersInfo}},
                                   codec, true);
            },
            4000, dialog);
        XKey(QStringLiteral("Return"));
        // Where Enter did not reach it, it goes all the same: the test goes on and the checks tell.
        saveAsAnswered = QTest::qWaitFor([&] { return !saveAs || !saveAs->isVisible(); }, 5000);
        if (saveAs && saveAs->isVisible())
            saveAs->reject();
        saveAsEnded = true;
    });
    ASSERT_TRUE(XClickAt(Centre(view->albnSaveVideo)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return codec.Closed || (saveAsEnded && !QApplication::activeModalWidget()); }, 30000))
        << "the Save As dialog came";
    EXPECT_TRUE(saveAsSeen) << "the Save As dialog came and had the keyboard";
    EXPECT_TRUE(saveAsAnswered) << "Enter answered the Save As dialog";
    ExpectInFrontAndAnswered(codec, "the codec dialog");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Film(), Tfm3DList::FilmState::Idle) << "cancelled: no film";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

namespace {
// The windows help is asked from: LIST (a modal dialog), and a histogram window made active by a real click.
struct HelpCase {
    const char *Name;
    bool List;
};
} // namespace

// F1 in a window: the help viewer's page and box come over that window and stay over it after a real click
// into it.
TEST_F(HelpStackingInput, HelpComesOverTheWindowF1WasPressedInAndStaysAfterAClickIntoIt)
{
    const HelpCase cases[] = {{"LIST", true}, {"histogram window", false}};
    for (const HelpCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The viewer of the case before ends (its page would lie over the main window's buttons).
        if (w->Help)
            w->Help->CloseAll();
        standIn.Forget();
        bool asked = false, settled = false, settledAfterClick = false;
        const char *stage = "the window";
        QStringList under, underAfterClick;
        // F1 in the window, then a click into it; the stand-in's page and box over it each time.
        auto helpOver = [&](QWidget *window) {
            const std::optional<QPoint> spot = BackgroundPoint(window);
            stage = "a click into the window";
            if (!spot || !XClickAt(*spot) || !QTest::qWaitForWindowActive(window))
                return;
            stage = "F1";
            if (!XKey(QStringLiteral("F1")))
                return;
            std::vector<quintptr> viewer;
            stage = "the viewer's windows";
            if (!QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
                return;
            asked = true;
            const NamedWindows windows = {{QStringLiteral("the window"), window}};
            // Once the window manager has settled, and again until help has come over the window (a window
            // manager that put it under is asked again within a second or so), three seconds at most.
            auto notUnder = [&](bool &isSettled) {
                std::vector<quintptr> order = XSettledStackingOrder(&isSettled);
                QElapsedTimer waited;
                waited.start();
                const auto over = [&](quintptr w) {
                    return XStackingPlace(order, w) > XStackingPlace(order, quintptr(window->winId()));
                };
                while (!(over(viewer[0]) && over(viewer[1])) && waited.elapsed() < 3000)
                    order = XSettledStackingOrder(&isSettled);
                const int at = XStackingPlace(order, quintptr(window->winId()));
                QStringList left;
                if (XStackingPlace(order, viewer[0]) <= at)
                    left << QStringLiteral("page");
                if (XStackingPlace(order, viewer[1]) <= at)
                    left << QStringLiteral("box");
                return left;
            };
            under = notUnder(settled);
            // The click lands on the window itself, not on help's windows over it.
            stage = "a click into the window beside help's windows";
            const std::optional<QPoint> free =
                BackgroundPoint(window, QRegion(XWindowArea(viewer[0])) + XWindowArea(viewer[1]));
            if (!free || !XClickAt(*free) || !QTest::qWaitForWindowActive(window))
                return;
            stage = "done";
            underAfterClick = notUnder(settledAfterClick);
        };
        if (c.List) {
            bool listDone = false;
            WhenModalShown([&](QWidget *modal) {
                auto *list = qobject_cast<TfmPatientSelect *>(modal);
                if (list && QTest::qWaitForWindowExposed(list))
                    helpOver(list);
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                listDone = true;
            });
            ASSERT_TRUE(XClickAt(Centre(w->Button(Command::PatientList))));
            ASSERT_TRUE(QTest::qWaitFor([&] { return listDone; }, 30000)) << "LIST came";
            EXPECT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 10000)) << "LIST went";
        } else {
            const QPointer<QWidget> histogram = OpenHistogram(panels);
            ASSERT_TRUE(histogram);
            helpOver(histogram);
        }
        EXPECT_TRUE(asked && stage == std::string("done"))
            << "F1 started the stand-in viewer, which showed its page and its box, and a click went into the "
               "window; stopped at "
            << stage;
        EXPECT_TRUE(settled && settledAfterClick) << "the window manager's stacking settled";
        EXPECT_TRUE(under.isEmpty()) << "help's windows under the window F1 was pressed in: "
                                     << under.join(", ").toStdString();
        EXPECT_TRUE(underAfterClick.isEmpty()) << "help's windows under it after a click into it: "
                                               << underAfterClick.join(", ").toStdString();
    }
    // The viewer ends with the test: its windows would lie over the next test's.
    if (w->Help)
        w->Help->CloseAll();
    EXPECT_EQ(boxes.Texts(), QStringList());
}
