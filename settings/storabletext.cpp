#include "settings/storabletext.h"

#include "platform/codepage.h"
#include "settings/texthelpers.h"

bool ComesBackAsTyped(const QString &text, unsigned rules)
{
    if ((rules & kCodePage936Rule) && cp936::ToUnicode(cp936::FromUnicode(text)) != text)
        return false;
    if (rules & kLineBreakPairRule) {
        QString crlf = text;
        crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        crlf.replace(u'\n', QLatin1String("\r\n"));
        if (IniToText(TextToIni(crlf)) != crlf)
            return false;
    }
    if (rules & kQuotesRule) {
        if (text == QLatin1String("\""))
            return false;
        if (text.size() > 1 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
            return false;
    }
    return true;
}

QString KeepStorableText(const QString &before, const QString &typed, unsigned rules)
{
    if (typed == before || ComesBackAsTyped(typed, rules) || !ComesBackAsTyped(before, rules))
        return typed;
    return before;
}
