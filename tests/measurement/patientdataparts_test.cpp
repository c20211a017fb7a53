// The parts both stations' patient data dialogs share: the typing limits on the name and comment fields,
// the identity filled from a record and read back, and the code field's key rule.
#include "measurement/patientdataparts.h"

#include "platform/codepage.h"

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
