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
    // A settings value is one line: control characters other than the line breaks (which become ";;") and
    // tabs would end it or be lost in the file, so the text read back would differ.
    QString text = WithCrLf(overlay);
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            i += 2;
        else if ((c < 0x20 && c != u'\t') || c == 0x7F)
            text.remove(i, 1);
        else
            ++i;
    }
    return TextToIni(cp936::ToUnicode(cp936::FromUnicode(text)));
}

QString SettingToOverlayText(const QString &setting)
{
    QString t = IniToText(setting);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}
