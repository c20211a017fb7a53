#pragma once
// A new file that must never take the place of another one: a file named from the clock (a measurement
// named by its stamp) that another program may pick at the same instant. The file is written whole under
// a temporary name beside its target (SaveTempPattern, locked while it is written, flushed to disk) and
// only then given its name, in one step that fails when the name exists:
//  - rename with RENAME_NOREPLACE (ext4, tmpfs, the kernel's vfat and exFAT): whole file or nothing, a
//    kill leaves only the temporary file, which the leftover rule removes later;
//  - where that rename is missing (NFS, FUSE file systems), a hard link of the temporary file, just as
//    whole;
//  - where hard links are missing too, the name is claimed by an exclusive create, locked, and the
//    temporary file renamed over the claim: a kill between the two leaves an empty file of that name,
//    with the temporary file of that very name beside it, by which the leftover rule tells the claim for
//    ours (RemoveStaleClaims).
// Once the name is given, its folder is flushed (FlushFolderOf): a published file keeps its name through a
// power cut; a flush that fails is told apart from a name not given.
// Of two programs that publish under one name, exactly one succeeds; the other is told the name is
// taken and may try another.
#include <QByteArray>

class CNewFile {
public:
    CNewFile() = default;
    // Removes the temporary file unless it was published.
    ~CNewFile();
    CNewFile(const CNewFile &) = delete;
    CNewFile &operator=(const CNewFile &) = delete;

    // Writes bytes into a new temporary file beside `target` (the permission bits the umask allows),
    // flushed to disk. False with errno set when it failed; Created() tells whether the temporary file
    // could be made at all.
    bool Write(const QByteArray &target, const QByteArray &bytes);
    bool Created() const { return Fd >= 0; }
    // Changes size bytes at offset of the written file before it is published, flushed again.
    bool Patch(long long offset, const char *data, long long size);
    // Writes bytes in place of everything the written file held before it is published (emptied first, so
    // that it needs no more room than its new bytes), flushed. False with errno set: the file then holds
    // part of them, and a Rewrite of the earlier bytes makes it whole again.
    bool Rewrite(const QByteArray &bytes);
    // The temporary file's path (empty before Write), for a caller that gives it a name of its own way; it
    // then calls TakenOver once the name is given, so that the temporary is no longer removed.
    const QByteArray &TempPath() const { return Temp; }
    void TakenOver() { Done = true; }

    enum class Outcome { Published, Taken, Failed, Unflushed };
    // Gives the written file the name `target` (in the temporary file's folder) when no file has it:
    // Published; Taken when the name exists (nothing changed, another name may be tried); Failed with
    // errno set (nothing named). Unflushed: the file has its name, but the flush of its folder failed
    // (errno tells why): the name may not be on the disk; it is the caller's file all the same (never
    // publish it again under another name).
    Outcome Publish(const QByteArray &target);

private:
    QByteArray Temp;
    int Fd = -1;
    bool Done = false;
};
