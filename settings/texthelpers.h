#pragma once
// Multi-line values keep each line break as ";;" inside INI files and the objects that mirror them.
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <optional>

class QLocale;

// Every CR LF pair becomes ";;" (same length); a CR without LF stays.
QString TextToIni(const QString &text);
// Every ";;" becomes CR LF, or one blank when oneLine is set. Pairs are taken left to right and a
// converted pair is not looked at again, so ";;;;" gives two line breaks and ";;;" one and a ';'.
QString IniToText(const QString &text, bool oneLine = false);
// An integer value of an INI file: decimal, or hexadecimal after "0x", blanks around it allowed; none when
// the text is no such number.
std::optional<qint32> ParseInteger(const QString &value);
// The text up to, not including, its first '.'; the whole text when it has none.
QString CutAtDot(const QString &text);

// An amount of bytes given to FormatNumberedText: %s shows it in the unit it needs (ByteAmountText), %d as
// whole megabytes rounded up (what a text that writes "%d MB" expects).
struct TByteAmount {
    long long Bytes = 0;
};
Q_DECLARE_METATYPE(TByteAmount)
// "457 KB" below a megabyte, else "3 MB"; each rounded up (a byte more than the unit shown is the next one).
QString ByteAmountText(long long bytes);

// Formats a numbered text with the conversions %d (optional 0 and width), %s, %f (optional width and
// precision, always with '.') and %% taken from `args` in turn. Anything else is copied as it stands, so a
// text from a language module can never misuse an argument the way a printf format could. A choice
// "{one|other}" after a %d (no brace, '|' or '%' inside its words) takes its first words when that
// count is 1 and its second otherwise: "%d {file was|files were} copied". A text without choices (a
// language module's) is shown as it stands.
QString FormatNumberedText(const QString &format, std::initializer_list<QVariant> args);

// The locale's short time format with its seconds left out ("HH:mm:ss" -> "HH:mm").
QString ShortTimeFormatWithoutSeconds(const QLocale &locale);

// The decimal separator of the numbers the program shows: the program's '.' whatever the locale (tests may
// set another to see that a text follows it).
extern QChar DecimalSeparator;
// The text with its first '.' replaced by DecimalSeparator.
QString WithDecimalSeparator(QString text);
