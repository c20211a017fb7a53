#pragma once
// The 3D window of a panel on a real X screen with Mesa's software renderer: the set of panels with the
// analysis host, a measurement with a name, and the window opened as the panel's 3D command opens it.
#include "tests/measurement/panel_fixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include "analysis/Ufm3dlist.h"
#include "analysis/Uimage3d.h"
#include "analysis/panelwindows.h"
#include "tests/common/scriptedmessages.h"

class GlPanelsHost : public TAnalysisPanelsHost {
public:
    QWidget *MainWindow() override { return Main; }
    void PanelDisplayChanged(TIzmerPanel *panel, unsigned fields) override
    {
        if (PatientPanels)
            PushPanelDisplay(*PatientPanels, panel, fields);
    }
    QWidget *Main = nullptr;
};

class View3DTest : public PanelTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        PanelTest::SetUp();
        Main.setGeometry(100, 50, 1000, 700);
        Analysis.Main = &Main;
        Panels.reset();
        Panels = std::make_unique<TPatientPanels>(List.get(), &Analysis);
        SavedOutside = ProgramSettings->Show3DOutsideContacts;
    }
    void TearDown() override
    {
        if (!Panels)
            return;
        Panels->CloseAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProgramSettings->Show3DOutsideContacts = SavedOutside;
        PanelTest::TearDown();
    }

    // A panel of a named patient's measurement.
    TIzmerPanel *NewPanel(const char *code = "V.1", uint32_t stamp = 1700003000)
    {
        IZMER_DATA d = MakeRecord(code, stamp);
        SetFieldText(d.Header.PatientName, QByteArray("Ann Smith"));
        return new TIzmerPanel(WriteFile(d), List.get(), 0);
    }

    // Opens the panel's 3D window and waits until its view draws; the opening zoom is stopped.
    Tfm3DList *Open(TIzmerPanel *p, bool stopIntro = true)
    {
        p->ToggleView3D();
        auto *w = qobject_cast<Tfm3DList *>(p->View3D.data());
        if (!w || !QTest::qWaitForWindowExposed(w))
            return nullptr;
        if (!QTest::qWaitFor([w] { return w->View && w->View->isValid() && !w->Opening(); }, 30000))
            return nullptr;
        if (stopIntro) {
            w->View->SpinTimer->stop();
            w->View->Camera.IntroRunning = false;
            w->View->Camera.TimerEnabled = false;
            w->View->Camera.Zoom = -882; // where the opening zoom ends
        }
        return w;
    }

    // A picture for a person to look at, in the build folder.
    static void SaveShot(QWidget *w, const char *name)
    {
        const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
        EXPECT_TRUE(w->grab().save(QDir(dir).filePath(QLatin1String(name))));
    }

    QWidget Main;
    GlPanelsHost Analysis;
    ScriptedMessages Boxes;
    bool SavedOutside = false;
};

inline QRgb Rgb(const QImage &picture, int x, int y) { return picture.pixel(x, y) & 0xFFFFFFu; }
