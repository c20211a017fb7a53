// The windows kept over the main window: each one, when shown, is transient for the main window's own
// native window (a window manager then keeps it above the full-screen main window); a modal box opened from
// one of them is transient for that window; without a main window nothing is changed.
#include "tests/export/export_fixture.h"

#include "acquisition/Ufmoldizmer.h"
#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"
#include "measurement/Ufmin.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/formconventions.h"
#include "settings/windowstacking.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

namespace {

class WindowStacking : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        for (uint32_t stamp : {1000u, 2000u})
            AddPatient({"12", "Wang", 1, 1, 1960, stamp});
    }
    void TearDown() override
    {
        if (fmErrorMessage)
            fmErrorMessage->close();
        if (fmCompareIzmer)
            delete fmCompareIzmer.data();
        FreeParametersInfoWindow();
        ExportTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TfmMain *ShownMain()
    {
        TfmMain *w = Main();
        w->show();
        Open(w, QStringLiteral("12"));
        return w;
    }
};

// The native window the shown window is transient for.
QWindow *TransientParentOf(QWidget *w)
{
    return w && w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
}

} // namespace

TEST_F(WindowStacking, EveryWindowKeptOverTheMainWindowIsTransientForIt)
{
    TfmMain *w = ShownMain();
    ASSERT_EQ(MainWindow(), w);
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    TIzmerPanel *p0 = w->Panels->PanelList[0];
    IZMER_HEADER header{};
    const struct {
        const char *Name;
        std::function<QWidget *()> Open;
    } windows[] = {
        {"scale",
         [&]() -> QWidget * {
             CreateParametersInfoWindow();
             fmParametersInfo->show();
             return fmParametersInfo;
         }},
        {"histogram", [&]() -> QWidget * { return ShowLayerHistogram(*w->Panels, p0, 1, std::nullopt, w); }},
        {"heterogeneity map",
         [&]() -> QWidget * {
             auto *f = new TfmIN();
             f->setAttribute(Qt::WA_DeleteOnClose);
             f->show();
             return f;
         }},
        {"print prompt",
         [&]() -> QWidget * {
             ShowSelectMeasurementPrompt(SelectPromptKind::Print);
             return fmErrorMessage;
         }},
        {"comparison",
         [&]() -> QWidget * {
             auto *c = new TfmCompareIzmer;
             c->setAttribute(Qt::WA_DeleteOnClose);
             c->show();
             return c;
         }},
        {"information",
         [&]() -> QWidget * {
             auto *f = new TfmInformatia(nullptr);
             f->setAttribute(Qt::WA_DeleteOnClose);
             f->show();
             return f;
         }},
        {"earlier bands",
         [&]() -> QWidget * {
             auto *f = new TfmOldIzmer(header, {});
             f->setAttribute(Qt::WA_DeleteOnClose);
             f->show();
             return f;
         }},
    };
    for (const auto &c : windows) {
        SCOPED_TRACE(c.Name);
        QPointer<QWidget> shown = c.Open();
        ASSERT_TRUE(shown && shown->isVisible());
        EXPECT_TRUE(KeptAboveMainWindow(shown));
        EXPECT_NE(shown->windowType(), Qt::Window) << "X11 marks a plain window as transient for nothing";
        EXPECT_EQ(TransientParentOf(shown), w->windowHandle());
        // Its flags changed while shown (the comparison window's stay-on-top switch): a new native window,
        // made transient for the main window again when shown.
        shown->setWindowFlag(Qt::WindowStaysOnTopHint, !(shown->windowFlags() & Qt::WindowStaysOnTopHint));
        shown->show();
        EXPECT_EQ(TransientParentOf(shown), w->windowHandle()) << "after a change of flags";
        shown->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A modal dialog comes up over the window it was opened from when that one is kept over the main window
// too (a box of the histogram window stays over the histogram window); over the main window otherwise.
TEST_F(WindowStacking, AModalDialogIsTransientForTheWindowItWasOpenedFrom)
{
    TfmMain *w = ShownMain();
    QPointer<TfmHistogram> h = ShowLayerHistogram(*w->Panels, w->Panels->PanelList[0], 2, std::nullopt, w);
    ASSERT_TRUE(h);
    for (QWidget *opener : {static_cast<QWidget *>(h.data()), static_cast<QWidget *>(w)}) {
        SCOPED_TRACE(opener->objectName().toStdString());
        opener->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(opener));
        QWindow *over = nullptr;
        TFormBase dialog;
        QTimer::singleShot(0, &dialog, [&] {
            over = TransientParentOf(&dialog);
            dialog.done(mrCancel);
        });
        dialog.ShowModal();
        EXPECT_EQ(over, opener->windowHandle());
    }
}

// Without a main window (the main window gone) a window is shown as before: Qt's own choice.
TEST_F(WindowStacking, WithoutAMainWindowNothingChanges)
{
    TfmMain *w = ShownMain();
    CloseTestMainWindow();
    ASSERT_EQ(MainWindow(), nullptr);
    (void)w;
    TFormBase dialog;
    dialog.show();
    EXPECT_EQ(TransientParentOf(&dialog), nullptr);
    dialog.close();
}
