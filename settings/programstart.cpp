/*
 * Settles start-up questions from the raw arguments and environment: PlatformToRequest decides
 * from its parameters alone, while ChooseWindowSystem gathers the variables for it and writes the
 * answer back.
 */
#include "settings/programstart.h"

#include "settings/messagesink.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>

bool UnattendedRun(int argc, char **argv)
{
    // Starts past the program's name; only an exact match counts, so "--unattended=1" does not.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unattended") == 0)
            return true;
    return false;
}

void ReportStartRefusal(const char *program, const QString &text, bool unattended)
{
    // The converted bytes are a temporary that lives until fprintf returns, so the pointer stays
    // valid.
    std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
    if (!unattended)
        DeliverMessage(MessageKind::Message, text);
}

QByteArray PlatformToRequest(const TPlatformEnvironment &env, int argc, const char *const *argv)
{
    if (!env.QpaPlatform.isEmpty())
        return {};
    // Qt reads "-platform name", also written with two dashes.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return {};
    // Either sign suffices: WAYLAND_DISPLAY "wayland-0" with no session type and DISPLAY ":0"
    // gives "xcb".
    const bool wayland = !env.WaylandDisplay.isEmpty() || env.SessionType == "wayland";
    if (!wayland || env.Display.isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

void ChooseWindowSystem(int argc, char **argv)
{
    TPlatformEnvironment env;
    env.QpaPlatform = qgetenv("QT_QPA_PLATFORM");
    env.WaylandDisplay = qgetenv("WAYLAND_DISPLAY");
    env.SessionType = qgetenv("XDG_SESSION_TYPE");
    env.Display = qgetenv("DISPLAY");
    const QByteArray platform = PlatformToRequest(env, argc, argv);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
