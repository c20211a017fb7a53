#pragma once
// Shared pieces of the settings tests: a program folder of its own and a recorder of messages.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "settings/messagesink.h"
#include "tests/common/messagerecorder.h"

// A temporary folder standing for the program folder, with the program file "zirastation" in it.
class ProgramFolder {
public:
    QString Path() const { return Dir.path(); }
    QString Program() const { return Dir.filePath(QStringLiteral("zirastation")); }
    QString Ini() const { return Dir.filePath(QStringLiteral("zirastation.ini")); }
    QString Module() const { return Dir.filePath(QStringLiteral("Language.CHN")); }
    // Puts a fixture module there as "Language.CHN".
    bool AddModule(const char *fixture) const
    {
        QFile::remove(Module());
        return QFile::copy(QStringLiteral(ZIRA_FIXTURE_DIR "/") + QLatin1String(fixture) + QLatin1String(".dll"),
                           Module());
    }

private:
    QTemporaryDir Dir;
};
