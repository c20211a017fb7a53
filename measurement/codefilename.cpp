#include "measurement/codefilename.h"

QString PatientCodeFileStem(const QString &code)
{
    const qsizetype dot = code.indexOf(QLatin1Char('.'));
    QString stem = dot < 0 ? code : code.left(dot);
    for (QChar &ch : stem) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() == 0)
            ch = QLatin1Char('_');
    }
    return stem;
}
