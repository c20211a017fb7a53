// The parts both stations' patient data dialogs share: the typing limits on the name and comment fields,
// the identity filled from a record and read back, and the code field's key rule.
#include "measurement/patientdataparts.h"

#include "platform/codepage.h"
#include "tests/common/typedtexts.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
struct Dialog {
    QWidget Form;
    QLineEdit *Code = new QLineEdit(&Form), *Name = new QLineEdit(&Form), *Day = new QLineEdit(&Form),
              *Month = new QLineEdit(&Form), *Year = new QLineEdit(&Form);
    QPlainTextEdit *Comment = new QPlainTextEdit(&Form);
    TPatientFields Fields() const { return {Code, Name, Day, Month, Year, Comment}; }
};
} // namespace

TEST(PatientDataParts, TypingLimitsCutWhatIsTypedAndKeepWhatIsLoaded)
{
    // Limits of 5 characters and 6 bytes; a Chinese character takes two bytes.
    const QString han = QString::fromUtf8("\xe5\xbc\xa0"); // one character of code page 936
    struct Case {
        bool Typing;
        QString Start, Change, Kept;
    } cases[] = {
        {true, QString(), QStringLiteral("abcdefgh"), QStringLiteral("abcde")},   // pasted: cut to 5 characters
        {true, QString(), han + han + han + han, han + han + han},               // cut to 6 bytes, whole characters
        {true, QStringLiteral("abc"), QStringLiteral("abcd"), QStringLiteral("abcd")}, // within the limit
        {false, QString(), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh")},    // loaded whole
        {true, QStringLiteral("abcdefgh"), QStringLiteral("abcdefg"), QStringLiteral("abcdefg")}, // shortened
        {true, QStringLiteral("abcdefgh"), QStringLiteral("abcdefghi"), QStringLiteral("abcdefgh")}, // no longer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Change.toStdString());
        Dialog d;
        QString nameBefore, commentBefore;
        bool typing = false;
        LimitTyping(d.Name, nameBefore, 5, 6, [&typing] { return typing; });
        LimitTyping(d.Comment, commentBefore, 5, 6, [&typing] { return typing; });
        d.Name->setText(c.Start);
        d.Comment->setPlainText(c.Start);
        typing = c.Typing;
        d.Name->setText(c.Change);
        d.Comment->setPlainText(c.Change);
        EXPECT_EQ(d.Name->text(), c.Kept);
        EXPECT_EQ(nameBefore, c.Kept);
        EXPECT_EQ(d.Comment->toPlainText(), c.Kept);
        EXPECT_EQ(commentBefore, c.Kept);
    }
}

// A refused key or paste leaves the text and the cursor where they were: the next key goes where the
// refused one was typed. A Hangul syllable is outside code page 936; control characters are lost in a
// record; a line edit's name has no line break.
TEST(PatientDataParts, RefusedKeysAndPastesLeaveTheCursorWhereItWas)
{
    const QString hangul = QString::fromUtf8("\uD55C");
    struct Case {
        const char *What;
        bool Memo;
        QString Start;
        int Cursor;
        std::function<void(QWidget *)> Refused;
        QString Kept; // after the refused change and then "Z"
    } const cases[] = {
        {"a key into the name", false, "Anna", 2, [&](QWidget *w) { TypeText(w, hangul); }, "AnZna"},
        {"a key into the comment", true, "Anna\nBo", 2, [&](QWidget *w) { TypeText(w, hangul); }, "AnZna\nBo"},
        {"a key on the comment's second line", true, "Anna\nBo", 6, [&](QWidget *w) { TypeText(w, hangul); }, "Anna\nBZo"},
        {"a paste into the name", false, "Anna", 1,
         [](QWidget *w) { static_cast<QLineEdit *>(w)->insert(QStringLiteral("x\u0001y")); }, "AZnna"},
        {"a line break pasted into the name", false, "Anna", 3,
         [](QWidget *w) { static_cast<QLineEdit *>(w)->insert(QStringLiteral("x\ny")); }, "AnnZa"},
        {"a paste into the comment", true, "Anna", 1,
         [&](QWidget *w) { static_cast<QPlainTextEdit *>(w)->insertPlainText(hangul + "x"); }, "AZnna"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Dialog d;
        QString nameBefore, commentBefore;
        LimitTyping(d.Name, nameBefore, 49, 97, [] { return true; });
        LimitTyping(d.Comment, commentBefore, 64, 127, [] { return true; });
        d.Form.show();
        QWidget *field = c.Memo ? static_cast<QWidget *>(d.Comment) : d.Name;
        field->setFocus();
        TypeText(field, c.Start);
        if (c.Memo) {
            QTextCursor cursor = d.Comment->textCursor();
            cursor.setPosition(c.Cursor);
            d.Comment->setTextCursor(cursor);
        } else {
            d.Name->setCursorPosition(c.Cursor);
        }
        CountedBeeps beeps;
        c.Refused(field);
        EXPECT_EQ(beeps.Count, 1);
        TypeText(field, QStringLiteral("Z"));
        EXPECT_EQ(c.Memo ? d.Comment->toPlainText() : d.Name->text(), c.Kept);
        EXPECT_EQ(c.Memo ? d.Comment->textCursor().position() : d.Name->cursorPosition(), c.Cursor + 1);
    }
}

TEST(PatientDataParts, IdentityGoesInAndComesBack)
{
    Dialog d;
    StoredPatientIdentity id;
    id.Code = QStringLiteral("123.4");
    id.Name = cp936::FromUnicode(QString::fromUtf8("\xe5\xbc\xa0 Li"));
    id.Comment = QByteArray("first\r\nsecond");
    id.Day = 7;
    id.Month = 11;
    id.Year = 1961;
    QString loadedComment;
    ShowPatientIdentity(d.Fields(), id, loadedComment);
    EXPECT_EQ(d.Code->text(), QStringLiteral("123.4"));
    EXPECT_EQ(d.Name->text(), QString::fromUtf8("\xe5\xbc\xa0 Li"));
    EXPECT_EQ(d.Day->text(), QStringLiteral("7"));
    EXPECT_EQ(d.Month->text(), QStringLiteral("11"));
    EXPECT_EQ(d.Year->text(), QStringLiteral("1961"));
    EXPECT_EQ(loadedComment, d.Comment->toPlainText());

    const PatientEntries e = PatientEntriesOf(d.Fields());
    EXPECT_EQ(e.Code, QStringLiteral("123.4"));
    EXPECT_EQ(e.Name, QString::fromUtf8("\xe5\xbc\xa0 Li"));
    EXPECT_EQ(e.Day, 7);
    EXPECT_EQ(e.Month, 11);
    EXPECT_EQ(e.Year, 1961);
    // The unchanged comment goes back with its own line breaks; a changed one as the memo holds it.
    EXPECT_EQ(PatientCommentOf(d.Fields(), id, loadedComment), QStringLiteral("first\r\nsecond"));
    d.Comment->setPlainText(QStringLiteral("other"));
    EXPECT_EQ(PatientCommentOf(d.Fields(), id, loadedComment), QStringLiteral("other"));
    d.Day->setText(QStringLiteral("x"));
    EXPECT_EQ(PatientEntriesOf(d.Fields()).Day, 0);
}

TEST(PatientDataParts, CodeFieldRefusesKeysOutsideItsRule)
{
    QLineEdit code;
    const struct {
        const char *Current;
        int Key;
        QString Text;
        bool Refused;
    } cases[] = {
        {"", Qt::Key_N, QStringLiteral("N"), false},     // N into an empty field
        {"1", Qt::Key_N, QStringLiteral("N"), true},     // N after a digit
        {"12", Qt::Key_3, QStringLiteral("3"), false},   // digits
        {"", Qt::Key_Period, QStringLiteral("."), true}, // no '.' first
        {"1.2", Qt::Key_Period, QStringLiteral("."), true},
        {"12", Qt::Key_A, QStringLiteral("a"), true},
        {"12", Qt::Key_Left, QString(), false},          // no text: not the rule's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text.toStdString() + " after " + c.Current);
        code.setText(QLatin1String(c.Current));
        QKeyEvent press(QEvent::KeyPress, c.Key, Qt::NoModifier, c.Text);
        EXPECT_EQ(RefusedCodeKey(&code, &press), c.Refused);
        QKeyEvent release(QEvent::KeyRelease, c.Key, Qt::NoModifier, c.Text);
        EXPECT_FALSE(RefusedCodeKey(&code, &release));
    }
}
