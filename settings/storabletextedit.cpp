// The line edit's hook of the stored-text rule (storabletext.h): the rule itself lives in storabletext.cpp,
// which needs no widget.
#include "settings/storabletext.h"

#include "settings/criticalsound.h"

#include <QLineEdit>

#include <algorithm>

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
