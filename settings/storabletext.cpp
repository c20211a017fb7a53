#include "settings/storabletext.h"

#include "platform/codepage.h"
#include "settings/criticalsound.h"
#include "settings/texthelpers.h"

#include <QLineEdit>

#include <algorithm>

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

void InstallStorableTextRule(QLineEdit *edit, unsigned rules, int maxTyped)
{
    // The text before the user's change; textEdited comes only from the user, before textChanged.
    static const char *const kBefore = "ziraStorableText";
    edit->setProperty(kBefore, edit->text());
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, rules, maxTyped](const QString &typed) {
        const QString before = edit->property(kBefore).toString();
        const bool tooLong = maxTyped > 0 && typed.size() > maxTyped && typed.size() > before.size();
        if (!tooLong && KeepStorableText(before, typed, rules) == typed)
            return;
        const int cursor = edit->cursorPosition() - int(typed.size() - before.size());
        edit->setText(before);
        edit->setCursorPosition(std::clamp(cursor, 0, int(before.size())));
        PlayCriticalStop();
    });
    // The edit's own text, not the signal's: a refused change is announced after the text was put back.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { edit->setProperty(kBefore, edit->text()); });
}
