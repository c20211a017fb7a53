#pragma once
// Another account on one base: a user who may write the folder but not a file of it (another account made
// it with umask 022, or it carries a read-only mark). Root passes by every permission, so what such a user
// meets is seen in this test program run again, as a child, under an unprivileged account (uid and gid
// 65534, "nobody") when the tests run as root; else under the test's own account, for which a file is
// marked read-only instead. The child runs one disabled test of the program (its part of the test) and
// tells its outcome on its standard output (TellParent).
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

inline constexpr uid_t kOtherAccount = 65534;

// Whether the children run under another account (the tests run as root).
inline bool ChildrenChangeAccount() { return ::geteuid() == 0; }

// Makes the folder writable by every account (as a group-writable base is for its group).
inline bool OpenFolderToEveryone(const QString &folder)
{
    return ::chmod(QFile::encodeName(folder).constData(), 0777) == 0;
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

// Runs the disabled test `test` ("Suite.DISABLED_Name") of this program in `count` children at once,
// under the other account, each with the environment variable ZIRA_OTHER_ACCOUNT=<its index> and those of
// env; returns each child's standard output (empty when it did not start or did not end in 60 s).
inline std::vector<QByteArray> RunAsOtherAccount(const QString &test, int count, const QStringList &env = {})
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZIRA_OTHER_ACCOUNT"), QString::number(i));
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (ChildrenChangeAccount())
            p->setChildProcessModifier([] {
                // Between fork and exec: system calls only.
                if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0)
                    ::_exit(126);
            });
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
        children.push_back(std::move(p));
    }
    std::vector<QByteArray> out;
    for (auto &p : children) {
        const bool ended = p->waitForFinished(60000);
        const QByteArray text = p->readAllStandardOutput();
        const qsizetype from = text.indexOf("[told]"), to = text.indexOf("[/told]");
        out.push_back(ended && p->exitStatus() == QProcess::NormalExit && from >= 0 && to > from
                          ? text.mid(from + 6, to - from - 6)
                          : QByteArray());
    }
    return out;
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
