#pragma once
// Programs the program starts for the user and ends itself (the help viewer): such a program ends with it,
// however it ends, also when it is killed or crashes and cleans up nothing. The kernel sends the started
// program SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG): start it from the GUI thread, which
// lives as long as the program. Programs handed over to the desktop on purpose (xdg-open, xdg-email, brasero:
// a CD project or a mail the doctor goes on with) are started without it and stay.
class QProcess;

// Makes the process, not yet started, end when this program ends (Linux; elsewhere nothing changes).
void EndWithThisProgram(QProcess &process);
