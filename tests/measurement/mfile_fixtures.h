#pragma once
// Shared helpers of the measurement file and patients list tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>

#include "measurement/izmerdata.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "tests/common/messagerecorder.h"
#include "tests/platform/testfiles.h"

// A numbered text with its %s replaced, as the user sees it.
inline QString TextWith(int id, const QString &arg)
{
    QString t = LoadText(id);
    t.replace(t.indexOf(QLatin1String("%s")), 2, arg);
    return t;
}

// A record with the magic and every other byte set from a simple pattern.
inline void FillPatternRecord(IZMER_DATA &data, uint32_t seed)
{
    uint8_t *b = data.Bytes();
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < kIzmerDataSize; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = uint8_t(x >> 24);
    }
    SetIzmerMagic(data.Header);
}

inline bool AllZero(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
