#pragma once
// What a stored text keeps of what was typed. Texts go into INI files and measurement files through
// rules that change some texts on the way back: edits whose text is stored so refuse a change that would
// not come back as typed (the rule here, the edits' hooks beside it), and texts already stored are
// shown and kept as they are.
#include <QString>

class QLineEdit;
class QPlainTextEdit;

// The ways a stored text can come back other than typed; each storage applies some of them.
enum StoredTextRule : unsigned {
    kCodePage936Rule = 1,   // kept in code page 936: a character it cannot hold comes back as '?'
    kLineBreakPairRule = 2, // line breaks kept as ";;": a ';' before a line break or beside another ';'
                            // is read back as part of a line break
    kQuotesRule = 4,        // an INI value loses quotes at both ends ("..." or '...', and a lone "), also
                            // inside the blanks and tabs a value written bare loses (StoredBare)
    kControlRule = 8,       // a control character other than tab and line break is lost on the way (a
                            // template text drops it, a record field ends at a zero)
    kOneLineRule = 16,      // a single-line value: a line break in it comes back as a blank or not at all
};
// Multi-line INI texts (report template, medical card memos) and the settings texts the report shows
// as lines go through the ";;" rule; other single-line INI texts skip it; measurement files keep code
// page 936 and lose control characters. The hooks of line edits add kOneLineRule themselves.
inline constexpr unsigned kIniTextRules = kCodePage936Rule | kLineBreakPairRule | kQuotesRule | kControlRule;
inline constexpr unsigned kIniLineRules = kCodePage936Rule | kQuotesRule | kControlRule;
inline constexpr unsigned kRecordTextRules = kCodePage936Rule | kControlRule;

// True when `text` (line breaks as LF or CR LF) comes back exactly as it stands through the rules.
bool ComesBackAsTyped(const QString &text, unsigned rules);
// What an edit keeps when the user changed `before` into `typed`: `typed`, or `before` when the change
// makes a text that would not come back as typed. A text that already would not (one the program loaded
// that way) takes every change, so it is kept as it is and can still be mended.
QString KeepStorableText(const QString &before, const QString &typed, unsigned rules);
// What an INI value written bare (without quotes: the settings' plain keys, every card value) keeps: the
// file loses blanks and tabs at both ends, so they are cut when the value is stored, and the dialog then
// shows what the file holds. Quoted values keep theirs.
QString StoredBare(const QString &text);

// The hook of a line edit whose text is stored through `rules` (in storabletextedit.cpp, beside the forms): a typed or pasted change that would not
// come back as typed (a line break included), or that lengthens the text past maxTyped characters (0: no
// limit), is refused; the edit keeps its text and cursor and plays the critical-stop sound. Texts the
// program sets are taken whole.
void InstallStorableTextRule(QLineEdit *edit, unsigned rules, int maxTyped = 0);

// What every typing hook does when it does not take the user's change whole: the edit shows kept in place
// of typed (the text the change made) and the cursor stays where the change was made, so a refused key
// leaves it where the key was typed; the caller plays the sound. A memo's own textChanged comes while
// kept goes in: its hook must let that pass.
void PutBackTyped(QLineEdit *edit, const QString &typed, const QString &kept);
void PutBackTyped(QPlainTextEdit *memo, const QString &typed, const QString &kept);
