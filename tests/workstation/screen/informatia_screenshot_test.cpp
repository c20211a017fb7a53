// The measurement information window on a real X screen, narrow and widened, with a Chinese name and
// comment: pictures go into the build folder for a person to look at.
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Writes one measurement into a temporary folder, opens it through the main window's patient list
// and brings up the information window from there. The name label, the width after the conditions
// button is clicked and the window's disappearance with the main window are checked; the two
// pictures are only saved. The global settings are swapped for the length of the test.
TEST(InformationWindowScreen, NarrowAndWidened)
{
    // Skipping before ProgramSettings is replaced leaves nothing to put back.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
    QTemporaryDir dir;
    ScriptedMessages boxes;
    CProgramSettings *previous = ProgramSettings;
    ProgramSettings = new CProgramSettings(dir.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->PatientsBase = dir.path();
    ProgramSettings->NormBase = dir.path();

    TestPatient p{QStringLiteral("1024"), QString::fromUtf8("李秀英"), 15, 6, 1971, StampOf(2026, 11, 30),
                  QString::fromUtf8("左侧乳房外上象限复查")};
    auto data = TestRecord(p);
    FillTestLayers(*data);
    data->Header.Phase1 = 1;
    data->Header.Phase1Days = 9;
    data->Header.Births = 1;
    data->Header.Position = 2;
    data->Header.Side = 1;
    data->Header.Segment = 2;
    WriteMeasurementFile(dir.filePath(MeasurementFileName(p.Stamp)), *data, nullptr, nullptr);

    // Built after the file is written: the list is searched next with no ScanFolder call in
    // between.
    auto *w = new TfmMain(QSize(1024, 768));
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf(QStringLiteral("1024")));
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fmInformatia));
    EXPECT_EQ(fmInformatia->lFIO->text(), QString::fromUtf8("李秀英"));
    EXPECT_TRUE(fmInformatia->grab().save(QDir(buildDir).filePath(QStringLiteral("informatia_narrow.png"))));
    fmInformatia->albnMeasuringConditions->click();
    (void)QTest::qWaitFor([&] { return fmInformatia->width() == 617; }, 5000); // checked below
    // The wait's result is dropped, so after a 5-second timeout this check fails and reports the
    // actual width.
    EXPECT_EQ(fmInformatia->width(), 617);
    EXPECT_TRUE(fmInformatia->grab().save(QDir(buildDir).filePath(QStringLiteral("informatia_wide.png"))));
    w->close();
    // Deferred deletions wait for an event loop, and none runs here; without this flush the
    // pointer check below could still see the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fmInformatia.isNull());
    delete ProgramSettings;
    ProgramSettings = previous;
}
