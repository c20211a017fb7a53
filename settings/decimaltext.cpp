/*
 * Judges the text of numeric edits in two ways: patterns test a whole text, while DecimalKeyChar
 * tests one key against the text and caret before it. Both work without state between calls, so
 * the caller supplies the earlier text. The patterns also accept the empty text and unfinished
 * ones such as "1.", which typing has to pass through, and DecimalValue therefore has to cope with
 * them.
 */
#include "settings/decimaltext.h"

#include <QRegularExpression>

namespace {
const QRegularExpression &DigitsExpression()
{
    static const QRegularExpression re(DigitsPattern());
    return re;
}
const QRegularExpression &DecimalPattern(bool allowNegative)
{
    static const QRegularExpression pos(QStringLiteral("[0-9]?(\\.[0-9]{0,2})?"));
    static const QRegularExpression neg(QStringLiteral("-?[0-9]?(\\.[0-9]{0,2})?"));
    return allowNegative ? neg : pos;
}
// Both kinds of pattern can match nothing at all, so a match proves little; its length must cover
// the text. "12.5" matches only "1", length 1 against 4, and is refused.
bool Whole(const QRegularExpression &re, const QString &text)
{
    return re.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
               .capturedLength()
        == text.size();
}
} // namespace

QString DigitsPattern(int maxTyped)
{
    return maxTyped > 0 ? QStringLiteral("[0-9]{0,%1}").arg(maxTyped) : QStringLiteral("[0-9]*");
}

bool DigitsTextAllowed(const QString &text) { return Whole(DigitsExpression(), text); }

bool IsDeletion(const QString &before, const QString &after)
{
    if (after.size() >= before.size())
        return false;
    qsizetype p = 0;
    while (p < after.size() && after[p] == before[p])
        ++p;
    // Behind the common beginning, the rest of after must end before: "1.5" to ".5" shares
    // nothing, and ".5" is the end of "1.5".
    return before.endsWith(QStringView(after).mid(p));
}

bool DecimalTextAllowed(const QString &text, bool allowNegative)
{
    return !text.startsWith(u'.') && Whole(DecimalPattern(allowNegative), text);
}

bool DecimalTextPartAllowed(const QString &text, bool allowNegative)
{
    return Whole(DecimalPattern(allowNegative), text);
}

std::optional<QChar> DecimalKeyChar(const QString &text, int caret, QChar key, bool allowNegative)
{
    const int n = int(text.size());
    // d and m count from 1, with 0 for absent, so each is also the caret position just behind its
    // character. In "1.5" d is 2 and n - d gives one decimal.
    const int d = int(text.indexOf(u'.')) + 1;
    const int m = int(text.indexOf(u'-')) + 1;
    if (n >= (m > 0 ? 5 : 4))
        return std::nullopt;
    if (key == u'-') {
        // Only in front: a "-" anywhere else would make the text no number.
        if (allowNegative && m == 0 && caret == 0)
            return key;
        return std::nullopt;
    }
    if (key == u'.' || key == u',') {
        if (d == 0 && caret > 0 && n > 0)
            return QChar(u'.');
        return std::nullopt;
    }
    if (key >= u'0' && key <= u'9') {
        // For ".5" d is 1, so a digit at caret 0 passes and restores the one before the point; for
        // "1.5" d is 2 and it is dropped.
        if ((m == 0 && d == 0 && n > 0) || (m > 0 && d == 0 && n == 2) || (d > 1 && caret < d)
            || (d > 0 && n - d >= 2 && caret >= d))
            return std::nullopt;
        // Never in front of the "-".
        if (m > 0 && caret < m)
            return std::nullopt;
        return key;
    }
    return std::nullopt;
}

QString FormatDecimal(double value) { return QString::number(value, 'f', 2); }

double DecimalValue(const QString &text)
{
    bool ok = false;
    // Reads the point whatever the locale, matching FormatDecimal; "-" alone gives 0.
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}
