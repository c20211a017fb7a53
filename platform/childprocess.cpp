#include "platform/childprocess.h"

#include <QProcess>

#include <csignal>

#if defined(__linux__)
#include <sys/prctl.h>
#include <unistd.h>
#endif

void EndWithThisProgram(QProcess &process)
{
#if defined(__linux__)
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Between fork and exec: system calls only. The signal outlives the exec. A parent that ended before
        // it was asked for (the child has another parent then) ends the child at once.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
#else
    (void)process;
#endif
}
