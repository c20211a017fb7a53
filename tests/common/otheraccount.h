#pragma once
// Another account on one base: a user who may write the folder but not a file of it (another account made
// it with umask 022, or it carries a read-only mark). Root passes by every permission, so what such a user
// meets is seen in this test program run again, as a child, under an unprivileged account (uid and gid
// 65534, "nobody") when the tests run as root; else under the test's own account, for which a file is
// marked read-only instead. The child runs one disabled test of the program (its part of the test) and
// tells its outcome on its standard output (TellParent).
//
// The other account must reach what its child uses, wherever the tests run: a build in root's 0700 home or
// a temporary folder (TMPDIR) inside one is closed to it. The children therefore run in a place of their
// own (OtherAccountPlace): a fresh folder the account is seen to enter (marked as this program's while it
// runs, tests/common/testscratch.h: a later run of any test program removes one that a killed run left), holding a copy of the
// test program (and of every shared library it loaded that the account cannot read) when the account cannot
// run it where it is, and the children's temporary folder (their TMPDIR and HOME). The test's folders for the
// child are made there too (OtherAccountTemporaryTemplate). A child that gives no outcome is a failure of
// the test that says why: it did not start (no such place, no exec), was killed, did not end, or ended
// without telling (its output is shown).
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/common/testscratch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr uid_t kOtherAccount = 65534;

// Whether the children run under another account (the tests run as root).
inline bool ChildrenChangeAccount() { return ::geteuid() == 0; }

// Makes the folder writable by the other account as a group-writable base is for its group: the folder's
// group becomes the account's (when the tests run as root), writable by the group and by no one else (no
// world-writable folder: the children's files and ours in it stay out of every other account's reach).
inline bool OpenFolderToOtherAccount(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    return (!ChildrenChangeAccount() || ::chown(path.constData(), uid_t(-1), gid_t(kOtherAccount)) == 0) &&
           ::chmod(path.constData(), 0775) == 0;
}

// The file as the child may not write it. another: made by another account (ours when the tests run as
// root; 0644), else the child's own file with a read-only mark (0444). False when it cannot be so here
// (another account's file needs root).
inline bool MakeUnwritableForChild(const QString &file, bool another)
{
    const QByteArray path = QFile::encodeName(file);
    if (another)
        return ChildrenChangeAccount() && ::chmod(path.constData(), 0644) == 0;
    if (ChildrenChangeAccount() && ::chown(path.constData(), kOtherAccount, kOtherAccount) != 0)
        return false;
    return ::chmod(path.constData(), 0444) == 0;
}

// What the other account meets at each path with access's mode (R_OK, W_OK, X_OK, or'ed): 0 when
// allowed, else the errno of access(2) as that account. Asked in one forked process that has become the
// account (system calls only between fork and _exit); every answer is -1 when it could not become it.
inline std::vector<int> OtherAccountAccess(const std::vector<std::pair<QByteArray, int>> &asks)
{
    std::vector<int> errors(asks.size(), -1);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return errors;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0)
            ::_exit(1);
        for (const auto &[path, mode] : asks) {
            const int e = ::access(path.constData(), mode) == 0 ? 0 : errno;
            if (::write(pipeFds[1], &e, sizeof e) != ssize_t(sizeof e))
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (pid > 0) {
        for (int &e : errors) {
            int got = 0;
            ssize_t n;
            while ((n = ::read(pipeFds[0], &got, sizeof got)) < 0 && errno == EINTR) {
            }
            if (n != ssize_t(sizeof got))
                break;
            e = got;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipeFds[0]);
    return errors;
}

// Where the children of another account run: made at its first use (once per test program), removed when
// the program ends. Without a change of account (the tests do not run as root) the children run the
// program where it is, in the test's own environment.
struct TOtherAccountPlace {
    QString Error;     // why the children cannot run (empty when they can)
    QString Folder;    // the place: root's, 0755, entered by the other account; empty without one
    QString Program;   // the program the children run: the test program itself, or its copy in Folder
    QString Libraries; // the folder of copied shared libraries (their LD_LIBRARY_PATH), or empty
    QString Temp;      // the children's TMPDIR and HOME: the other account's own, or empty

    TOtherAccountPlace()
    {
        Program = QCoreApplication::applicationFilePath();
        if (!ChildrenChangeAccount())
            return;
        QStringList refused;
        // A place of ours (tests/common/testscratch.h); the places killed runs left went when the program began.
        for (const QString &candidate : OtherAccountPlaceParents(QDir::tempPath())) {
            auto place = std::make_unique<TTestScratch>(candidate, kOtherAccountPlacePrefix, 0755);
            if (place->Path.isEmpty()) {
                refused << candidate + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(place->Error));
                continue;
            }
            const int e = OtherAccountAccess({{QFile::encodeName(place->Path), X_OK}}).at(0);
            if (e == 0) {
                Place = std::move(place);
                Folder = Place->Path;
                break;
            }
            refused << candidate + QStringLiteral(": ") + ErrorText(e);
        }
        if (Folder.isEmpty()) {
            Error = QStringLiteral("no folder account %1 can enter (%2)").arg(kOtherAccount).arg(refused.join("; "));
            return;
        }
        Temp = Folder + QStringLiteral("/tmp");
        const QByteArray temp = QFile::encodeName(Temp);
        if (::mkdir(temp.constData(), 0700) != 0 || ::chown(temp.constData(), kOtherAccount, kOtherAccount) != 0) {
            Error = Temp + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // The program and the shared libraries it loaded, where the account can read them; a copy of
        // each one it cannot (a build in a folder closed to it).
        std::vector<QString> libraries;
        ::dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *to) {
                if (info->dlpi_name && info->dlpi_name[0] == '/')
                    static_cast<std::vector<QString> *>(to)->push_back(QFile::decodeName(info->dlpi_name));
                return 0;
            },
            &libraries);
        std::vector<std::pair<QByteArray, int>> asks{{QFile::encodeName(Program), R_OK | X_OK}};
        for (const QString &l : libraries)
            asks.push_back({QFile::encodeName(l), R_OK});
        const std::vector<int> reach = OtherAccountAccess(asks);
        if (reach.at(0) != 0 && !CopyInto(QStringLiteral("bin"), Program, &Program))
            return;
        for (size_t i = 0; i < libraries.size(); ++i)
            if (reach.at(i + 1) != 0 && !CopyInto(QStringLiteral("lib"), libraries[i], nullptr))
                return;
        const int runs = OtherAccountAccess({{QFile::encodeName(Program), R_OK | X_OK}, {temp, W_OK | X_OK}}).at(0);
        if (runs != 0)
            Error = QStringLiteral("account %1 cannot run %2: %3").arg(kOtherAccount).arg(Program, ErrorText(runs));
    }
    ~TOtherAccountPlace() = default; // the place goes with Place (not in a forked child that ends through exit())
    TOtherAccountPlace(const TOtherAccountPlace &) = delete;
    TOtherAccountPlace &operator=(const TOtherAccountPlace &) = delete;

    static QString ErrorText(int e)
    {
        return e < 0 ? QStringLiteral("could not become account %1").arg(kOtherAccount)
                     : QString::fromLocal8Bit(std::strerror(e));
    }

private:
    // Puts file into Folder/<sub>/ for every account to read and run (a hard link where the file is open
    // to every account and the file system allows, else a copy); *copy: its path there.
    bool CopyInto(const QString &sub, const QString &file, QString *copy)
    {
        const QString folder = Folder + QLatin1Char('/') + sub;
        const QString to = folder + QLatin1Char('/') + QFileInfo(file).fileName();
        const QByteArray from = QFile::encodeName(file), there = QFile::encodeName(to);
        struct stat st {};
        const bool made = QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
        const bool linked = made && ::stat(from.constData(), &st) == 0 && (st.st_mode & 05) == 05 &&
                            ::link(from.constData(), there.constData()) == 0;
        if (!linked && (!made || !QFile::copy(file, to) || ::chmod(there.constData(), 0755) != 0)) {
            Error = QStringLiteral("cannot copy %1 to %2 for account %3").arg(file, to).arg(kOtherAccount);
            return false;
        }
        if (copy)
            *copy = to;
        else
            Libraries = folder;
        return true;
    }
    std::unique_ptr<TTestScratch> Place;
};

inline const TOtherAccountPlace &OtherAccountPlace()
{
    static const TOtherAccountPlace place;
    return place;
}

// The template (QTemporaryDir's) of a temporary folder the other account's child works in: inside its
// place, which it can enter, else in the test's own temporary folder. Open it to the child with
// OpenFolderToOtherAccount.
inline QString OtherAccountTemporaryTemplate()
{
    const TOtherAccountPlace &place = OtherAccountPlace();
    return (place.Folder.isEmpty() || !place.Error.isEmpty() ? QDir::tempPath() : place.Folder) +
           QStringLiteral("/work-XXXXXX");
}

// Why a child gave no outcome (its standard output read as out), with its output.
inline QByteArray ChildSilence(QProcess &p, bool ended, const QByteArray &out)
{
    QByteArray why;
    if (p.error() == QProcess::FailedToStart)
        why = "did not start: " + p.errorString().toUtf8();
    else if (!ended)
        why = "did not end in 60 s (killed)";
    else if (p.exitStatus() == QProcess::CrashExit)
        why = "was killed by signal " + QByteArray::number(p.exitCode()) + " (" + ::strsignal(p.exitCode()) + ")";
    else
        why = "ended with exit code " + QByteArray::number(p.exitCode()) + " without telling its outcome";
    const QByteArray err = p.readAllStandardError();
    if (!out.isEmpty())
        why += "\n--- its standard output (end):\n" + out.right(4000);
    if (!err.isEmpty())
        why += "\n--- its standard error (end):\n" + err.right(4000);
    return why;
}

// Runs the disabled test `test` ("Suite.DISABLED_Name") of `program` (this test program, or a copy of it)
// in `count` children at once, under the other account, in its place (TMPDIR, HOME, working folder), each
// with the environment variable ZIRA_OTHER_ACCOUNT=<its index> and those of env; returns what each child
// told. A child that told nothing fails the test, saying why; its entry is then that reason, after
// "(no outcome) ".
inline std::vector<QByteArray> RunProgramAsOtherAccount(const QString &program, const QString &test, int count,
                                                        const QStringList &env = {})
{
    const TOtherAccountPlace &place = OtherAccountPlace();
    std::vector<QByteArray> out;
    if (!place.Error.isEmpty()) {
        ADD_FAILURE() << "the children of " << test.toStdString() << " cannot run: " << place.Error.toStdString();
        out.assign(size_t(count), "(no outcome) cannot run: " + place.Error.toUtf8());
        return out;
    }
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZIRA_OTHER_ACCOUNT"), QString::number(i));
        if (!place.Temp.isEmpty()) {
            e.insert(QStringLiteral("TMPDIR"), place.Temp);
            e.insert(QStringLiteral("HOME"), place.Temp);
            p->setWorkingDirectory(place.Temp);
        }
        if (!place.Libraries.isEmpty())
            e.insert(QStringLiteral("LD_LIBRARY_PATH"), place.Libraries);
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p->setProcessEnvironment(e);
        if (ChildrenChangeAccount())
            p->setChildProcessModifier([] {
                // Between fork and exec: system calls only.
                if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0) {
                    static const char said[] = "could not become account 65534\n";
                    (void)!::write(STDERR_FILENO, said, sizeof said - 1);
                    ::_exit(126);
                }
            });
        p->start(program,
                 {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
        children.push_back(std::move(p));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        QProcess &p = *children[i];
        bool ended = p.waitForFinished(60000);
        if (!ended && p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        ended = ended && p.error() != QProcess::FailedToStart;
        const QByteArray text = p.readAllStandardOutput();
        const qsizetype from = text.indexOf("[told]"), to = text.indexOf("[/told]");
        if (ended && p.exitStatus() == QProcess::NormalExit && from >= 0 && to > from) {
            out.push_back(text.mid(from + 6, to - from - 6));
            const QByteArray err = p.readAllStandardError(); // the child's warnings, as they were forwarded
            std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
            continue;
        }
        const QByteArray why = ChildSilence(p, ended, text);
        ADD_FAILURE() << "child " << i << " of " << test.toStdString() << " (account "
                      << (ChildrenChangeAccount() ? kOtherAccount : ::geteuid()) << ", " << program.toStdString()
                      << ") " << why.toStdString();
        out.push_back("(no outcome) " + why);
    }
    return out;
}

// RunProgramAsOtherAccount of this test program, run where the other account can reach it.
inline std::vector<QByteArray> RunAsOtherAccount(const QString &test, int count, const QStringList &env = {})
{
    return RunProgramAsOtherAccount(OtherAccountPlace().Program, test, count, env);
}

// In the child: tells the parent the outcome (its standard output also carries the test program's own).
inline void TellParent(const QByteArray &text)
{
    std::printf("[told]%s[/told]\n", text.constData());
    std::fflush(stdout);
}

// In the child: its index (-1 when this is no child of RunAsOtherAccount: the test then has nothing to do).
inline int OtherAccountIndex()
{
    const QByteArray v = qgetenv("ZIRA_OTHER_ACCOUNT");
    return v.isEmpty() ? -1 : v.toInt();
}
