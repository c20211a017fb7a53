#include "measurement/patientdataparts.h"

#include "platform/codepage.h"
#include "settings/criticalsound.h"
#include "settings/storabletext.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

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

bool RefusedCodeKey(const QLineEdit *code, const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const QString text = static_cast<const QKeyEvent *>(event)->text();
    return text.size() == 1 && (text.at(0).isPrint() || text.at(0) == QChar(8)) &&
           !PatientCodeKeyAllowed(code->text(), text.at(0));
}
