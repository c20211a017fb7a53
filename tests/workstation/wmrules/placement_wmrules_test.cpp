// Where the program's windows open on a desktop with panels, under each window manager the test command runs
// these tests with (openbox and metacity and xfwm4 with a panel at the top of the screen, icewm with its
// taskbar at the bottom; marco with a top panel by hand), with real X: every form opens centred on the work
// area, at its first opening and at every later one, Qt's own dialogs too, a form stays centred when its size
// changes, and the main window is maximized to the work area, so no panel covers a button or a status line of
// it while another window of the program has the focus.
#include "analysis/Ufm3dlist.h"
#include "acquisition/Ufmizmersettings.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"
#include "measurement/Upatientdata.h"
#include "settings/Ufmabout.h"
#include "export/Ufmcopy.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/commondialogs.h"
#include "tests/common/rootgrabs.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QScreen>
#include <QTemporaryDir>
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

    // Where the window manager shows the window: waits (5 s at most) until it is centred on the work area with
    // the size the program gave it last, and gives its last place either way.
    static QRect PlaceOnceShown(QWidget *window)
    {
        QRect place;
        if (!QTest::qWaitForWindowExposed(window))
            return place;
        (void)QTest::qWaitFor(
            [&] {
                place = XPlace(window);
                return place.size() == window->size() && CentredOnWorkArea(place);
            },
            5000);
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

// Qt's own dialogs (the print dialog of PRINT, PRINT SINGLE and PRINT ALL; the save dialog of the 3D view's SAVE
// IMAGE and CREATE MOVIE), the second of ADD TO NORM's "Replace?" questions (answered with real clicks, as a
// doctor does: under marco a box coming up right after another is moved off a place it got too early) and
// SEARCH once its ARCHIVE button has shrunk it, keeping its top, open and stay centred on the work area.
TEST_F(WmRules, QtsOwnDialogsAndDialogsThatChangeTheirSizeAreCentredOnTheWorkArea)
{
    const QRect area = WorkArea();
    struct Opened {
        const char *Dialog;
        std::vector<QRect> Places;
    };
    std::vector<Opened> opened;
    const auto placeAndReject = [](std::vector<QRect> &places) {
        return [&places](QWidget *m) {
            places.push_back(PlaceOnceShown(m));
            if (auto *d = qobject_cast<QDialog *>(m))
                d->reject();
        };
    };
    {
        std::vector<QRect> places;
        for (int opening = 0; opening < 2; ++opening) {
            WhenModalShown(placeAndReject(places));
            QPrinter printer;
            (void)PrintDialog1()(w, printer);
        }
        opened.push_back({"print dialog", places});
    }
    {
        std::vector<QRect> places;
        WhenModalShown(placeAndReject(places));
        (void)Save3DFileName()(w, QStringLiteral("JPEG Image File (*.jpg)"),
                               QDir(folder->Base).filePath(QStringLiteral("picture.jpg")), QStringLiteral("jpg"));
        opened.push_back({"3D view's save dialog", places});
    }
    {
        // Both bands are in the norm base already: two questions, the program's own boxes.
        QTemporaryDir norm;
        ASSERT_TRUE(norm.isValid());
        const QString normBefore = ProgramSettings->NormBase;
        ProgramSettings->NormBase = norm.path();
        for (TIzmerPanel *band : panels->PanelList)
            ASSERT_TRUE(QFile::copy(band->FilePath, QDir(norm.path()).filePath(QFileInfo(band->FilePath).fileName())));
        const MessageSink scripted = SetMessageSink(ShowMessageForm);
        std::vector<QRect> places;
        int questions = 0;
        std::function<void(QWidget *)> replace = [&](QWidget *m) {
            auto *box = qobject_cast<TfmErrorMessage *>(m);
            places.push_back(PlaceOnceShown(m));
            if (!box)
                return;
            ++questions;
            if (places.size() < 2)
                WhenModalShown(replace, 2000, box);
            const QPointer<TfmErrorMessage> answered(box);
            (void)XClickAt(Centre(box->albnOK));
            // A click the window manager did not let through is made here, so the command ends.
            if (!QTest::qWaitFor([&] { return !answered || !answered->isVisible(); }, 5000))
                answered->done(1);
        };
        WhenModalShown([&](QWidget *m) {
            auto *copy = qobject_cast<TfmCopy *>(m);
            if (!copy)
                return;
            WhenModalShown(replace, 2000, copy);
            (void)PlaceOnceShown(copy);
            (void)XClickAt(Centre(copy->alrbnAll));
            (void)QTest::qWaitFor([&] { return copy->alrbnAll->isChecked(); }, 5000);
            (void)XClickAt(Centre(copy->albnOk));
            const QPointer<TfmCopy> answered(copy);
            if (!QTest::qWaitFor([&] { return !answered || !answered->isVisible(); }, 5000)) {
                copy->alrbnAll->click();
                copy->albnOk->click();
            }
        });
        w->albnCopyNormaClick();
        SetMessageSink(scripted);
        ProgramSettings->NormBase = normBefore;
        EXPECT_EQ(questions, 2) << "a question for each band";
        opened.push_back({"ADD TO NORM's Replace questions", places});
    }
    {
        TfmPatientSearch search(w);
        std::vector<QRect> places;
        WhenModalShown([&](QWidget *m) {
            places.push_back(PlaceOnceShown(m));
            search.alrbnArchive->click();
            places.push_back(PlaceOnceShown(m));
            EXPECT_EQ(places.back().size(), QSize(445, 113)) << "ARCHIVE shows only the folder part";
            search.reject();
        });
        search.ShowModal();
        opened.push_back({"SEARCH, and after ARCHIVE", places});
    }
    for (const Opened &o : opened) {
        SCOPED_TRACE(o.Dialog);
        EXPECT_GE(o.Places.size(), 1u);
        for (const QRect &place : o.Places)
            EXPECT_TRUE(CentredOnWorkArea(place)) << Described(place) << " in the work area " << Described(area);
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}
