#include "measurement/patientdataparts.h"

#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/criticalsound.h"
#include "settings/messagesink.h"
#include "settings/storabletext.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

void ShowPatientIdentity(const TPatientFields &f, const StoredPatientIdentity &id, QString &loadedComment)
{
    f.Name->setText(cp936::ToUnicode(id.Name));
    f.Comment->setPlainText(cp936::ToUnicode(id.Comment));
    loadedComment = f.Comment->toPlainText();
    f.Code->setText(id.Code);
    f.Day->setText(QString::number(id.Day));
    f.Month->setText(QString::number(id.Month));
    f.Year->setText(QString::number(id.Year));
}

PatientEntries PatientEntriesOf(const TPatientFields &f)
{
    return {f.Code->text(), f.Name->text(), EditNumber(f.Day->text()), EditNumber(f.Month->text()),
            EditNumber(f.Year->text())};
}

QString PatientCommentOf(const TPatientFields &f, const StoredPatientIdentity &loaded, const QString &loadedComment)
{
    const QString text = f.Comment->toPlainText();
    return text == loadedComment ? cp936::ToUnicode(loaded.Comment) : text;
}

void LimitTyping(QLineEdit *edit, QString &before, int maxChars, int maxBytes, std::function<bool()> typing)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [edit, &before, maxChars, maxBytes, typing = std::move(typing)](const QString &text) {
                         const QString fit = typing() ? TypedText(before, text, maxChars, maxBytes, true) : text;
                         before = fit;
                         if (fit != text) {
                             PlayCriticalStop(); // cut at the limit, or refused
                             PutBackTyped(edit, text, fit);
                         }
                     });
}

void LimitTyping(QPlainTextEdit *memo, QString &before, int maxChars, int maxBytes, std::function<bool()> typing)
{
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                     [memo, &before, maxChars, maxBytes, typing = std::move(typing)] {
                         const QString text = memo->toPlainText();
                         const QString fit = typing() ? TypedText(before, text, maxChars, maxBytes) : text;
                         before = fit;
                         if (fit != text) {
                             PlayCriticalStop(); // cut at the limit, or refused
                             PutBackTyped(memo, text, fit); // its textChanged finds fit as before
                         }
                     });
}

namespace {
const char *const kCodeLength = "ziraCodeLength";
const char *const kCodeBefore = "ziraCodeBefore";
} // namespace

int CodeFieldLength(const QLineEdit *code)
{
    const QVariant length = code->property(kCodeLength);
    return length.isValid() ? length.toInt() : code->maxLength();
}

bool RefusedCodeKey(const QLineEdit *code, const QEvent *event, CodeKeyRule rule)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const QString text = key->text();
    // Ctrl with a key is a shortcut (Ctrl+V pastes), no character.
    if (text.size() != 1 || !(text.at(0).isPrint() || text.at(0) == QChar(8)) ||
        (key->modifiers() & Qt::ControlModifier))
        return false;
    QString made = code->text();
    if (text.at(0).isPrint() && code->hasSelectedText())
        made.remove(code->selectionStart(), code->selectedText().size());
    if (text.at(0).isPrint() && made.size() >= CodeFieldLength(code))
        return true; // the field is full
    return !rule(made, text.at(0));
}

void LimitCodeToTyping(QLineEdit *code, CodeKeyRule rule)
{
    // The field's length is kept here; the edit takes what is put in whole, for the rule to judge.
    code->setProperty(kCodeLength, code->maxLength());
    code->setMaxLength(32767);
    // The text before the user's change; textEdited comes only from the user, before textChanged.
    code->setProperty(kCodeBefore, code->text());
    QObject::connect(code, &QLineEdit::textEdited, code, [code, rule](const QString &after) {
        const QString before = code->property(kCodeBefore).toString();
        // The change: before's head and tail stay, the part between them was replaced by what was put in;
        // it ends at the cursor.
        int tail = 0;
        const int most = int(std::min(before.size(), after.size()));
        while (tail < most && before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail))
            ++tail;
        tail = std::min(tail, int(after.size()) - code->cursorPosition());
        tail = std::max(tail, 0);
        int head = 0;
        while (head < int(before.size()) - tail && head < int(after.size()) - tail && before.at(head) == after.at(head))
            ++head;
        const QString put = after.mid(head, after.size() - tail - head);
        if (put.isEmpty())
            return; // deleting: always taken
        int caret = 0;
        const QString typed =
            TypedCode(before.left(head) + before.right(tail), head, put, rule, CodeFieldLength(code), &caret);
        if (typed == after)
            return;
        if (caret == head) {
            // Nothing of it would have been typed: as a refused key, it leaves the text and the selection.
            code->setText(before);
            code->setSelection(head, int(before.size()) - tail - head);
            return;
        }
        code->setText(typed);
        code->setCursorPosition(caret);
    });
    // The field's own text, not the signal's: a change left out is announced after the text was put back.
    QObject::connect(code, &QLineEdit::textChanged, code, [code] { code->setProperty(kCodeBefore, code->text()); });
}

bool UserLetsNewMeasurementGo() { return AskQuestion(LoadText(30261)) == 1; }
