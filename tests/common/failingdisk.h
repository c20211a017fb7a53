#pragma once
// A disk that fails its flushes, renames or writes: hooks for TFileCallHooks that answer as a failing medium
// does (EIO, or ENOSPC when full), so a test can show what each save tells when the disk does not confirm its
// data or refuses it.
#include "platform/filecalls.h"

#include <cerrno>

inline int FlushFailsWithEio(int)
{
    errno = EIO;
    return -1;
}

inline int RenameFailsWithEio(const char *, const char *)
{
    errno = EIO;
    return -1;
}

inline ssize_t WriteRefusedWithEio(int, const void *, size_t)
{
    errno = EIO;
    return -1;
}

// A medium that is full (a write refused for lack of space: the file system's own words).
inline ssize_t WriteRefusedForSpace(int, const void *, size_t)
{
    errno = ENOSPC;
    return -1;
}

// The two ways a failing medium ends a save through a temporary and a rename: only the flush of its folder
// fails (Named: the new file has its name, the disk did not confirm it), or the rename fails (the file as it
// was): every call that gives a name, the rename of a new file that replaces nothing and a hard link too.
struct TFailingSave {
    const char *What;
    TFileCallHooks Hooks;
    bool Named;
};
inline const TFailingSave kFailingSaves[] = {
    {"its folder's flush fails", {.FsyncFolder = FlushFailsWithEio}, true},
    {"its rename fails",
     {.Link = RenameFailsWithEio, .Rename = RenameFailsWithEio, .RenameNoReplace = RenameFailsWithEio},
     false},
};
