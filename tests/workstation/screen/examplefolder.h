// What the workstation's screenshot tests share: the build folder (the example base generator is in its
// bin/, the pictures go into it) and a program folder holding an example patients base.
#pragma once

#include "settings/Ucommon.h"
#include "tests/common/examplebase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline QString ScreenBuildDir()
{
    return qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
}

// A temporary program folder: the generator's example base "12_2026" (December 2026), a placeholder help
// file and program settings of its own, read from its (absent) INI, in workstation mode, with the example
// base as patients base and an empty "NORM" folder as norm base. The settings that were installed before
// come back with RestoreSettings, at the latest when the folder goes.
class ExampleProgramFolder {
public:
    ~ExampleProgramFolder() { RestoreSettings(); }

    // Call under ASSERT_NO_FATAL_FAILURE: a failed generator ends the test.
    void Make()
    {
        Base = Dir.filePath(QStringLiteral("12_2026"));
        ASSERT_NO_FATAL_FAILURE(DecemberExampleBaseInto(ScreenBuildDir(), Dir.path()));

        QFile(Dir.filePath(QStringLiteral("ZIRA.chm"))).open(QIODevice::WriteOnly);
        Previous = ProgramSettings;
        Installed = true;
        ProgramSettings = new CProgramSettings(Dir.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
        ProgramSettings->LoadFromIni(true);
        ProgramSettings->ScreeningMode = false;
        ProgramSettings->PatientsBase = Base;
        ProgramSettings->NormBase = Dir.filePath(QStringLiteral("NORM"));
        QDir().mkpath(ProgramSettings->NormBase);
    }

    void RestoreSettings()
    {
        if (!Installed)
            return;
        delete ProgramSettings;
        ProgramSettings = Previous;
        Installed = false;
    }

    QString FilePath(const QString &name) const { return Dir.filePath(name); }

    QString Base;

private:
    QTemporaryDir Dir;
    CProgramSettings *Previous = nullptr;
    bool Installed = false;
};
