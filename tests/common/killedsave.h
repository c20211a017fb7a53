#pragma once
// A save through a marked temporary (written, flushed, renamed over its file, its folder flushed) killed
// with SIGKILL at each of its steps, in a child process (tests/common/killedchild.h): the file call hooks
// (platform/filecalls.h) stop the child at the step, and only in a call on a file whose name carries our
// mark, so that whatever else the save writes (a template, a memory file) runs as it would. Then what the
// killed save left is judged: its file the old one whole or the new one whole, never a mix, and the
// leftover temporary gone after the next run or save.
#include "platform/filecalls.h"
#include "platform/stalefiles.h"
#include "tests/common/killedchild.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

enum class TSaveStep {
    PartlyWritten,     // the temporary holds part of the new bytes
    WrittenAndFlushed, // the temporary is whole and flushed, not yet renamed
    RenamedNotFlushed, // the new file has its name, its folder is not yet flushed
};

struct TSaveStepCase {
    const char *What;
    TSaveStep Step;
    bool Renamed; // the file under its name is the new one, and no temporary is left
};

inline constexpr TSaveStepCase kSaveSteps[] = {
    {"killed with its temporary partly written", TSaveStep::PartlyWritten, false},
    {"killed with its temporary written and flushed", TSaveStep::WrittenAndFlushed, false},
    {"killed renamed, its folder not flushed", TSaveStep::RenamedNotFlushed, true},
};

// The names of the files a long-name case saves: as many bytes as asked, ending in the extension given.
inline QByteArray NameOfBytes(qsizetype bytes, const QByteArray &extension)
{
    QByteArray name;
    while (name.size() + extension.size() < bytes)
        name += char('a' + name.size() % 26);
    return name + extension;
}

namespace killedsave {
inline TSaveStep g_step = TSaveStep::PartlyWritten;
inline int g_reachedFd = -1;

[[noreturn]] inline void Reached()
{
    (void)!::write(g_reachedFd, "s", 1);
    for (;;)
        ::pause();
}

inline bool Marked(const char *path) { return path && std::strstr(path, kSaveTempMark) != nullptr; }

// The file open at fd has a marked name.
inline bool MarkedFd(int fd)
{
    char link[64], path[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, PATH_MAX);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return Marked(path);
}

inline ssize_t Write(int fd, const void *data, size_t size)
{
    if (g_step == TSaveStep::PartlyWritten && size > 1 && MarkedFd(fd)) {
        (void)!::write(fd, data, size / 2);
        Reached();
    }
    return ::write(fd, data, size);
}

inline ssize_t CopyRange(int in, int out, size_t size)
{
    if (g_step == TSaveStep::PartlyWritten && size > 1 && MarkedFd(out)) {
        (void)!::copy_file_range(in, nullptr, out, nullptr, size / 2, 0);
        Reached();
    }
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

// A call that gives the temporary its name: stopped before it, or after it.
inline int Naming(const char *from, const std::function<int()> &call)
{
    if (!Marked(from))
        return call();
    if (g_step == TSaveStep::WrittenAndFlushed)
        Reached();
    const int r = call();
    if (r == 0 && g_step == TSaveStep::RenamedNotFlushed)
        Reached();
    return r;
}

inline int Rename(const char *from, const char *to)
{
    return Naming(from, [&] { return ::rename(from, to); });
}

inline int RenameNoReplace(const char *from, const char *to)
{
    return Naming(from, [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
}

inline int Link(const char *from, const char *to)
{
    return Naming(from, [&] { return ::link(from, to); });
}
} // namespace killedsave

// Runs save in a child process that is killed at step; true when the save got there. The save's exceptions
// end the child as a kill would.
inline bool RunSaveKilledAt(TSaveStep step, const std::function<void()> &save)
{
    return RunKilledWhenReached([&](int reachedFd) {
        killedsave::g_step = step;
        killedsave::g_reachedFd = reachedFd;
        TFileCallHooks hooks;
        hooks.Write = &killedsave::Write;
        hooks.CopyRange = &killedsave::CopyRange;
        hooks.Rename = &killedsave::Rename;
        hooks.RenameNoReplace = &killedsave::RenameNoReplace;
        hooks.Link = &killedsave::Link;
        SetFileCallHooks(hooks);
        try {
            save();
        } catch (...) {
        }
        ::_exit(0);
    });
}

// The entries of folder whose names carry our mark (the program's temporaries), by name.
inline QStringList MarkedEntries(const QString &folder)
{
    QStringList marked;
    for (const QString &name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (!SaveTempTarget(QFile::encodeName(name)).isEmpty())
            marked << name;
    return marked;
}

// Makes every marked entry of folder older than the leftover rule's age (for a clean-up that judges by age
// where locks may not be seen, as a later run finds them).
inline bool AgeMarkedEntries(const QString &folder)
{
    const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    for (const QString &name : MarkedEntries(folder))
        if (::utimensat(AT_FDCWD, QFile::encodeName(QDir(folder).filePath(name)).constData(), times,
                        AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    return true;
}

// One kind of save, for a file name given (a short one, and names of 237 to 255 bytes where the save takes
// any name).
struct TKilledSave {
    QList<QByteArray> Names;
    // Makes in folder what the save finds there (the file's old version, unless the save makes a new file);
    // returns the path of the file the save writes.
    std::function<QString(const QString &folder, const QByteArray &name)> Prepare;
    // Saves the new version into folder.
    std::function<void(const QString &folder, const QByteArray &name)> Save;
    // The next run or save there, which removes what a killed save left.
    std::function<void(const QString &folder, const QByteArray &name)> Next;
    // The next run judges leftovers by their age (where locks may not be seen): they are made old first.
    bool AgeLeftovers = false;
    // The file's bytes as two saves of the same version write them alike (a stamp of the time taken out).
    std::function<QByteArray(const QByteArray &bytes)> Normal = [](const QByteArray &bytes) { return bytes; };
};

// Kills the save at each step (kSaveSteps) for each name: its file is the old one whole (or still missing)
// before the rename and the new one whole after it, the same bytes as an uninterrupted save writes; before
// the rename one temporary of ours is left beside it (partly written, or whole), after it none; the next run
// or save leaves no temporary there, and the file that was there stays.
inline void ExpectAKillAtEachStepLeavesAWholeFile(const TKilledSave &kind)
{
    const auto read = [](const QString &path, bool *exists = nullptr) {
        QFile f(path);
        const bool opened = f.open(QIODevice::ReadOnly);
        if (exists)
            *exists = opened;
        return opened ? f.readAll() : QByteArray();
    };
    for (const QByteArray &name : kind.Names)
        for (const TSaveStepCase &c : kSaveSteps) {
            SCOPED_TRACE((QByteArray::number(name.size()) + "-byte name " + name.left(40) + ", " + c.What).constData());
            // The file an uninterrupted save writes.
            QTemporaryDir reference, dir;
            ASSERT_TRUE(reference.isValid() && dir.isValid());
            const QString saved = kind.Prepare(reference.path(), name);
            kind.Save(reference.path(), name);
            bool made = false;
            const QByteArray whole = read(saved, &made);
            ASSERT_TRUE(made && !whole.isEmpty()) << "the save without a kill wrote nothing";
            ASSERT_EQ(MarkedEntries(QFileInfo(saved).path()), QStringList());

            const QString path = kind.Prepare(dir.path(), name);
            bool existed = false;
            const QByteArray old = read(path, &existed);
            ASSERT_NE(old, whole) << "the new version must differ from the old";
            ASSERT_TRUE(RunSaveKilledAt(c.Step, [&] { kind.Save(dir.path(), name); })) << "the save never got there";

            bool there = false;
            const QByteArray left = read(path, &there);
            const QString where = QFileInfo(path).path(); // the file's folder, where its temporaries lie
            const QStringList temps = MarkedEntries(where);
            if (c.Renamed) {
                EXPECT_TRUE(there);
                EXPECT_TRUE(kind.Normal(left) == kind.Normal(whole)) << "not the new file whole: " << left.size() << " bytes";
                EXPECT_EQ(temps, QStringList());
            } else {
                EXPECT_EQ(there, existed);
                EXPECT_TRUE(left == old) << "not the old file whole: " << left.size() << " bytes";
                ASSERT_EQ(temps.size(), 1) << temps.join(' ').toStdString();
                const QByteArray temp = read(QDir(where).filePath(temps[0]));
                if (c.Step == TSaveStep::PartlyWritten) {
                    EXPECT_GT(temp.size(), 0);
                    EXPECT_LT(temp.size(), whole.size());
                } else {
                    EXPECT_TRUE(kind.Normal(temp) == kind.Normal(whole)) << "written and flushed, yet not whole";
                }
            }
            if (kind.AgeLeftovers) {
                ASSERT_TRUE(AgeMarkedEntries(where));
            }
            kind.Next(dir.path(), name);
            EXPECT_EQ(MarkedEntries(where), QStringList()) << "the leftover stays";
            if (there) {
                bool kept = false;
                EXPECT_FALSE(read(path, &kept).isEmpty() || !kept) << "the file is gone after the next run";
            }
        }
}
