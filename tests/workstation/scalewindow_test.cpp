// The conductivity-scale window with the real main window: shown with the PARAMETERS setting in the
// diagnostics mode, closed by its own button, following the current band.
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ScaleWindowWithMain : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = InstallTestSettings(program, base.path(), norm.path(), [](CProgramSettings &s) {
            s.ContrastLeft = 0.0;
            s.ContrastRight = 1.0;
            s.ShowParameters = false;
        });
    }
    void TearDown() override
    {
        CloseTestMainWindow(false);
        FreeParametersInfoWindow();
        RestoreTestSettings(previous);
    }
    void AddPatient(const char *code, uint32_t stamp)
    {
        auto data = TestRecord({QString::fromLatin1(code), QStringLiteral("A"), 1, 1, 1960, stamp});
        FillTestLayers(*data);
        WriteMeasurementFile(base.filePath(MeasurementFileName(stamp)), *data, nullptr, nullptr);
    }

    ScriptedMessages boxes;
    QTemporaryDir program, base, norm;
    CProgramSettings *previous = nullptr;
};

} // namespace

TEST_F(ScaleWindowWithMain, VisibleExactlyWithParametersInDiagnostics)
{
    auto *w = new TfmMain(QSize(1024, 768));
    CreateParametersInfoWindow();
    ASSERT_NE(fmParametersInfo, nullptr);
    EXPECT_EQ(fmParametersInfo->property("HelpContext").toInt(), 2005);
    w->UpdateStatus();
    EXPECT_FALSE(fmParametersInfo->isVisible());

    w->Button(Command::ShowParemeters)->click();
    EXPECT_TRUE(ProgramSettings->ShowParameters);
    EXPECT_TRUE(fmParametersInfo->isVisible());
    EXPECT_TRUE(w->Button(Command::ShowParemeters)->isChecked());
    EXPECT_EQ(fmParametersInfo->lContrast->text(), QStringLiteral("Contrast: left value = 0.00  right value = 1.00"));

    // The screening mode never shows it.
    ProgramSettings->ScreeningMode = true;
    w->UpdateStatus();
    EXPECT_FALSE(fmParametersInfo->isVisible());
    ProgramSettings->ScreeningMode = false;
    w->UpdateStatus();
    EXPECT_TRUE(fmParametersInfo->isVisible());

    // Its own close button switches PARAMETERS off.
    fmParametersInfo->albnClose->click();
    EXPECT_FALSE(fmParametersInfo->isVisible());
    EXPECT_FALSE(ProgramSettings->ShowParameters);
    EXPECT_FALSE(w->Button(Command::ShowParemeters)->isChecked());
    w->Button(Command::ShowParemeters)->click();
    EXPECT_TRUE(fmParametersInfo->isVisible());

    // Closing the main window frees it.
    w->close();
    EXPECT_EQ(fmParametersInfo, nullptr);
}

TEST_F(ScaleWindowWithMain, FollowsTheCurrentBandAndTheDisplaySettings)
{
    AddPatient("S1", 1700000000);
    AddPatient("S1", 1700100000);
    auto *w = new TfmMain(QSize(1024, 768));
    CreateParametersInfoWindow();
    TPatientPanels *panels = w->Panels;
    panels->PatientsList.ScanFolder(base.path());
    panels->OpenPatient(panels->PatientsList, 0);
    ASSERT_EQ(panels->PanelList.size(), 2);
    TIzmerPanel *first = panels->PanelList[0], *second = panels->PanelList[1];
    first->ContrastLeft = 0.4;
    first->InvertingScale = true;

    // Hidden: a band click leaves it alone.
    first->PanelClick();
    EXPECT_EQ(fmParametersInfo->Redraws(), 0);

    w->Button(Command::ShowParemeters)->click();
    ASSERT_TRUE(fmParametersInfo->isVisible());
    // Shown while the first band is current: its values, not the settings'.
    EXPECT_EQ(fmParametersInfo->Shown().Left, 0.4);
    EXPECT_TRUE(fmParametersInfo->Shown().Invert);
    second->PanelClick();
    EXPECT_EQ(fmParametersInfo->Shown().Left, 0.0);
    EXPECT_FALSE(fmParametersInfo->Shown().Invert);
    first->PanelClick();
    EXPECT_EQ(fmParametersInfo->lContrast->text(), QStringLiteral("Contrast: left value = 0.40  right value = 1.00"));

    // A main-window display command: every band takes the settings, the window the current band's.
    const int before = fmParametersInfo->Redraws();
    w->Button(Command::ColorScale)->click();
    EXPECT_EQ(fmParametersInfo->Shown().ColorScale, ProgramSettings->ColorScale);
    EXPECT_EQ(fmParametersInfo->Shown().Left, 0.0);
    EXPECT_GT(fmParametersInfo->Redraws(), before);

    // With no band left, the settings' values.
    ProgramSettings->ContrastLeft = 0.2;
    panels->CloseAll();
    panels->ApplyDisplaySettings();
    EXPECT_EQ(fmParametersInfo->Shown().Left, 0.2);
}
