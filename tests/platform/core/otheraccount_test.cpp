// The children of the tests that need another account (tests/common/otheraccount.h): they run wherever the
// test program lies, and one that tells nothing fails its test saying why.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "tests/common/killedchild.h"
#include "tests/common/otheraccount.h"
#include "tests/common/testscratch.h"

namespace {

// The child's part: does what ZIRA_CHILD_DOES says.
TEST(OtherAccountChild, DISABLED_Does)
{
    if (OtherAccountIndex() < 0)
        GTEST_SKIP() << "run by OtherAccountChild.*";
    const QByteArray does = qgetenv("ZIRA_CHILD_DOES");
    if (does == "tell") {
        // It works in its own temporary folder and reads a folder the parent made for it.
        QTemporaryDir own;
        ASSERT_TRUE(own.isValid()) << QDir::tempPath().toStdString();
        QFile given(qEnvironmentVariable("ZIRA_GIVEN") + QStringLiteral("/given"));
        ASSERT_TRUE(given.open(QIODevice::ReadOnly));
        TellParent("told " + QByteArray::number(::geteuid()) + " " + given.readAll());
    } else if (does == "temp") {
        QTemporaryDir own; // as the fixtures of the children do
        ASSERT_TRUE(own.isValid()) << "no temporary folder in " << QDir::tempPath().toStdString();
        TellParent("made");
    } else if (does == "kill") {
        ::raise(SIGKILL);
    }
}

// Wherever this program lies (a build in root's 0700 home too), the other account runs its part: in a
// temporary folder of its own, in a folder the test made for it.
TEST(OtherAccountChild, RunsWhereverTheProgramLies)
{
    QTemporaryDir given(OtherAccountTemporaryTemplate());
    ASSERT_TRUE(given.isValid() && OpenFolderToOtherAccount(given.path()));
    QFile f(given.filePath("given"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("bytes") == 5);
    f.close();
    const std::vector<QByteArray> told =
        RunAsOtherAccount(QStringLiteral("OtherAccountChild.DISABLED_Does"), 2,
                          {QStringLiteral("ZIRA_CHILD_DOES=tell"), QStringLiteral("ZIRA_GIVEN=") + given.path()});
    const QByteArray expected =
        "told " + QByteArray::number(ChildrenChangeAccount() ? kOtherAccount : ::geteuid()) + " bytes";
    ASSERT_EQ(told.size(), 2u);
    for (const QByteArray &t : told)
        EXPECT_EQ(t.toStdString(), expected.toStdString());
}

// A child that gives no outcome fails the test, and says why: it could not start (its program lies in a
// folder the account cannot enter), was killed, or ended without telling (here: it could not make a
// temporary folder), its output shown.
TEST(OtherAccountChild, OneThatToldNothingSaysWhy)
{
    // The program behind a folder closed to the account (to root's too when the tests do not run as root).
    QTemporaryDir closed;
    ASSERT_TRUE(closed.isValid());
    ASSERT_TRUE(QFile::link(OtherAccountPlace().Program, closed.filePath("program")));
    ASSERT_EQ(::chmod(QFile::encodeName(closed.path()).constData(), 0600), 0);
    // A temporary folder the child may not write.
    QTemporaryDir readOnly(OtherAccountTemporaryTemplate());
    ASSERT_TRUE(readOnly.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly.path()).constData(), 0555), 0);
    const struct {
        const char *what;
        QString program;
        QStringList env;
        const char *why;
        const char *shown; // in its output
    } cases[] = {
        {"a folder it cannot enter", closed.filePath("program"), {}, "did not start: ", "Permission denied"},
        {"killed", OtherAccountPlace().Program, {QStringLiteral("ZIRA_CHILD_DOES=kill")}, "was killed by signal 9 ",
         "[ RUN      ] OtherAccountChild.DISABLED_Does"},
        {"no temporary folder",
         OtherAccountPlace().Program,
         {QStringLiteral("ZIRA_CHILD_DOES=temp"), QStringLiteral("TMPDIR=") + readOnly.path()},
         "ended with exit code 1 without telling its outcome",
         "no temporary folder in "},
        {"nothing told", OtherAccountPlace().Program, {QStringLiteral("ZIRA_CHILD_DOES=nothing")},
         "ended with exit code 0 without telling its outcome", "[       OK ] OtherAccountChild.DISABLED_Does"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QByteArray> told;
        EXPECT_NONFATAL_FAILURE(
            told = RunProgramAsOtherAccount(c.program, QStringLiteral("OtherAccountChild.DISABLED_Does"), 1, c.env),
            c.why);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].startsWith(QByteArray("(no outcome) ") + c.why)) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(c.shown)) << told[0].toStdString();
    }
    ::chmod(QFile::encodeName(closed.path()).constData(), 0700);
}

} // namespace

namespace {
bool Exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The folders below root (root too, links not followed) that every account may write without the sticky
// bit.
QStringList WorldWritableFolders(const QString &root)
{
    QStringList found;
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return found;
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        found << root;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        found << WorldWritableFolders(root + QLatin1Char('/') + name);
    return found;
}

QString OutputLine(const QByteArray &out, const char *key)
{
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(qstrlen(key)));
    return {};
}

// The marks of the folders a running test program holds (tests/common/testscratch.h), held by this program
// too: the same open file descriptions, taken from it (pidfd_getfd), so that its folders stay held once it is
// killed, whatever other test programs of this account start meanwhile (each sweeps the abandoned folders
// of ours at its start). Where the system does not give another program's descriptors, each mark is opened
// anew and locked once the program is gone (Keep). Release lets the folders be abandoned.
class THeldMarks {
public:
    explicit THeldMarks(pid_t pid)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &n : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + n);
            if (!target.endsWith(QLatin1Char('/') + QLatin1String(kScratchMark)))
                continue;
            int fd = pidfd < 0 ? -1 : int(::syscall(SYS_pidfd_getfd, pidfd, n.toInt(), 0));
            const bool shared = fd >= 0;
            if (!shared)
                fd = ::open(QFile::encodeName(fds + QLatin1Char('/') + n).constData(), O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                Marks.push_back({fd, shared});
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }
    ~THeldMarks() { Release(); }
    THeldMarks(const THeldMarks &) = delete;
    THeldMarks &operator=(const THeldMarks &) = delete;
    int Count() const { return int(Marks.size()); }
    // Once the program is gone: the marks opened anew take its locks.
    bool Keep()
    {
        bool kept = true;
        for (const TMark &m : Marks)
            kept = (m.Shared || LockScratchMark(m.Fd) == 0) && kept;
        return kept;
    }
    void Release()
    {
        for (const TMark &m : Marks)
            ::close(m.Fd);
        Marks.clear();
    }

private:
    struct TMark {
        int Fd;
        bool Shared; // the program's own description: its lock stays with it
    };
    std::vector<TMark> Marks;
};
} // namespace

// What a later run removes of the folders a test program left (its own temporary folder, the other account's
// place): only an abandoned folder of ours. One a running program holds, one without our mark, one whose
// mark is a link or another account's file, and a link (and what it leads to) stay; a link inside the
// abandoned folder goes, what it leads to stays.
TEST(TestScratch, ALaterRunRemovesOnlyAbandonedFoldersOfOurs)
{
    QTemporaryDir parent, outside;
    ASSERT_TRUE(parent.isValid() && outside.isValid());
    const QString kept = outside.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    QFile keptFile(kept + QStringLiteral("/file"));
    ASSERT_TRUE(keptFile.open(QIODevice::WriteOnly));
    keptFile.close();
    // Held: a running program's (this one's).
    TTestScratch held(parent.path(), "zira-t-", 0755);
    ASSERT_FALSE(held.Path.isEmpty());
    // Abandoned: made by a child that was killed, with a tree and links inside.
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const bool reached = RunKilledWhenReached([&](int reachedFd) {
        TTestScratch scratch(parent.path(), "zira-t-", 0755);
        const QByteArray path = QFile::encodeName(scratch.Path);
        ::mkdir(path + "/sub", 0555);
        ::symlink(QFile::encodeName(kept).constData(), path + "/link");
        ::symlink(QFile::encodeName(kept).constData(), path + "/sub-link");
        (void)!::write(toParent[1], path.constData(), size_t(path.size()));
        ::close(toParent[1]);
        (void)!::write(reachedFd, "r", 1);
        for (;;)
            ::pause();
    });
    ::close(toParent[1]);
    char buffer[4096];
    const ssize_t n = ::read(toParent[0], buffer, sizeof buffer);
    ::close(toParent[0]);
    ASSERT_TRUE(reached && n > 0);
    const QString abandoned = QFile::decodeName(QByteArray(buffer, int(n)));
    ASSERT_TRUE(Exists(abandoned + QStringLiteral("/sub")));
    // A person's folder of the same beginning, one whose mark is a link, one whose mark is another account's
    // (needs root), and a link to a folder marked like an abandoned one.
    const QString person = parent.filePath(QStringLiteral("zira-t-person"));
    const QString linkedMark = parent.filePath(QStringLiteral("zira-t-linkedmark"));
    const QString othersMark = parent.filePath(QStringLiteral("zira-t-othersmark"));
    const QString marked = outside.filePath(QStringLiteral("marked"));
    for (const QString &f : {person, linkedMark, othersMark, marked})
        ASSERT_TRUE(QDir().mkpath(f));
    QFile markFile(marked + QLatin1Char('/') + QLatin1String(kScratchMark));
    ASSERT_TRUE(markFile.open(QIODevice::WriteOnly));
    markFile.close();
    ASSERT_TRUE(QFile::copy(markFile.fileName(), othersMark + QLatin1Char('/') + QLatin1String(kScratchMark)));
    const bool othersMarkMade =
        ChildrenChangeAccount() &&
        ::chown(QFile::encodeName(othersMark + QLatin1Char('/') + QLatin1String(kScratchMark)).constData(),
                kOtherAccount, kOtherAccount) == 0;
    ASSERT_TRUE(QFile::link(markFile.fileName(), linkedMark + QLatin1Char('/') + QLatin1String(kScratchMark)));
    const QString link = parent.filePath(QStringLiteral("zira-t-link"));
    ASSERT_TRUE(QFile::link(marked, link));

    EXPECT_EQ(RemoveAbandonedScratch(parent.path(), "zira-t-"), othersMarkMade ? 1 : 2);
    EXPECT_FALSE(Exists(abandoned));
    for (const QString &stays : {held.Path, person, linkedMark, link, marked, markFile.fileName(), kept + QStringLiteral("/file")})
        EXPECT_TRUE(Exists(stays)) << stays.toStdString();
    if (othersMarkMade) {
        EXPECT_TRUE(Exists(othersMark));
    }
    // The held one goes with its program.
    held.Remove();
    EXPECT_FALSE(Exists(abandoned));
    EXPECT_EQ(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name).size(),
              othersMarkMade ? 4 : 3);
}

// The part of the test below run as a child: it reports its temporary folder and the other account's place,
// leaves a file and a folder for the other account's child there, and is killed (or, told a plain run,
// reports its temporary folder alone and ends).
TEST(TestScratch, DISABLED_KilledMidRun)
{
    if (qEnvironmentVariableIsEmpty("ZIRA_SCRATCH_RUN"))
        GTEST_SKIP() << "run by TestScratch.AKilledTestProgramLeavesNothingTheNextRunKeeps";
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    QFile f(own.filePath(QStringLiteral("work")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("work") == 4);
    f.close();
    if (qgetenv("ZIRA_SCRATCH_RUN") == "plain") {
        // A run of tests that have no other account's children.
        std::printf("temp=%s\n", QFile::encodeName(QDir::tempPath()).constData());
        std::fflush(stdout);
        return;
    }
    const TOtherAccountPlace &place = OtherAccountPlace();
    // A folder for the other account's child, as the tests give one.
    QTemporaryDir forChild(OtherAccountTemporaryTemplate());
    ASSERT_TRUE(forChild.isValid() && OpenFolderToOtherAccount(forChild.path()));
    // A test's folder in memory, where the system has one.
    const TTestScratch memory(QString::fromLatin1(kMemoryFolder), kMemoryScratchPrefix, 0700);
    std::printf("temp=%s\nplace=%s\nmemory=%s\n", QFile::encodeName(QDir::tempPath()).constData(),
                QFile::encodeName(place.Folder).constData(), QFile::encodeName(memory.Path).constData());
    std::fflush(stdout);
    if (qgetenv("ZIRA_SCRATCH_RUN") == "kill")
        ::raise(SIGSTOP); // killed by the test once it holds the marks too
}

// A test program killed mid-run (its TMPDIR inside a 0700 folder, as root's is) leaves its temporary folder,
// its folder in memory and, as root, the other account's place: no folder in them is writable by every
// account without the sticky bit, and the next run removes them all, also one whose tests have no other
// account's children, then its own: the temporary folder it was given is empty again. Until the next run
// this test holds the killed program's marks itself: another test program starting meanwhile (its start
// sweeps what is abandoned in the shared folders) leaves the folders for the checks of what the kill left.
TEST(TestScratch, AKilledTestProgramLeavesNothingTheNextRunKeeps)
{
    QTemporaryDir closed;
    ASSERT_TRUE(closed.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(closed.path()).constData(), 0700), 0);
    const QString given = closed.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(given));
    std::unique_ptr<THeldMarks> held;
    auto run = [&](const char *does) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), given);
        env.insert(QStringLiteral("ZIRA_SCRATCH_RUN"), QString::fromLatin1(does));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=TestScratch.DISABLED_KilledMidRun")});
        QByteArray out;
        if (qstrcmp(does, "kill") == 0) {
            // Its folders told (the last line), it stops itself: its marks are taken, then it is killed.
            while (!out.contains("\nmemory=") || !out.endsWith('\n')) {
                if (!p.waitForReadyRead(120000))
                    break;
                out += p.readAllStandardOutput();
            }
            EXPECT_TRUE(out.contains("\nmemory=")) << out.toStdString();
            held = std::make_unique<THeldMarks>(pid_t(p.processId()));
            ::kill(pid_t(p.processId()), SIGKILL);
        }
        EXPECT_TRUE(p.waitForFinished(120000));
        return out + p.readAllStandardOutput();
    };
    const QByteArray first = run("kill");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->Keep());
    const QString temp = OutputLine(first, "temp="), place = OutputLine(first, "place="),
                  memory = OutputLine(first, "memory=");
    // Each folder it told is held here.
    EXPECT_EQ(held->Count(), int(!temp.isEmpty()) + int(!place.isEmpty()) + int(!memory.isEmpty()))
        << first.toStdString();
    ASSERT_TRUE(temp.startsWith(given + QLatin1Char('/'))) << first.toStdString();
    EXPECT_TRUE(Exists(temp)) << "left by the kill";
    EXPECT_EQ(WorldWritableFolders(temp), QStringList());
    if (ChildrenChangeAccount()) {
        ASSERT_FALSE(place.isEmpty()) << first.toStdString();
        EXPECT_TRUE(Exists(place)) << "left by the kill";
        EXPECT_EQ(WorldWritableFolders(place), QStringList());
    }
    if (!memory.isEmpty()) {
        EXPECT_TRUE(Exists(memory)) << "left by the kill";
    }
    held->Release();
    const QByteArray second = run("plain");
    EXPECT_FALSE(OutputLine(second, "temp=").isEmpty()) << second.toStdString();
    EXPECT_FALSE(Exists(temp)) << temp.toStdString();
    for (const QString &left : {place, memory}) {
        if (!left.isEmpty()) {
            EXPECT_FALSE(Exists(left)) << left.toStdString();
        }
    }
    EXPECT_EQ(QDir(given).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}
