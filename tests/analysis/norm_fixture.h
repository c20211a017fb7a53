#pragma once
// Norm-base measurement files made on the spot: the conditions of the norm key and the seven layers.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTime>
#include <functional>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "settings/texthelpers.h"
#include "settings/Ucommon.h"

struct NormSpec {
    QDate Measured{2020, 6, 2};
    QDate Birth{1975, 3, 4};
    uint16_t Births = 0;
    int32_t Phase1 = 0, Phase2 = 0, Postmenopause = 0, Lactation = 0, Pregnancy = 0;
    uint8_t Position = 1, Side = 1;
    const char *Code = "N1";
    // Value of layer L at grid row g, column c (as stored); default a constant per layer.
    std::function<float(int L, int g, int c)> Value;
};

inline IZMER_DATA NormRecord(const NormSpec &s)
{
    IZMER_DATA d;
    d.Clear();
    SetIzmerMagic(d.Header);
    SetFieldText(d.Header.PatientCode, QByteArray(s.Code));
    d.Header.MeasurementStamp = StampFromWallClock(s.Measured, QTime(10, 30));
    d.Header.BirthYear = s.Birth.year();
    d.Header.BirthMonth = uint8_t(s.Birth.month());
    d.Header.BirthDay = uint16_t(s.Birth.day());
    d.Header.Births = s.Births;
    d.Header.Phase1 = s.Phase1;
    d.Header.Phase2 = s.Phase2;
    d.Header.Postmenopause = s.Postmenopause;
    d.Header.Lactation = s.Lactation;
    d.Header.Pregnancy = s.Pregnancy;
    d.Header.Position = s.Position;
    d.Header.Side = s.Side;
    d.Header.DataPresent = 1;
    for (int L = 0; L < 7; ++L)
        for (int g = 0; g < 36; ++g)
            for (int c = 0; c < 36; ++c)
                d.LayerImages[L][g][c] = s.Value ? s.Value(L, g, c) : 0.2f + 0.1f * float(L);
    return d;
}

// Writes the record as a complete measurement file dir/name; returns its path.
inline QString WriteNorm(const QDir &dir, const QString &name, const IZMER_DATA &d)
{
    const QString path = dir.filePath(name);
    WriteMeasurementFile(path, d, nullptr, nullptr);
    return path;
}
inline QString WriteNorm(const QDir &dir, const QString &name, const NormSpec &s)
{
    return WriteNorm(dir, name, NormRecord(s));
}

// A numbered text formatted with its arguments.
inline QString NumberedText(int id, std::initializer_list<QVariant> args)
{
    return FormatNumberedText(LoadText(id), args);
}
