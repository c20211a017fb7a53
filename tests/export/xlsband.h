#pragma once
// A band as the XLS base export reads it: a measurement of a patient code in a folder, with a valid birth
// date and measurement time (stamp seconds after a fixed morning), norm comparison on and no selection, so
// that the export asks nothing about them.
#include <QDate>
#include <QDir>
#include <QTime>

#include "export/Base.h"
#include "measurement/izmerdata.h"
#include "platform/codepage.h"

inline TXlsMeasurement XlsBand(const QString &folder, const QString &code, int second)
{
    TXlsMeasurement m;
    m.Data.Clear();
    IZMER_HEADER &h = m.Data.Header;
    SetIzmerMagic(h);
    SetFieldText(h.PatientCode, cp936::FromUnicode(code));
    SetFieldText(h.PatientName, cp936::FromUnicode(QStringLiteral("Patient ") + code));
    h.BirthDay = 20;
    h.BirthMonth = 5;
    h.BirthYear = 1970;
    h.MeasurementStamp = StampFromWallClock(QDate(2026, 3, 5), QTime(8, 0).addSecs(second));
    h.Phase1 = 1;
    h.Phase1Days = 10;
    h.DataPresent = 1;
    m.FilePath = QDir(folder).filePath(QString::number(h.MeasurementStamp.Get()) + QStringLiteral(".tdb"));
    m.NormComparisonOn = true;
    m.ImageSize = 144;
    m.Selection = {0, 0, 144, 144};
    return m;
}

// The export's bands: XlsBand measurements of the codes "c0", "c1", ... in folder, band i of code "c<i>".
inline void TakeBandsFrom(CXLSBaseFile &xls, const QString &folder)
{
    xls.PanelSource = [folder](int i) -> std::optional<TXlsMeasurement> {
        return XlsBand(folder, QStringLiteral("c%1").arg(i), i);
    };
}
