// The example base of December 2026 (tools/make_example_base: the patients base "12_2026" and the norm base
// "NORM" beside it), which the example base's own tests and the screen and input tests work on. Its contents
// depend on the month alone: the build makes it once (tests/example_base, marked "complete" once whole) and a
// test takes a copy; without it the generator runs here.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

// Puts the base into the folder. Call under ASSERT_NO_FATAL_FAILURE: a failed copy or generator ends the test.
inline void DecemberExampleBaseInto(const QString &buildDir, const QString &folder)
{
    const QDir prepared(QDir(buildDir).filePath(QStringLiteral("tests/example_base")));
    if (!QFileInfo::exists(prepared.filePath(QStringLiteral("complete")))) {
        QProcess gen;
        gen.start(QDir(buildDir).filePath(QStringLiteral("bin/make_example_base")),
                  {QDir(folder).filePath(QStringLiteral("12_2026")), QStringLiteral("2026"), QStringLiteral("12")});
        ASSERT_TRUE(gen.waitForFinished(300000));
        ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
        return;
    }
    for (const QString &sub : {QStringLiteral("12_2026"), QStringLiteral("NORM")}) {
        const QDir to(QDir(folder).filePath(sub));
        ASSERT_TRUE(QDir().mkpath(to.path()));
        QDirIterator files(prepared.filePath(sub), QDir::Files);
        while (files.hasNext()) {
            const QString from = files.next();
            ASSERT_TRUE(QFile::copy(from, to.filePath(files.fileName()))) << from.toStdString();
        }
    }
}
