#include "settings/texthelpers.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
QString ReplacePairs(const QString &text, QChar first, QChar second, QStringView by)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && text[i] == first && text[i + 1] == second) {
            out += by;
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

QString FormatNumberedText(const QString &format, std::initializer_list<QVariant> args)
{
    QString out;
    auto arg = args.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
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
        while (j < format.size() && format[j].isDigit() && width < 100)
            width = width * 10 + format[j++].digitValue();
        int precision = -1;
        if (j + 1 < format.size() && format[j] == u'.' && format[j + 1].isDigit()) {
            precision = 0;
            ++j;
            while (j < format.size() && format[j].isDigit() && precision < 20)
                precision = precision * 10 + format[j++].digitValue();
        }
        if (j < format.size() && arg != args.end()) {
            const QChar conv = format[j];
            QString value;
            bool filled = true;
            if (conv == u'd' && precision < 0)
                value = QString::number(arg->toLongLong());
            else if (conv == u's' && precision < 0)
                value = arg->toString();
            else if (conv == u'f')
                value = QString::number(arg->toDouble(), 'f', precision < 0 ? 6 : precision);
            else
                filled = false;
            if (filled) {
                ++arg;
                out += value.rightJustified(width, zero && conv != u's' ? u'0' : u' ');
                i = j;
                continue;
            }
        }
        out += c; // not a conversion we fill: keep the text as it stands
    }
    return out;
}

std::optional<qint32> ParseInteger(const QString &value)
{
    const QString v = value.trimmed();
    bool ok = false;
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const uint u = v.mid(2).toUInt(&ok, 16);
        return ok ? std::optional<qint32>(qint32(u)) : std::nullopt;
    }
    const int i = v.toInt(&ok, 10);
    return ok ? std::optional<qint32>(i) : std::nullopt;
}

QString ShortTimeFormatWithoutSeconds(const QLocale &locale)
{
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
