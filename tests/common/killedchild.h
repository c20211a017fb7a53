#pragma once
// A piece of work run in a child process that is killed with SIGKILL at the step it is to die at, as a power
// cut or a kill would stop the program there: the work's hooks write one byte to the pipe they are given
// when the step is reached and then wait; the parent kills the child at that byte.
#include <functional>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Runs work(reachedFd) in a child and kills it once it tells reachedFd it got to its step (or when it ends).
// True when the step was reached. work must only make calls that are safe in a child of a program with
// threads, and end with _exit.
inline bool RunKilledWhenReached(const std::function<void(int reachedFd)> &work)
{
    int reached[2];
    if (::pipe(reached) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(reached[0]);
        ::close(reached[1]);
        return false;
    }
    if (child == 0) {
        ::close(reached[0]);
        work(reached[1]);
        ::_exit(0);
    }
    ::close(reached[1]);
    char s = 0;
    const bool got = ::read(reached[0], &s, 1) == 1;
    ::close(reached[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return got;
}
