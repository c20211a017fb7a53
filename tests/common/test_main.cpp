// Shared main of every test program: its own temporary folder (tests/common/testscratch.h), a QApplication
// on the offscreen platform unless the environment already names one, the program's settings object, and a
// help viewer that shows nothing.
#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

#include "settings/Ucommon.h"
#include "settings/printchoices.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/testscratch.h"
#include "workstation/helpviewer.h"

namespace {
// Tests never start the real help viewer: this one is there and shows nothing.
class TSilentHelpLauncher : public THelpLauncher {
public:
    bool Found() const override { return true; }
    void Start(const QStringList &) override {}
    void CloseAll() override {}
};

// A modal-window hook lives only as long as the test that set it; the print dialog's kept choices too (each
// test is a session of its own: a grey print of one test never makes another's print grey).
class TModalHooksEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        CancelModalHooks();
        SessionPrintChoices() = TPrintChoices();
    }
};
} // namespace

int main(int argc, char **argv)
{
    // The program's own temporary folder: a kill leaves nothing the next run does not remove.
    UseOwnTemporaryFolder();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZIRA_TEST_DATA", ZIRA_TEST_DATA_DEFAULT, 0);
    setenv("ZIRA_BUILD_DIR", ZIRA_BUILD_DIR_DEFAULT, 0);
    QApplication app(argc, argv);
    ProgramSettings = new CProgramSettings();
    SetHelpLauncherFactory([] { return std::make_unique<TSilentHelpLauncher>(); });
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TModalHooksEnd);
    const int rc = RUN_ALL_TESTS();
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
