/*
 * Tells whether a text survives storage, mostly by sending it through the real conversions and
 * comparing the result. Each bit of rules switches on one test, and the first that fails decides.
 * KeepStorableText asks this of both the new and the old text.
 */
#include "settings/storabletext.h"

#include "platform/codepage.h"
#include "settings/texthelpers.h"

namespace {
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// A control character other than tab and a line break (LF, or CR LF).
bool HasControlCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.category() != QChar::Other_Control || c == u'\t' || c == u'\n')
            continue;
        // A CR at the end of the text or before anything but LF counts as a control character.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        return true;
    }
    return false;
}
} // namespace

QString StoredBare(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

bool ComesBackAsTyped(const QString &text, unsigned rules)
{
    if ((rules & kControlRule) && HasControlCharacter(text))
        return false;
    if ((rules & kOneLineRule) && (text.contains(u'\n') || text.contains(u'\r')))
        return false;
    if ((rules & kCodePage936Rule) && cp936::ToUnicode(cp936::FromUnicode(text)) != text)
        return false;
    if (rules & kLineBreakPairRule) {
        QString crlf = text;
        // Going to LF first keeps an existing CR LF from becoming CR CR LF. For "a;", a line break
        // and "b", the stored form is "a;;;b"; it reads back as "a", a line break and ";b", so the
        // text is refused.
        crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        crlf.replace(u'\n', QLatin1String("\r\n"));
        if (IniToText(TextToIni(crlf)) != crlf)
            return false;
    }
    if (rules & kQuotesRule) {
        const QString bare = StoredBare(text);
        if (bare == QLatin1String("\""))
            return false;
        if (bare.size() > 1 && (bare.front() == u'"' || bare.front() == u'\'') && bare.back() == bare.front())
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
