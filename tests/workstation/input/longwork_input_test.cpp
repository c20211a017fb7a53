// Clicks and keys made with real X input while a long work runs under the wait cursor - a batch opening of
// many bands, a copy of many bands - are dropped when the work ends: no band is closed, no window opened, no
// command started by them. Input made afterwards acts as always.
#include "export/Ufmcopy.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/layerrender.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmsetproto.h"
#include "settings/commandbutton.h"
#include "settings/longwork.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// What a doctor might do while the program works, through the X server: the band's close button, a
// double-click on a layer picture (a histogram window), COPYING, then Return, space and Escape to whatever
// has the focus.
bool Fidget(TfmMain *w, TIzmerPanel *band)
{
    QStringList a;
    const auto at = [&a](QPoint p) { a << "mousemove" << QString::number(p.x()) << QString::number(p.y()); };
    at(Centre(band->albnClose));
    a << "click" << "1";
    at(Centre(band->imMeasuring[2]));
    a << "click" << "--repeat" << "2" << "--delay" << "40" << "1";
    at(Centre(w->Button(Command::Copy)));
    a << "click" << "1";
    a << "key" << "Return" << "space" << "Escape";
    return QProcess::execute(QStringLiteral("xdotool"), a) == 0;
}

// Runs an action once, from inside the next band's layer resampling (so inside the opening of bands).
struct DuringResampling {
    static inline LayerResampler Original;
    static inline std::function<void()> Once;
    static int Resample(float *dst, int dw, int dh, const float *src, int sw, int sh)
    {
        if (Once) {
            const std::function<void()> f = std::move(Once);
            Once = nullptr;
            f();
        }
        return Original.Resample(dst, dw, dh, src, sw, sh);
    }
};

// Runs an action once, when the long work's bar is first painted (so inside the work).
class AtFirstProgress : public QObject {
public:
    explicit AtFirstProgress(std::function<void()> action) : Action(std::move(action)) { qApp->installEventFilter(this); }
    ~AtFirstProgress() override { qApp->removeEventFilter(this); }
    bool Ran = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!Ran && e->type() == QEvent::Paint && o->objectName() == QLatin1String("LongWorkProgress")) {
            Ran = true;
            Action();
        }
        return false;
    }
    std::function<void()> Action;
};

// Closes every window other than the main window as it shows, and names it: a window the input would have
// opened (a modal one would hold the test otherwise).
class WindowCloser : public QObject {
public:
    explicit WindowCloser(QWidget *main) : Main(main) { qApp->installEventFilter(this); }
    ~WindowCloser() override { qApp->removeEventFilter(this); }
    QStringList Opened;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *widget = qobject_cast<QWidget *>(o);
        if (e->type() == QEvent::Show && widget && widget->isWindow() && widget != Main &&
            widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::Popup) {
            Opened << widget->metaObject()->className();
            QPointer<QWidget> shown(widget);
            QMetaObject::invokeMethod(
                qApp,
                [shown] {
                    if (auto *d = qobject_cast<QDialog *>(shown.data()))
                        d->done(QDialog::Rejected);
                    else if (shown)
                        shown->close();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    QWidget *Main;
};

class LongWorkInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
        ASSERT_NO_FATAL_FAILURE(folder.Make());
        w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
        w->ShowMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        panels = w->Panels;
        panels->PatientsList.ScanFolder(folder.Base);
        panels->MultiWindowMode = true;
        ASSERT_GE(panels->PatientsList.Count(), 3);
        panels->OpenPatient(panels->PatientsList, 0);
        w->ApplyMode();
        w->activateWindow();
        w->raise();
        QTest::qWait(200);
    }
    void TearDown() override
    {
        CancelModalHooks();
        if (w) {
            w->close();
            delete w.data();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        folder.RestoreSettings();
    }

    // After the work: the queue runs; nothing the input asked for happens.
    void ExpectNothingCameOfTheInput(const QList<QPointer<TIzmerPanel>> &bands)
    {
        QStringList opened;
        {
            WindowCloser closer(w);
            // The input made during the work taken (a move of the pointer sent after it came), and what it
            // posted run.
            EXPECT_TRUE(XPointerMoveTaken(Centre(panels->PanelList.first()->imMeasuring[2]) + QPoint(1, 1)));
            bool drained = false;
            QMetaObject::invokeMethod(qApp, [&] { drained = true; }, Qt::QueuedConnection);
            EXPECT_TRUE(QTest::qWaitFor([&] { return drained; }, 10000));
            opened = closer.Opened;
        }
        EXPECT_TRUE(opened.isEmpty()) << opened.join(',').toStdString();
        ASSERT_EQ(panels->PanelList.size(), bands.size()) << "a band was closed";
        for (qsizetype i = 0; i < bands.size(); ++i)
            EXPECT_EQ(panels->PanelList[i], bands[i].data());
        EXPECT_TRUE(panels->HistogramWindows.isEmpty()) << "a histogram window was opened";
        for (QWidget *t : QApplication::topLevelWidgets())
            EXPECT_FALSE(t != w && t->isVisible() && !t->inherits("QProgressBar")) << t->metaObject()->className();
        EXPECT_EQ(fmCopy, nullptr);
        EXPECT_FALSE(TLongWork::DroppingInput());
        for (const auto &b : boxes.Boxes())
            ADD_FAILURE() << "unexpected message: " << b.Text.toStdString();
    }

    // Input after the work acts: a double-click on a layer picture opens its histogram window.
    void ExpectInputActsAgain()
    {
        TIzmerPanel *first = panels->PanelList.first();
        w->raise();
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {"mousemove", QString::number(Centre(first->imMeasuring[2]).x()),
                                     QString::number(Centre(first->imMeasuring[2]).y()), "click", "--repeat", "2",
                                     "--delay", "40", "1"}),
                  0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000));
    }

    QList<QPointer<TIzmerPanel>> Bands() const
    {
        QList<QPointer<TIzmerPanel>> list;
        for (TIzmerPanel *p : panels->PanelList)
            list << p;
        return list;
    }

    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    QPointer<TfmMain> w;
    TPatientPanels *panels = nullptr;
};
} // namespace

TEST_F(LongWorkInput, ClicksAndKeysDuringABatchOpeningOfBandsAreDropped)
{
    QList<int> others;
    for (int i = 1; i < panels->PatientsList.Count(); ++i)
        others << i;
    TIzmerPanel *first = panels->PanelList.first();
    bool fidgeted = false;
    DuringResampling::Original = PanelLayerResampler;
    DuringResampling::Once = [&] { fidgeted = Fidget(w, first); };
    LayerResampler hooked = PanelLayerResampler;
    hooked.Resample = &DuringResampling::Resample;
    {
        const QScopedValueRollback swap(PanelLayerResampler, hooked);
        panels->OpenPatients(panels->PatientsList, others);
    }
    ASSERT_TRUE(fidgeted);
    ASSERT_GT(panels->PanelList.size(), 2);
    ExpectNothingCameOfTheInput(Bands());
    ExpectInputActsAgain();
}

TEST_F(LongWorkInput, ClicksAndKeysDuringACopyOfManyBandsAreDropped)
{
    QList<int> others;
    for (int i = 1; i < panels->PatientsList.Count(); ++i)
        others << i;
    panels->OpenPatients(panels->PatientsList, others);
    w->ApplyMode();
    QTest::qWait(200);
    const QList<QPointer<TIzmerPanel>> bands = Bands();
    ASSERT_GT(bands.size(), 2);
    const QString into = folder.FilePath(QStringLiteral("copy"));
    ASSERT_TRUE(QDir().mkpath(into));
    const QScopedValueRollback delay(TLongWork::ProgressDelayMs, 0);
    bool fidgeted = false;
    AtFirstProgress during([&] { fidgeted = Fidget(w, panels->PanelList.first()); });
    WhenModalShown([&](QWidget *m) {
        auto *choice = qobject_cast<TfmSetProto *>(m);
        ASSERT_TRUE(choice);
        WhenModalShown([&](QWidget *m2) {
            auto *f = qobject_cast<TfmCopy *>(m2);
            ASSERT_TRUE(f);
            f->alrbnAll->click();
            f->aledDestDir->setText(into);
            f->albnOk->click();
        });
        choice->albnOk->click();
    });
    w->albnCopyClick();
    ASSERT_TRUE(during.Ran);
    ASSERT_TRUE(fidgeted);
    // The copy is whole.
    int copied = 0;
    for (const QString &name : QDir(into).entryList(QDir::Files))
        copied += name.endsWith(QLatin1String(".tdb"), Qt::CaseInsensitive);
    EXPECT_EQ(copied, bands.size());
    ExpectNothingCameOfTheInput(bands);
    ExpectInputActsAgain();
}
