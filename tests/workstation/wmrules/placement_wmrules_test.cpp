// Where the program's windows open on a desktop with panels, under each window manager the test command runs
// these tests with (openbox and metacity and xfwm4 with a panel at the top of the screen, icewm with its
// taskbar at the bottom), with real X: every form opens centred on the work area, at its first opening and at
// every later one, and the main window is maximized to the work area, so no panel covers a button or a status
// line of it while another window of the program has the focus.
#include "acquisition/Ufmizmersettings.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"
#include "measurement/Upatientdata.h"
#include "settings/Ufmabout.h"
#include "settings/commandbutton.h"
#include "tests/common/rootgrabs.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmpatientdata.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <functional>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {
// The window's place on the screen as the X server has it, wherever the window manager put it.
QRect XPlace(const QWidget *w)
{
    auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x ? x->connection() : nullptr;
    if (!c || !w->internalWinId())
        return {};
    const xcb_window_t id = xcb_window_t(w->internalWinId());
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g)
        return {};
    QRect place;
    if (xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, g->root, 0, 0), nullptr)) {
        place = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(t);
    }
    std::free(g);
    return place;
}

QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// In the middle of the work area (to a pixel: an odd difference of sizes leaves half a pixel) and inside it.
bool CentredOnWorkArea(const QRect &place)
{
    const QRect area = WorkArea();
    return area.contains(place) && std::abs(place.center().x() - area.center().x()) <= 1 &&
           std::abs(place.center().y() - area.center().y()) <= 1;
}

std::string Described(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class WmRules : public MainWindowInput {
protected:
    WmRules() : MainWindowInput(Desk::Stacking) {}

    // Where the window manager shows the window: waits (5 s at most) until it is centred on the work area,
    // and gives its last place either way.
    static QRect PlaceOnceShown(QWidget *window)
    {
        QRect place;
        if (!QTest::qWaitForWindowExposed(window))
            return place;
        (void)QTest::qWaitFor([&] { return CentredOnWorkArea(place = XPlace(window)); }, 5000);
        return place;
    }
    // Opens the modal form twice (it is the same form both times, as a form the program keeps), each time
    // answered once the window manager has shown it; the places it was shown at.
    static std::vector<QRect> TwoModalOpenings(QDialog &form, const std::function<void()> &open)
    {
        std::vector<QRect> places;
        for (int opening = 0; opening < 2; ++opening) {
            bool seen = false;
            WhenModalShown([&](QWidget *m) {
                seen = true;
                places.push_back(PlaceOnceShown(m));
                form.reject();
            });
            open();
            if (!seen)
                places.push_back(QRect());
        }
        return places;
    }
};
} // namespace

// ABOUT, NEW's "Patient's data", MEASUREMENT's conditions and a layer's histogram window open in the middle of
// the work area, below a panel at the top as above one at the bottom, at their first and second opening.
TEST_F(WmRules, FormsOpenCentredOnTheWorkAreaAtEveryOpening)
{
    const QRect area = WorkArea();
    struct Opened {
        const char *Form;
        std::vector<QRect> Places;
    };
    std::vector<Opened> opened;
    {
        TfmAbout about(w);
        opened.push_back({"ABOUT", TwoModalOpenings(about, [&] { about.ShowModal(); })});
    }
    {
        TfmPatientData patient(&panels->PatientsList, w);
        opened.push_back({"Patient's data", TwoModalOpenings(patient, [&] { patient.ShowModal(); })});
    }
    {
        TfmIzmerSettings conditions(w->Measurements, nullptr, QDate::currentDate(), NowStamp,
                                    TConditionsLayout::Workstation, w);
        opened.push_back({"conditions", TwoModalOpenings(conditions, [&] { conditions.ShowModal(); })});
    }
    {
        // Opened from a band at small layer pictures: centred over the main window.
        TIzmerPanel *band = panels->PanelList.first();
        std::vector<QRect> places;
        for (int opening = 0; opening < 2; ++opening) {
            QPointer<TfmHistogram> h = ShowLayerHistogram(*panels, band, 3, std::nullopt, w);
            ASSERT_TRUE(h);
            places.push_back(PlaceOnceShown(h));
            h->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !h; }, 5000)) << "the histogram window is gone";
        }
        opened.push_back({"histogram", places});
    }
    for (const Opened &o : opened) {
        SCOPED_TRACE(o.Form);
        ASSERT_EQ(o.Places.size(), 2u);
        for (const QRect &place : o.Places)
            EXPECT_TRUE(CentredOnWorkArea(place)) << Described(place) << " in the work area " << Described(area);
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The main window fills the work area, so while another window of the program has the focus every button of
// its command column and top bar and its status lines are on the screen, no panel over them.
TEST_F(WmRules, NoPanelCoversTheMainWindowWhileAnotherWindowHasTheFocus)
{
    const QRect area = WorkArea();
    QRect place;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (place = XPlace(w)) == area; }, 5000))
        << "the main window at " << Described(place) << ", the work area " << Described(area);
    // The band list covers the status lines while a measurement is open: the doctor sees them without one.
    panels->CloseAll();
    w->UpdateStatus();
    ASSERT_TRUE(w->lNormaDir->isVisible() && w->albnAbout->isVisible());
    // Another window of the program has the focus.
    TfmAbout about(w);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &about; }, 5000));
    std::vector<QWidget *> controls{w->albnAbout, w->algrbnSettings, w->algrbnWhatThis, w->lNormaDir,
                                    w->lArchiveDir};
    for (TCommandButton *b : w->Commands)
        if (b->isVisible())
            controls.push_back(b);
    for (QWidget *c : controls) {
        SCOPED_TRACE(c->objectName().toStdString());
        const QRect part(c->mapTo(w, QPoint(0, 0)), c->size());
        const QRect onScreen(w->mapToGlobal(part.topLeft()), part.size());
        EXPECT_TRUE(area.contains(onScreen)) << Described(onScreen) << " in the work area " << Described(area);
        double shown = 0.0;
        // A panel over it (icewm's taskbar, the top panel) is many steps of colour away from what it draws.
        (void)QTest::qWaitFor([&] { return (shown = DrawnOnScreen(w, part, 6)) > 0.99; }, 3000);
        EXPECT_GT(shown, 0.99) << "all of it on the screen";
        if (shown <= 0.99 && qEnvironmentVariableIsSet("ZIRA_DEBUG_GRABS")) {
            w->grab(part).save(QStringLiteral("/tmp/place_own_%1.png").arg(c->objectName()));
            GrabRootWindow().copy(onScreen).save(QStringLiteral("/tmp/place_screen_%1.png").arg(c->objectName()));
            GrabRootWindow().save(QStringLiteral("/tmp/place_root.png"));
        }
    }
    about.close();
    EXPECT_EQ(boxes.Texts(), QStringList());
}
