// What a stored text keeps of what was typed: the rule over the storages' ways (code page 936, ";;" for
// line breaks, quotes stripped from INI values) and the hook of the line edits that refuses the rest.
#include "settings/storabletext.h"

#include "platform/ini.h"
#include "settings/texthelpers.h"
#include "tests/common/typedtexts.h"

#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StorableText, EachRuleRefusesOnlyWhatItChanges)
{
    struct Case {
        QString Text;
        bool CodePage, Pairs, Quotes; // comes back through that rule alone
    };
    const Case cases[] = {
        {"", true, true, true},
        {"plain text", true, true, true},
        {QString::fromUtf8("\u4E73\u817A \u00E9"), true, true, true},
        {QString::fromUtf8("\u0628"), false, true, true},
        {QString::fromUtf8("\U0001F600"), false, true, true},
        {QString::fromUtf8("\uE000"), true, true, true}, // the user-defined area has its code page 936 place
        {"a;b", true, true, true},
        {"a;;b", true, false, true},
        {"a;\nb", true, false, true},
        {"a;\r\nb", true, false, true},
        {"a\n;b", true, true, true},
        {";", true, true, true},
        {";\n", true, false, true},
        {"\n;", true, true, true},
        {"a\n\nb", true, true, true},
        {"\"x\"", true, true, false},
        {"'x'", true, true, false},
        {"\"\"", true, true, false},
        {"\"", true, true, false},
        {"'", true, true, true},
        {"\"x'", true, true, true},
        {"\"x", true, true, true},
        {"x\"", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(ComesBackAsTyped(c.Text, kCodePage936Rule), c.CodePage);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kLineBreakPairRule), c.Pairs);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kQuotesRule), c.Quotes);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kIniTextRules), c.CodePage && c.Pairs && c.Quotes);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kRecordTextRules), c.CodePage);
    }
}

TEST(StorableText, ControlCharactersLineBreaksAndQuotesInsideBlanks)
{
    struct Case {
        QString Text;
        bool Control, OneLine, Quotes; // comes back through that rule alone
    };
    const Case cases[] = {
        {"a\tb\t", true, true, true},
        {"a\nb", true, false, true},
        {"a\r\nb", true, false, true},
        {"a\rb", false, false, true}, // a lone CR is no line break
        {QStringLiteral("a\u0001b"), false, true, true},
        {QString(1, QChar(0)), false, true, true},
        {QStringLiteral("\u001B\u001F"), false, true, true},
        {QStringLiteral("x\u007F"), false, true, true},
        {QStringLiteral("x\u0085"), false, true, true},
        {QStringLiteral(";\u0001;"), false, true, true},
        {" 'x' ", true, true, false}, // a value written bare loses the blanks, then the quotes
        {"\t\"x\"\t", true, true, false},
        {" \" ", true, true, false},
        {" 'x' y", true, true, true},
        {" ' ", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(ComesBackAsTyped(c.Text, kControlRule), c.Control);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kOneLineRule), c.OneLine);
        EXPECT_EQ(ComesBackAsTyped(c.Text, kQuotesRule), c.Quotes);
        // Every stored text loses control characters; only a line edit's text is one line.
        for (const unsigned rules : {kIniTextRules, kIniLineRules, kRecordTextRules}) {
            if (!c.Control) {
                EXPECT_FALSE(ComesBackAsTyped(c.Text, rules));
            }
        }
        EXPECT_EQ(ComesBackAsTyped(c.Text, kRecordTextRules), c.Control);
    }
}

TEST(StorableText, ABareValueLosesBlanksAndTabsAtBothEndsOnly)
{
    const std::pair<QString, QString> cases[] = {
        {"  a b  ", "a b"},
        {"\t a\tb \t", "a\tb"},
        {" \t ", ""},
        {"a;; ", "a;;"},
        {" ;;a", ";;a"},
        {QStringLiteral("\u3000x\u00A0"), QStringLiteral("\u3000x\u00A0")}, // other spaces stay
        {"plain", "plain"},
    };
    for (const auto &[text, bare] : cases)
        EXPECT_EQ(StoredBare(text), bare) << text.toStdString();
}

// The rule says what a settings file gives back: every text it accepts is read back as written, quoted
// (as the report texts are) or bare (as the card's and other settings' are, blanks and tabs at both ends
// cut when stored), lines as ";;".
TEST(StorableText, AcceptedTextsComeBackFromAnIniFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    std::vector<QString> texts;
    for (const TypedTextCase &c : IniLinesCases())
        texts.insert(texts.end(), {c.Typed, c.Kept});
    int accepted = 0;
    for (const QString &text : texts) {
        if (!ComesBackAsTyped(text, kIniTextRules))
            continue;
        ++accepted;
        QString crlf = text;
        crlf.replace("\n", "\r\n");
        {
            CIniFile ini(path);
            ini.WriteString("S", "quoted", '"' + TextToIni(crlf) + '"');
            ini.WriteString("S", "bare", StoredBare(TextToIni(crlf)));
            ini.UpdateFile();
        }
        CIniFile ini(path);
        QString quoted = ini.ReadString("S", "quoted", QString());
        if (!quoted.isEmpty() && quoted.front() == u'"' && quoted.back() == u'"')
            quoted = quoted.size() > 1 ? quoted.mid(1, quoted.size() - 2) : QString();
        EXPECT_EQ(IniToText(quoted), crlf) << text.toStdString();
        EXPECT_EQ(ini.ReadString("S", "bare", QString()), StoredBare(TextToIni(crlf))) << text.toStdString();
        EXPECT_EQ(IniToText(ini.ReadString("S", "bare", QString())), StoredBare(crlf)) << text.toStdString();
    }
    EXPECT_GT(accepted, 8);
}

TEST(StorableText, AChangeIsRefusedOnlyWhenItMakesAGoodTextBad)
{
    EXPECT_EQ(KeepStorableText("a;", "a;;", kIniTextRules), "a;");
    EXPECT_EQ(KeepStorableText("a;", "a;b", kIniTextRules), "a;b");
    // A stored text that would not come back now is kept and takes every change, also one that mends it.
    EXPECT_EQ(KeepStorableText("\"x\"", "\"x\"y", kIniTextRules), "\"x\"y");
    EXPECT_EQ(KeepStorableText("\"x\"", "\"xy\"", kIniTextRules), "\"xy\"");
    // Deleting can make a text bad too.
    EXPECT_EQ(KeepStorableText("a;x;b", "a;;b", kIniTextRules), "a;x;b");
    EXPECT_EQ(KeepStorableText("\"x\"y", "\"x\"", kQuotesRule), "\"x\"y");
    EXPECT_EQ(KeepStorableText("\"xy", "\"xy\"", kQuotesRule), "\"xy");
    EXPECT_EQ(KeepStorableText("\"xy", "\"xy\"", kRecordTextRules), "\"xy\"");
}

TEST(StorableText, LineEditRefusesTypedAndPastedChangesWithTheCriticalStop)
{
    for (const bool pairs : {true, false}) {
        SCOPED_TRACE(pairs);
        for (const TypedTextCase &c : IniLineCases(pairs)) {
            SCOPED_TRACE(c.What);
            QLineEdit edit;
            InstallStorableTextRule(&edit, pairs ? kIniTextRules : kIniLineRules, 49);
            edit.show();
            edit.setFocus();
            CountedBeeps beeps;
            TypeText(&edit, c.Typed);
            EXPECT_EQ(edit.text(), c.Kept);
            EXPECT_EQ(beeps.Count, c.Refused);
            // Pasted whole: taken whole or not at all.
            edit.clear();
            beeps.Count = 0;
            edit.insert(c.Typed);
            EXPECT_EQ(edit.text(), c.Pasted());
            EXPECT_EQ(beeps.Count, c.Pasted() == c.Typed ? 0 : 1);
        }
        // A line edit's text is one line of the file: a pasted line break is refused, a tab taken.
        QLineEdit edit;
        InstallStorableTextRule(&edit, pairs ? kIniTextRules : kIniLineRules, 49);
        CountedBeeps beeps;
        for (const char *text : {"a\nb", "a\r\nb", "a\rb"}) {
            edit.insert(QLatin1String(text));
            EXPECT_EQ(edit.text(), QString()) << text;
        }
        EXPECT_EQ(beeps.Count, 3);
        edit.insert(QStringLiteral("\tRoom\t5\t"));
        EXPECT_EQ(edit.text(), QStringLiteral("\tRoom\t5\t"));
        EXPECT_EQ(beeps.Count, 3);
    }
    // The cursor stays where the refused key was typed, and the length limit is refused the same way.
    QLineEdit edit;
    InstallStorableTextRule(&edit, kIniTextRules, 5);
    edit.show();
    edit.setFocus();
    CountedBeeps beeps;
    TypeText(&edit, "a;b");
    edit.setCursorPosition(2);
    TypeText(&edit, ";");
    EXPECT_EQ(edit.text(), "a;b");
    EXPECT_EQ(edit.cursorPosition(), 2);
    TypeText(&edit, "xyz");
    EXPECT_EQ(edit.text(), "a;xyb");
    EXPECT_EQ(beeps.Count, 2);
    // Texts the program sets are taken whole and may be shortened.
    edit.setText("\"stored\" and long");
    EXPECT_EQ(edit.text(), "\"stored\" and long");
    EXPECT_EQ(beeps.Count, 2);
    edit.end(false);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "\"stored\" and lon");
    EXPECT_EQ(beeps.Count, 2);
}
