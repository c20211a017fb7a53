#pragma once
// Archive folders of measurement files for the patient dialog and command tests.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>
#include <cstdint>
#include <memory>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "platform/codepage.h"

struct TestPatient {
    QString Code;
    QString Name; // Unicode; stored in code page 936
    int Day = 1, Month = 1, Year = 1970;
    uint32_t Stamp = 0;
    QString Comment{};
};

// The stamp of a local date at noon.
inline uint32_t StampOf(int year, int month, int day)
{
    return StampFromWallClock(QDate(year, month, day), QTime(12, 0));
}

inline std::unique_ptr<IZMER_DATA> TestRecord(const TestPatient &p)
{
    auto data = std::make_unique<IZMER_DATA>();
    data->Clear();
    SetIzmerMagic(data->Header);
    SetFieldText(data->Header.PatientCode, cp936::FromUnicode(p.Code));
    SetFieldText(data->Header.PatientName, cp936::FromUnicode(p.Name));
    SetFieldText(data->Header.Comment, cp936::FromUnicode(p.Comment));
    data->Header.BirthDay = uint16_t(p.Day);
    data->Header.BirthMonth = uint8_t(p.Month);
    data->Header.BirthYear = p.Year;
    data->Header.MeasurementStamp = p.Stamp;
    return data;
}

// Writes "<folder>/<stamp>.tdb" for the patient and returns its path.
inline QString WriteTestPatient(const QString &folder, const TestPatient &p)
{
    const QString path = folder + QLatin1Char('/') + MeasurementFileName(p.Stamp);
    WriteMeasurementFile(path, *TestRecord(p), nullptr, nullptr);
    return path;
}

// A reconstruction in the record: a smooth pattern in every layer, every electrode in contact.
inline void FillTestLayers(IZMER_DATA &d)
{
    d.Header.DataPresent = 1;
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                d.LayerImages[l][r][c] = 0.2f + 0.05f * float(l) + 0.01f * float((r + c) % 20);
    for (int r = 0; r < kFlagSide; ++r)
        for (int c = 0; c < kFlagSide; ++c)
            d.ElectrodeFlags[r][c] = 1;
}
