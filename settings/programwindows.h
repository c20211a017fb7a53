#pragma once
// The windows of another program this one starts for the user (the help viewer) kept in front of this
// program's windows while it runs, as a window of this program is (settings/windowstacking.h): each top-level
// X window of the started process (the windows whose _NET_WM_PID names it) is made transient for the main
// window's native window, unless it is transient for another window of that process already (its boxes over
// its own page stay there). The windows are looked for every few hundred milliseconds while the process
// runs, so that a box it opens later (a first-start message) is found too; the search ends with the process.
// Only on the xcb platform: elsewhere nothing is done.
class QProcess;

// Starts keeping the windows of the process (just started) above the main window; ends by itself when the
// process ends or goes.
void KeepProcessWindowsAboveMainWindow(QProcess *process);

// The interval of the search, in milliseconds.
constexpr int kProcessWindowsSearchMs = 250;
