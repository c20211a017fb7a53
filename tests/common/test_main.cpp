// Shared main of every test program: a QApplication on the offscreen platform unless the
// environment already names one, and the program's settings object.
#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

#include "settings/Ucommon.h"

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZIRA_TEST_DATA", ZIRA_TEST_DATA_DEFAULT, 0);
    setenv("ZIRA_BUILD_DIR", ZIRA_BUILD_DIR_DEFAULT, 0);
    QApplication app(argc, argv);
    ProgramSettings = new CProgramSettings();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
