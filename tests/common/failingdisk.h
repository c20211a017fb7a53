#pragma once
// A disk that fails its flushes: a hook for TFileCallHooks' Fsync and FsyncFolder that answers as a failing
// medium does (EIO), so a test can show what each save tells when the disk does not confirm its data.
#include <cerrno>

inline int FlushFailsWithEio(int)
{
    errno = EIO;
    return -1;
}
