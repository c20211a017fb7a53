#pragma once
// Texts typed into edits whose text is stored in an INI file or a measurement file: typing a text key by
// key (a line break as Return), counting the critical-stop sounds of refused keys, and the table of texts
// that do not all come back as typed (";" before a line break, ";;", characters outside code page 936,
// quotes at both ends, control characters, blanks and tabs at both ends) beside plain Latin and Chinese
// ones.
#include "settings/criticalsound.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

// Counts the critical-stop sounds while it lives.
class CountedBeeps {
public:
    CountedBeeps() { CriticalStopSound() = [this] { ++Count; }; }
    ~CountedBeeps() { CriticalStopSound() = Previous; }
    CountedBeeps(const CountedBeeps &) = delete;
    CountedBeeps &operator=(const CountedBeeps &) = delete;
    int Count = 0;

private:
    std::function<void()> Previous = CriticalStopSound();
};

// Types text into the focused widget one character (code point) at a time; '\n' is the Return key.
inline void TypeText(QWidget *w, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        i += len;
        if (ch == QLatin1String("\n"))
            QTest::keyClick(w, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

struct TypedTextCase {
    const char *What;
    QString Typed;
    QString Kept;    // what the edit holds after typing it key by key
    int Refused = 0; // keys refused (one sound each)
    QString Bare{};  // what a value written without quotes keeps of Kept, when not all of it
    // What a value written without quotes (the settings' plain keys, the card) keeps of Kept.
    QString KeptBare() const { return Bare.isNull() ? Kept : Bare; }
    // Pasted whole, the text is taken whole or refused whole (one sound).
    QString Pasted() const { return Kept == Typed ? Typed : QString(); }
    QString PastedBare() const { return Kept == Typed ? KeptBare() : QString(); }
    // The critical-stop sounds it makes: one per refused key, or one for a paste refused whole.
    int Sounds(bool pasted) const { return pasted ? (Pasted() == Typed ? 0 : 1) : Refused; }
};

// Empties the edit, focuses it and enters the text key by key or pasted whole; returns what it holds then.
inline QString EnterText(QLineEdit *edit, const QString &text, bool pasted)
{
    edit->clear();
    edit->setFocus();
    if (pasted)
        edit->insert(text);
    else
        TypeText(edit, text);
    return edit->text();
}

inline QString EnterText(QPlainTextEdit *memo, const QString &text, bool pasted)
{
    memo->clear();
    memo->setFocus();
    if (pasted)
        memo->insertPlainText(text);
    else
        TypeText(memo, text);
    return memo->toPlainText();
}

// The texts for an INI text of several lines (report template, medical card memo).
inline std::vector<TypedTextCase> IniLinesCases()
{
    return {
        {"';' before a line break", QStringLiteral("Stage 1;\nStage 2"), QStringLiteral("Stage 1;Stage 2"), 1},
        {"';;'", QStringLiteral("a;;b"), QStringLiteral("a;b"), 1},
        {"';' after a line break", QStringLiteral("a\n;b"), QStringLiteral("a\n;b"), 0},
        {"outside code page 936", QString::fromUtf8("Clinic \u0628 \U0001F600 caf\u00E9"), QString::fromUtf8("Clinic   caf\u00E9"), 2},
        {"double quotes at both ends", QStringLiteral("\"Quoted\""), QStringLiteral("Quoted\""), 1},
        {"single quotes at both ends", QStringLiteral("'single'"), QStringLiteral("'single"), 1},
        {"a lone double quote", QStringLiteral("\""), QString(), 1},
        {"quotes inside", QStringLiteral("The \"best\" one"), QStringLiteral("The \"best\" one"), 0},
        {"plain Latin", QStringLiteral("Dr. Smith, room 5\nnext; line"), QStringLiteral("Dr. Smith, room 5\nnext; line"), 0},
        {"Chinese", QString::fromUtf8("\u4E73\u817A\u7B5B\u67E5\n\u7B2C\u4E8C\u884C"), QString::fromUtf8("\u4E73\u817A\u7B5B\u67E5\n\u7B2C\u4E8C\u884C"), 0},
        // Keys of control characters carry no character an edit takes; pasted, they are refused.
        {"control characters", QStringLiteral("x\u0001y\u000Bz\u001F\u007F!"), QStringLiteral("xyz!"), 0},
        {"';' control ';' control", QStringLiteral("a;\u0001;\u0001b"), QStringLiteral("a;b"), 1},
        {"blanks at both ends", QStringLiteral("  Dr. Li  "), QStringLiteral("  Dr. Li  "), 0, QStringLiteral("Dr. Li")},
        {"tabs at both ends", QStringLiteral("\tRoom\t5\t"), QStringLiteral("\tRoom\t5\t"), 0, QStringLiteral("Room\t5")},
        {"quotes inside blanks", QStringLiteral(" 'x' "), QStringLiteral(" 'x "), 1, QStringLiteral("'x")},
    };
}

// The texts for a single-line INI text (settings, medical card fields): the same without line breaks.
inline std::vector<TypedTextCase> IniLineCases(bool lineBreakPairs)
{
    std::vector<TypedTextCase> cases;
    for (const TypedTextCase &c : IniLinesCases())
        if (!c.Typed.contains(QLatin1Char('\n')))
            cases.push_back(c);
    // A line edit takes no tab key (Tab moves on).
    std::erase_if(cases, [](const TypedTextCase &c) { return c.Typed.contains(QLatin1Char('\t')); });
    for (TypedTextCase &c : cases) {
        if (!lineBreakPairs && c.Typed == QLatin1String("a;;b"))
            c.Kept = c.Typed, c.Refused = 0;
        if (!lineBreakPairs && c.Typed == QStringLiteral("a;\u0001;\u0001b"))
            c.Kept = QStringLiteral("a;;b"), c.Refused = 0;
    }
    cases.push_back({"Chinese", QString::fromUtf8("\u4E73\u817A\u7B5B\u67E5"), QString::fromUtf8("\u4E73\u817A\u7B5B\u67E5"), 0});
    return cases;
}
