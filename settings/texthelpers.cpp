#include "settings/texthelpers.h"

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
