// The children of the tests that need another account (tests/common/otheraccount.h): they run wherever the
// test program lies, and one that tells nothing fails its test saying why.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

#include "tests/common/otheraccount.h"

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
    ASSERT_TRUE(given.isValid() && OpenFolderToEveryone(given.path()));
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
