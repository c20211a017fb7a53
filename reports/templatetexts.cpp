#include "reports/templatetexts.h"

#include "platform/codepage.h"
#include "settings/texthelpers.h"

namespace {
QString WithCrLf(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}
} // namespace

int TemplateTextBytes(const QString &text) { return int(cp936::FromUnicode(WithCrLf(text)).size()); }

QString OverlayTextToSetting(const QString &overlay)
{
    return TextToIni(cp936::ToUnicode(cp936::FromUnicode(WithCrLf(overlay))));
}

QString SettingToOverlayText(const QString &setting)
{
    QString t = IniToText(setting);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}
