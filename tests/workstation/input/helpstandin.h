// The stand-in help viewer (tests/zira_help_standin, standin/helpviewer_standin.cpp) put where F1 finds it: as
// "xchm" in a folder first on the PATH, started through the real launcher. It lists its windows ("page <id>",
// then "box <id>") in one file once both are shown and adds every key it gets to another.
#pragma once

#include "tests/workstation/screen/examplefolder.h"
#include "workstation/helpviewer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

class THelpStandIn {
public:
    ~THelpStandIn() { Remove(); }

    // In a fixture's SetUp, before the main window is made; call under ASSERT_NO_FATAL_FAILURE.
    void Install()
    {
        const QString standIn = QDir(ScreenBuildDir()).filePath(QStringLiteral("tests/zira_help_standin"));
        ASSERT_TRUE(QFileInfo(standIn).isExecutable()) << "the build makes the stand-in viewer";
        ASSERT_TRUE(Bin.isValid());
        ASSERT_TRUE(QFile::link(standIn, Bin.filePath(QStringLiteral("xchm"))));
        SavedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(Bin.path()) + ":" + SavedPath);
        qputenv("ZIRA_STANDIN_WINDOWS", QFile::encodeName(WindowsFile()));
        qputenv("ZIRA_STANDIN_KEYS", QFile::encodeName(KeysFile()));
        SavedFactory = SetHelpLauncherFactory([] { return NewXchmLauncher(); });
        Installed = true;
    }

    // In TearDown, once the main window has ended its viewer: the PATH and the launcher as they were.
    void Remove()
    {
        if (!Installed)
            return;
        SetHelpLauncherFactory(SavedFactory);
        qputenv("PATH", SavedPath);
        qunsetenv("ZIRA_STANDIN_WINDOWS");
        qunsetenv("ZIRA_STANDIN_KEYS");
        qunsetenv("ZIRA_STANDIN_BOX_WHEN");
        Installed = false;
    }

    // What an ended viewer listed and got is forgotten before the next one starts.
    void Forget() const
    {
        QFile::remove(WindowsFile());
        QFile::remove(KeysFile());
        QFile::remove(BoxFile());
    }

    // The viewers started from now on show their box when told (TellBox), not by themselves; they list their
    // page alone until then.
    void BoxWhenTold() { qputenv("ZIRA_STANDIN_BOX_WHEN", QFile::encodeName(BoxFile())); }
    // "show": the box comes; "end": the box shown ends.
    bool TellBox(const char *what) const
    {
        QFile f(BoxFile());
        return f.open(QIODevice::Append) && f.write(QByteArray(what) + "\n") > 0;
    }

    // The stand-in's windows: page and box, once both are shown (the page alone before a box told to come).
    std::vector<quintptr> Windows() const
    {
        QFile f(WindowsFile());
        std::vector<quintptr> ids;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    ids.push_back(quintptr(line.split(' ').value(1).toULongLong()));
        return ids;
    }

    // The keys the stand-in got, their texts one a line.
    QByteArray KeysTyped() const
    {
        QFile f(KeysFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString WindowsFile() const { return Bin.filePath(QStringLiteral("windows")); }
    QString KeysFile() const { return Bin.filePath(QStringLiteral("keys")); }
    QString BoxFile() const { return Bin.filePath(QStringLiteral("box")); }

    QTemporaryDir Bin;
    QByteArray SavedPath;
    THelpLauncherFactory SavedFactory;
    bool Installed = false;
};
