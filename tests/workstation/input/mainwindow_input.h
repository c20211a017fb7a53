#pragma once
// What the workstation's tests with real X input (xdotool) share: clicks at screen points, and the main
// window shown full screen over the example base (made once for a suite: nothing here writes into it). A
// suite that works with the window manager's stacking also skips without a window manager and opens the
// example patient with the scale window over the main window.
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

inline bool XcbPlatform() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

class MainWindowInput : public ::testing::Test {
protected:
    enum class Desk {
        Plain,       // the main window over the example base, nothing opened
        Stacking,    // besides: a window manager, the example patient's two bands and the scale window
    };
    explicit MainWindowInput(Desk desk) : FDesk(desk) {}

    static void SetUpTestSuite()
    {
        if (!XcbPlatform() || !XdotoolAvailable())
            return;
        folder = new ExampleProgramFolder;
        folder->Make();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        if (!XcbPlatform())
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        const bool stacking = FDesk == Desk::Stacking;
        if (stacking && !WindowManagerRunning())
            GTEST_SKIP() << "needs a window manager on the display (scripts/test runs the suite under openbox)";
        ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
        ASSERT_TRUE(folder && !folder->Base.isEmpty() && QDir(folder->Base).exists()) << "the example base";
        ProgramSettings->ShowParameters = stacking;
        w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
        if (stacking)
            CreateParametersInfoWindow();
        w->ShowMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        panels = w->Panels;
        panels->PatientsList.ScanFolder(folder->Base);
        ASSERT_GE(panels->PatientsList.Count(), 1);
        if (!stacking)
            return;
        panels->OpenPatient(panels->PatientsList, 0);
        ASSERT_EQ(panels->PanelList.size(), 2) << "the example patient's two measurements";
        panels->PanelList.first()->PanelClick();
        w->UpdateStatus();
        ASSERT_TRUE(fmParametersInfo && QTest::qWaitForWindowExposed(fmParametersInfo));
        // The window manager has taken the windows (and made the main window full screen).
        ASSERT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(fmParametersInfo, w); }, 3000))
            << "the scale window over the main window at the start";
    }
    void TearDown() override
    {
        CancelModalHooks();
        if (fmErrorMessage)
            fmErrorMessage->close();
        FreeParametersInfoWindow();
        if (w) {
            w->close();
            delete w.data();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProgramSettings->ShowParameters = false;
    }

    // Two patients' first bands side by side, the first in histogram mode: COMPARE is enabled.
    void TwoBandsToCompare()
    {
        panels->MultiWindowMode = true;
        panels->OpenPatient(panels->PatientsList, 0);
        panels->OpenPatient(panels->PatientsList, 1);
        while (panels->PanelList.size() > 2)
            panels->ClosePanel(panels->PanelList.last());
        ASSERT_EQ(panels->PanelList.size(), 2);
        w->Button(Command::HistogrStat)->setChecked(true);
        panels->PanelList[0]->ToggleHistogramMode();
        w->ApplyMode();
    }

    static inline ExampleProgramFolder *folder = nullptr;
    ScriptedMessages boxes;
    QPointer<TfmMain> w;
    TPatientPanels *panels = nullptr;

private:
    Desk FDesk;
};
