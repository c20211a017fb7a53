// The edits' hooks of the stored-text rule (storabletext.h): the rule itself lives in storabletext.cpp,
// which needs no widget.
#include "settings/storabletext.h"

#include "settings/criticalsound.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

namespace {
// Where the cursor goes when kept replaces typed: as far back as the text lost, so that a refused change
// leaves it where the change began.
int CursorAfterPutBack(int cursor, const QString &typed, const QString &kept)
{
    return std::clamp(cursor - int(typed.size() - kept.size()), 0, int(kept.size()));
}
} // namespace

void PutBackTyped(QLineEdit *edit, const QString &typed, const QString &kept)
{
    const int cursor = CursorAfterPutBack(edit->cursorPosition(), typed, kept);
    edit->setText(kept);
    edit->setCursorPosition(cursor);
}

void PutBackTyped(QPlainTextEdit *memo, const QString &typed, const QString &kept)
{
    const int cursor = CursorAfterPutBack(memo->textCursor().position(), typed, kept);
    memo->setPlainText(kept);
    QTextCursor c = memo->textCursor();
    c.setPosition(cursor);
    memo->setTextCursor(c);
}

void InstallStorableTextRule(QLineEdit *edit, unsigned rules, int maxTyped)
{
    // The text before the user's change; textEdited comes only from the user, before textChanged.
    static const char *const kBefore = "ziraStorableText";
    edit->setProperty(kBefore, edit->text());
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, rules, maxTyped](const QString &typed) {
        const QString before = edit->property(kBefore).toString();
        const bool tooLong = maxTyped > 0 && typed.size() > maxTyped && typed.size() > before.size();
        // A line edit's text is one line of the file.
        if (!tooLong && KeepStorableText(before, typed, rules | kOneLineRule) == typed)
            return;
        PutBackTyped(edit, typed, before);
        PlayCriticalStop();
    });
    // The edit's own text, not the signal's: a refused change is announced after the text was put back.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { edit->setProperty(kBefore, edit->text()); });
}
