#include "measurement/codefilename.h"

#include "settings/texthelpers.h"

QString PatientCodeFileStem(const QString &code)
{
    QString stem = CutAtDot(code);
    for (QChar &ch : stem) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() == 0)
            ch = QLatin1Char('_');
    }
    return stem;
}
