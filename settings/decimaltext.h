#pragma once
// The rules of the program's numeric edits, without the edits: which texts a digits edit and a small
// decimal edit accept, what a typed key puts in, and how a decimal value is written and read back. The key
// filters in formconventions.h apply them to the edits; the settings file's logic reads values with them.
#include <QChar>
#include <QString>
#include <optional>

// The pattern of a digits edit's text: any number of digits, or at most maxTyped when it is given.
QString DigitsPattern(int maxTyped = 0);
// Digits and Backspace only.
bool DigitsTextAllowed(const QString &text);
// One digit before the point, at most two after it, a leading "-" where negatives are allowed; the text
// never begins with the point.
bool DecimalTextAllowed(const QString &text, bool allowNegative);
// A decimal text or what deleting may leave of one: the same as DecimalTextAllowed, but the text may
// begin with the point ("1.5" without its "1").
bool DecimalTextPartAllowed(const QString &text, bool allowNegative);
// The character a key typed into a small decimal edit puts in, or none when the key is dropped. text is
// the edit's text before the key, caret the caret position. "." and "," go in as "." only behind the
// first character of a text without a point; a digit is dropped in front of a point that has a character
// before it, behind two decimals, as a second digit before the point and as a third character behind a
// "-" without a point; "-" goes in only as the first character of a text without one (and only where
// negatives are allowed). At most 4 characters, 5 with a "-". Backspace is not a character here: it
// always passes.
std::optional<QChar> DecimalKeyChar(const QString &text, int caret, QChar key, bool allowNegative);
// True when after is before with one run of characters taken out.
bool IsDeletion(const QString &before, const QString &after);
// A value shown in a decimal edit: "%1.2f" with '.', whatever the locale.
QString FormatDecimal(double value);
// The value of a decimal edit's text; a text that is no number is read as 0.
double DecimalValue(const QString &text);
