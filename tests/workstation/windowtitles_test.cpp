// The titles of the workstation's windows, as taskbars, window lists and Alt+Tab show them: each window has its
// words (a text number), never its form's name, which stays its objectName for whatever finds it by name.
// First: a header below declares a function of the name of one of its types.
#include "workstation/Ufminformatia.h"

#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmvexobppar.h"
#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmcomparenorma.h"
#include "analysis/Ufmfilmcodec.h"
#include "analysis/Ufmhistogram.h"
#include "export/Ufmcopy.h"
#include "measurement/Ufmin.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/Ufmselectregion.h"
#include "reports/Ufmotchet.h"
#include "reports/Ufmotchetshablon.h"
#include "reports/Ufmreport.h"
#include "settings/Ucommon.h"
#include "settings/Ufmabout.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufmsetproto.h"
#include "settings/windowlisting.h"
#include "tests/common/scriptedmessages.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"
#include "workstation/Ufmsplash.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {
// Each row of the table pairs a form name with a factory and the number of the text expected as
// its title, and a single test walks the rows: it makes a window, shows it, compares its title and
// name, and destroys it. The main window is the exception: it is built before the loop and stays
// alive until every other row is done, so the other windows are all made and shown while it
// exists.
struct TitledWindow {
    // Not a unique key: the fmPatientSearch and fmCopy rows repeat it with different titles. It
    // also labels a failure in the trace.
    const char *Form;                       // the form's name, its objectName where it has one
    // Gives a new window that the caller must delete; nothing is built until the loop reaches the
    // row.
    std::function<QWidget *()> Make;
    int TextId;
};
} // namespace

TEST(WindowTitles, EveryWindowShowsItsWordsAndKeepsItsFormName)
{
    ScriptedMessages boxes;
    // The main window's row must stay first, because the code below picks it out as windows[0].
    const TitledWindow windows[] = {
        {"fmMain", [] { return new TfmMain(QSize(1024, 768)); }, 30900},
        {"fmSplash", [] { return new TfmSplash; }, 30900},
        {"fmPatientSelect", [] { return new TfmPatientSelect; }, 300},
        {"fmPatientSearch", [] { return new TfmPatientSearch; }, 407},
        // ARCHIVE and the program's other choices of a folder: titled as their heading reads.
        {"fmPatientSearch", [] {
             auto *f = new TfmPatientSearch;
             // The title follows the configuration, not the class: the same form expects 407 when
             // left alone, 136 here and for NewMonth, 138 for NormMissing and 421 for NormBase.
             f->ConfigureArchive(ArchiveVariant::PatientsBase, QStringLiteral("a"), QStringLiteral("a"), false);
             return f;
         }, 136},
        {"fmPatientSearch", [] {
             auto *f = new TfmPatientSearch;
             f->ConfigureArchive(ArchiveVariant::NewMonth, QStringLiteral("a"), QStringLiteral("b"), false);
             return f;
         }, 136},
        {"fmPatientSearch", [] {
             auto *f = new TfmPatientSearch;
             f->ConfigureArchive(ArchiveVariant::NormMissing, QStringLiteral("a"), QStringLiteral("a"), false);
             return f;
         }, 138},
        {"fmPatientSearch", [] {
             auto *f = new TfmPatientSearch;
             f->ConfigureArchive(ArchiveVariant::NormBase, QStringLiteral("a"), QStringLiteral("a"), false);
             return f;
         }, 421},
        {"fmPatientData", [] { return new TfmPatientData; }, 500},
        {"fmMedCard", [] { return new TfmMedCard; }, 30902},
        {"fmInformatia", [] { return new TfmInformatia; }, 1100},
        {"fmParametersInfo", [] { return new TfmParametersInfo; }, 1300},
        {"fmParameters", [] { return new TfmParameters; }, 1000},
        {"fmSelectRegion", [] { return new TfmSelectRegion; }, 900},
        {"fmIN", [] { return new TfmIN; }, 30904},
        {"fmHistogram", [] { return new TfmHistogram; }, 30905},
        {"fmCompareIzmer", [] { return new TfmCompareIzmer; }, 30907},
        {"fmCompareNorma", [] { return new TfmCompareNorma; }, 1600},
        {"fmFilmCodec", [] { return new TfmFilmCodec; }, 30140},
        {"fmOtchet", [] { return new TfmOtchet; }, 30908},
        {"fmOtchetShablon", [] { return new TfmOtchetShablon; }, 30910},
        {"fmReport", [] { return new TfmReport; }, 30911},
        {"fmAbout", [] { return new TfmAbout; }, 30912},
        {"fmErrorMessage", [] { return new TfmErrorMessage; }, 30913},
        {"fmCopy", [] { return new TfmCopy; }, 30915},
        {"fmCopy", [] {
             auto *f = new TfmCopy;
             // Called before the title is checked, so this row expects 30920 where the plain form
             // expects 30915.
             f->UseNormLayout(); // ADD TO NORM's dialog
             return f;
         }, 30920},
        {"fmSetProto", [] { return new TfmSetProto; }, 30918},
        {"fmVexoBPPar2", [] { return new TfmVexoBPPar2(0); }, 30917},
        {"fmOldIzmer", [] { return new TfmOldIzmer(IZMER_HEADER{}, {}); }, 30919},
    };
    // The main window, made first, installs the rule for the program's windows.
    std::unique_ptr<QWidget> main(windows[0].Make());
    // Taken by reference, since the first row is recognised by its address; a copy would never
    // match and a second main window would be made.
    for (const TitledWindow &t : windows) {
        SCOPED_TRACE(t.Form);
        // Null for the first row, whose window main owns; otherwise the window dies at the end of
        // the pass, even when an assertion leaves the test early.
        std::unique_ptr<QWidget> made(&t == &windows[0] ? nullptr : t.Make());
        QWidget *w = made ? made.get() : main.get();
        ASSERT_TRUE(w);
        // The unique_ptr owns the window, so Qt must not delete it on close as well.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        // Asked before show(), so the number may not depend on the window having been shown.
        EXPECT_EQ(WindowTitleText(w), t.TextId);
        w->show();
        const QString title = w->windowTitle();
        EXPECT_EQ(title, LoadText(t.TextId));
        // The comparison above would also pass if both texts were empty.
        EXPECT_FALSE(title.isEmpty());
        EXPECT_FALSE(title.startsWith(QLatin1String("fm")));
        EXPECT_NE(title, w->objectName());
        // A window without an objectName is accepted; only a wrong name fails.
        if (!w->objectName().isEmpty()) {
            EXPECT_EQ(w->objectName(), QLatin1String(t.Form)) << "found by its form name";
        }
        w->hide();
    }
    main.reset();
    // Deferred deletions normally wait for an event loop, and the test starts none here, so those
    // still pending for any object are carried out now, after the last window is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
