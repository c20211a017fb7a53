/*
 * Wraps the build's version text in an optional, nullopt when empty.
 */
#include "platform/version.h"

#include "zira_version.h"

std::optional<QString> ProgramFileVersion()
{
    const QString text = QStringLiteral(ZIRA_VERSION_TEXT);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
