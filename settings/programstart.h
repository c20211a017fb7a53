#pragma once
// What both stations' program entries share: the --unattended option, how a refused start is told and the
// window system the program runs on.
#include <QByteArray>
#include <QString>

// --unattended: a refused start is only written to standard error, no box waits for a click (for scripted
// runs; the checks themselves always run).
bool UnattendedRun(int argc, char **argv);

// Tells why the program does not start: on standard error under the program's name, and in the program's
// own box unless the run is unattended.
void ReportStartRefusal(const char *program, const QString &text, bool unattended);

// What the window system choice reads of the environment.
struct TPlatformEnvironment {
    QByteArray QpaPlatform;    // QT_QPA_PLATFORM (empty: none chosen)
    QByteArray WaylandDisplay; // WAYLAND_DISPLAY
    QByteArray SessionType;    // XDG_SESSION_TYPE
    QByteArray Display;        // DISPLAY
};

// The program places its own windows, drags borderless ones, maximizes its main window and drops input during long
// work through X11, none of which a Wayland client may do: on a Wayland desktop it runs on X11 (XWayland).
// Returns the Qt platform to ask for ("xcb"), or empty where the choice is left as it is: the user chose a
// platform (QT_QPA_PLATFORM, or -platform on the command line), the desktop is not a Wayland one, or there
// is no X server to reach (no DISPLAY).
QByteArray PlatformToRequest(const TPlatformEnvironment &env, int argc, const char *const *argv);

// Reads the environment and sets QT_QPA_PLATFORM to PlatformToRequest's answer, if any. Call before the
// QApplication is made.
void ChooseWindowSystem(int argc, char **argv);
