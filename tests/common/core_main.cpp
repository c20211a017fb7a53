// Main of the core's test program: its own temporary folder (tests/common/testscratch.h), a
// QCoreApplication and the program's settings object, nothing that needs a display. The program links no
// Qt Gui or Widgets library, so a rule that reaches for a widget, an image or the message box does not
// link here.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <cstdlib>

#include "settings/Ucommon.h"
#include "tests/common/testscratch.h"

int main(int argc, char **argv)
{
    // The program's own temporary folder: a kill leaves nothing the next run does not remove.
    UseOwnTemporaryFolder();
    setenv("ZIRA_TEST_DATA", ZIRA_TEST_DATA_DEFAULT, 0);
    setenv("ZIRA_BUILD_DIR", ZIRA_BUILD_DIR_DEFAULT, 0);
    QCoreApplication app(argc, argv);
    ProgramSettings = new CProgramSettings();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
