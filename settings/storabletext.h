#pragma once
// What a stored text keeps of what was typed. Texts go into INI files and measurement files through
// rules that change some texts on the way back: edits whose text is stored so refuse a change that would
// not come back as typed (the rule here, the edits' hooks beside it), and texts already stored are
// shown and kept as they are.
#include <QString>

class QLineEdit;

// The ways a stored text can come back other than typed; each storage applies some of them.
enum StoredTextRule : unsigned {
    kCodePage936Rule = 1,   // kept in code page 936: a character it cannot hold comes back as '?'
    kLineBreakPairRule = 2, // line breaks kept as ";;": a ';' before a line break or beside another ';'
                            // is read back as part of a line break
    kQuotesRule = 4,        // an INI value loses quotes at both ends ("..." or '...', and a lone ")
};
// Multi-line INI texts (report template, medical card memos) and the settings texts the report shows
// as lines go through all three; other single-line INI texts skip the ";;" rule; measurement files keep
// code page 936 only.
inline constexpr unsigned kIniTextRules = kCodePage936Rule | kLineBreakPairRule | kQuotesRule;
inline constexpr unsigned kIniLineRules = kCodePage936Rule | kQuotesRule;
inline constexpr unsigned kRecordTextRules = kCodePage936Rule;

// True when `text` (line breaks as LF or CR LF) comes back exactly as it stands through the rules.
bool ComesBackAsTyped(const QString &text, unsigned rules);
// What an edit keeps when the user changed `before` into `typed`: `typed`, or `before` when the change
// makes a text that would not come back as typed. A text that already would not (one the program loaded
// that way) takes every change, so it is kept as it is and can still be mended.
QString KeepStorableText(const QString &before, const QString &typed, unsigned rules);

// The hook of a line edit whose text is stored through `rules` (in storabletextedit.cpp, beside the forms): a typed or pasted change that would not
// come back as typed, or that lengthens the text past maxTyped characters (0: no limit), is refused;
// the edit keeps its text and cursor and plays the critical-stop sound. Texts the program sets are
// taken whole.
void InstallStorableTextRule(QLineEdit *edit, unsigned rules, int maxTyped = 0);
