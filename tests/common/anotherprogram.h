#pragma once
// Another workstation on the same patients base, as a process of its own: runs `work` in a forked child
// and waits for it (the test fails when the child does not end normally).
#include <functional>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

inline void InAnotherProgram(const std::function<void()> &work)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
