/*
 * Converts texts to and from their stored form, and formats numbers and messages for display. The
 * line break conversions share one pair replacer. FormatNumberedText walks its format once, taking
 * arguments in order and remembering the last count for the word choices that follow it.
 * DecimalSeparator is the one shared variable, and just WithDecimalSeparator reads it here; the
 * formatter's %f does not.
 */
#include "settings/texthelpers.h"

#include <QLocale>

#include <algorithm>
#include <optional>
#include <QRegularExpression>

namespace {
QString ReplacePairs(const QString &text, QChar first, QChar second, QStringView by)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && text[i] == first && text[i + 1] == second) {
            out += by;
            // Skips the second character, so that it cannot also begin the next pair.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
} // namespace

QString TextToIni(const QString &text) { return ReplacePairs(text, u'\r', u'\n', u";;"); }

QString IniToText(const QString &text, bool oneLine)
{
    return ReplacePairs(text, u';', u';', oneLine ? QStringView(u" ") : QStringView(u"\r\n"));
}

QString CutAtDot(const QString &text)
{
    const qsizetype dot = text.indexOf(u'.');
    return dot < 0 ? text : text.left(dot);
}

QString ByteAmountText(long long bytes)
{
    constexpr long long KB = 1024, MB = 1024 * KB;
    // Adding KB - 1 rounds up: 1 byte gives 1 and 1025 bytes give 2. A negative amount becomes 0.
    const long long kb = std::max(0LL, (bytes + KB - 1) / KB);
    // The rounded number is tested, so 1047553 bytes, one more than 1023 KB, show as "1 MB" and
    // never as "1024 KB".
    if (kb < 1024)
        return QString::number(kb) + QStringLiteral(" KB");
    return QString::number((bytes + MB - 1) / MB) + QStringLiteral(" MB");
}

namespace {
// The length of the choice "{one|other}" at format[at] (0 when there is none there), and its two words.
qsizetype ChoiceAt(const QString &format, qsizetype at, QStringView &one, QStringView &other)
{
    if (format[at] != u'{')
        return 0;
    qsizetype bar = -1;
    for (qsizetype j = at + 1; j < format.size(); ++j) {
        const QChar c = format[j];
        if (c == u'{' || c == u'%')
            return 0;
        if (c == u'|') {
            if (bar >= 0)
                return 0;
            bar = j;
        } else if (c == u'}') {
            if (bar < 0)
                return 0;
            // The views point into format and are valid only as long as it is. Either word may be
            // empty, as in "file{|s}".
            one = QStringView(format).mid(at + 1, bar - at - 1);
            other = QStringView(format).mid(bar + 1, j - bar - 1);
            // The length includes both braces: "{file|files}" gives 12, and the caller moves on by
            // 11 because its loop adds the last step.
            return j - at + 1;
        }
    }
    return 0;
}
} // namespace

QString FormatNumberedText(const QString &format, std::initializer_list<QVariant> args)
{
    QString out;
    auto arg = args.begin();
    std::optional<long long> count; // the number the last %d showed
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        QStringView one, other;
        // Until a %d has been filled a brace is ordinary text.
        if (count) {
            if (const qsizetype length = ChoiceAt(format, i, one, other)) {
                out += *count == 1 ? one : other;
                i += length - 1;
                continue;
            }
        }
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        if (format[j] == u'%') {
            out += u'%';
            i = j;
            continue;
        }
        const bool zero = format[j] == u'0';
        if (zero)
            ++j;
        int width = 0;
        // The bound stops the number at 999 at most, so a long row of digits cannot overflow it.
        // Digits left over are then no known conversion, and the text is copied.
        while (j < format.size() && format[j].isDigit() && width < 100)
            width = width * 10 + format[j++].digitValue();
        int precision = -1;
        // A point counts as a precision only with a digit after it; "%.f" is therefore copied as
        // it stands.
        if (j + 1 < format.size() && format[j] == u'.' && format[j + 1].isDigit()) {
            precision = 0;
            ++j;
            while (j < format.size() && format[j].isDigit() && precision < 20)
                precision = precision * 10 + format[j++].digitValue();
        }
        // With the arguments used up, further conversions stay visible in the text instead of
        // reading past the end.
        if (j < format.size() && arg != args.end()) {
            const QChar conv = format[j];
            QString value;
            bool filled = true;
            const bool bytes = arg->metaType() == QMetaType::fromType<TByteAmount>();
            if (conv == u'd' && precision < 0 && bytes) {
                constexpr long long MB = 1024 * 1024;
                const long long n = (arg->value<TByteAmount>().Bytes + MB - 1) / MB;
                value = QString::number(n);
                // The choice follows the number shown, not the bytes: 1 byte shows as 1 and takes
                // the first words.
                count = n;
            } else if (conv == u'd' && precision < 0) {
                count = arg->toLongLong();
                value = QString::number(*count);
            } else if (conv == u's' && precision < 0 && bytes) {
                value = ByteAmountText(arg->value<TByteAmount>().Bytes);
            } else if (conv == u's' && precision < 0) {
                value = arg->toString();
            } else if (conv == u'f') {
                value = QString::number(arg->toDouble(), 'f', precision < 0 ? 6 : precision);
            } else {
                filled = false;
            }
            if (filled) {
                // Moves on only after a filled conversion, so one that was copied leaves its
                // argument for the next.
                ++arg;
                // The width pads but never cuts. "%05.1f" with 3.14159 makes "3.1" and then
                // "003.1"; %s is padded with blanks even when a 0 is given.
                out += value.rightJustified(width, zero && conv != u's' ? u'0' : u' ');
                i = j;
                continue;
            }
        }
        // Only the '%' is copied here; the characters after it pass through the loop again as
        // ordinary text.
        out += c; // not a conversion we fill: keep the text as it stands
    }
    return out;
}

std::optional<qint32> ParseInteger(const QString &value)
{
    const QString v = value.trimmed();
    bool ok = false;
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // Read as unsigned so that all 32 bits can be written: "0xFFFFFFFF" gives -1, while the
        // decimal 4294967295 is out of range and gives none.
        const uint u = v.mid(2).toUInt(&ok, 16);
        return ok ? std::optional<qint32>(qint32(u)) : std::nullopt;
    }
    const int i = v.toInt(&ok, 10);
    return ok ? std::optional<qint32>(i) : std::nullopt;
}

QString ShortTimeFormatWithoutSeconds(const QLocale &locale)
{
    // From "h:mm:ss AP" the part ":ss" goes and "h:mm AP" is left. The pattern takes no letters or
    // quotes before the seconds, so other fields and quoted words stay.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The seconds with the separator before them, wherever they stand.
    format.remove(QRegularExpression(QStringLiteral("[^A-Za-z']*s+")));
    return format.trimmed();
}

QChar DecimalSeparator = QLatin1Char('.');

QString WithDecimalSeparator(QString text)
{
    const qsizetype at = text.indexOf(QLatin1Char('.'));
    if (at >= 0)
        text[at] = DecimalSeparator;
    return text;
}
