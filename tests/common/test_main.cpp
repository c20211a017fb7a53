// Shared main of every test program: a QApplication on the offscreen platform unless the
// environment already names one (the suite runs under xvfb-run with xcb for OpenGL tests).
#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
