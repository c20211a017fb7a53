#pragma once
// Tests of the program on the second screen of an X server that has two (DISPLAY=:N.1): every screen has a root
// window of its own, with its own properties (the window manager's lists, the active window) and its own events,
// and a place on one screen's root means nothing on another's. The server is the test's own (Xvfb), whatever
// display the suite has: the test program runs the part of the test that needs that screen again in a process of
// its own there.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdlib>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

// Runs the named test of this test program ("Suite.DISABLED_Name": a disabled one, which the suite's own run
// leaves out) in the program started again with DISPLAY=:N.1 on the xcb platform, N an X server of its own with
// two screens (1280 x 1024 and 1024 x 768), and expects it to pass. byArgument: the program is given the display
// as Qt's argument (-display :N.1) and DISPLAY names the first screen (:N).
inline void RunOnSecondScreen(const QString &test, bool byArgument = false)
{
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.setWorkingDirectory(QDir::tempPath());
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                  QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("1024x768x24")});
    ASSERT_TRUE(server.waitForStarted(10000)) << "Xvfb (scripts/install-deps installs it)";
    const auto endServer = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(10000);
        }
    });
    // The server writes its display's number once it takes connections.
    QByteArray number;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n') || server.state() == QProcess::NotRunning;
        },
        30000));
    bool told = false;
    const uint display = number.trimmed().toUInt(&told);
    ASSERT_TRUE(told) << "Xvfb told no display";

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString second = QStringLiteral(":%1.1").arg(display);
    env.insert(QStringLiteral("DISPLAY"), byArgument ? QStringLiteral(":%1").arg(display) : second);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setWorkingDirectory(QDir::tempPath()); // a test before may have left this program in a folder now gone
    QStringList arguments{QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test};
    if (byArgument)
        arguments << QStringLiteral("-display") << second;
    program.start(QCoreApplication::applicationFilePath(), arguments);
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(120000);
    const QByteArray output = program.readAll();
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    EXPECT_TRUE(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
                output.contains("[  PASSED  ] 1 test"))
        << output.toStdString();
}

// The number of the screen the display names (DISPLAY=:N.1: 1).
inline int DisplayScreenNumber()
{
    char *host = nullptr;
    int display = 0, screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = -1;
    std::free(host);
    return screen;
}
