#pragma once
// Archives of measurement files for the screening report: records with chosen patient, dates, side, image
// type and layer values, written as real measurement files.
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"

#include "measurement/layerhistogram.h"
#include "measurement/measurementfile.h"
#include "reports/archivelist.h"
#include "reports/reportlists.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

// Readable texts in failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Seven layers, layer after layer, stored row after row.
using LayerSet = std::vector<float>;

inline LayerSet Layers(float value = 0.3f)
{
    return LayerSet(size_t(kLayerCount) * kLayerCells, value);
}

// Sets display cell (row, column) of a layer (stored row 35 - row).
inline void SetCell(LayerSet &l, int layer, int row, int column, float v)
{
    l[size_t(layer) * kLayerCells + size_t(kLayerGrid - 1 - row) * kLayerGrid + size_t(column)] = v;
}

inline void FillLayer(LayerSet &l, int layer, const std::function<float(int row, int column)> &value)
{
    for (int r = 0; r < kLayerGrid; ++r)
        for (int c = 0; c < kLayerGrid; ++c)
            SetCell(l, layer, r, c, value(r, c));
}

struct ReportFile {
    QString Code = QStringLiteral("P1");
    QString Name = QStringLiteral("Anna");
    QDate Birth = QDate(1980, 5, 10);
    QDate Measured = QDate(2014, 12, 3);
    int Hour = 12;
    uint8_t Side = 1;
    uint8_t Segment = 0;
    LayerSet Values = Layers();
};

// Writes the measurement file of f into folder; returns its path.
inline QString WriteReportFile(const QString &folder, const ReportFile &f)
{
    TestPatient p;
    p.Code = f.Code;
    p.Name = f.Name;
    p.Day = f.Birth.day();
    p.Month = f.Birth.month();
    p.Year = f.Birth.year();
    p.Stamp = StampFromWallClock(f.Measured, QTime(f.Hour, 0));
    auto data = TestRecord(p);
    data->Header.Side = f.Side;
    data->Header.Segment = f.Segment;
    data->Header.DataPresent = 1;
    data->SetLayers(f.Values.data());
    const QString path = QDir(folder).filePath(MeasurementFileName(p.Stamp));
    WriteMeasurementFile(path, *data, nullptr, nullptr);
    return path;
}

// A record made in memory.
inline std::unique_ptr<OTCHET_DATA> Record(const char *code, const char *name, int y, int m, int d, uint8_t side,
                                           uint8_t segment = 0)
{
    auto r = std::make_unique<OTCHET_DATA>();
    std::strncpy(r->PatientCode, code, sizeof r->PatientCode - 1);
    std::strncpy(r->PatientName, name, sizeof r->PatientName - 1);
    r->MeasurementYear = y;
    r->MeasurementMonth = m;
    r->MeasurementDay = d;
    r->Side = side;
    r->Segment = segment;
    return r;
}

// An archive of records made in memory, kept in the order of their file names.
struct MemoryArchive {
    TOtchetPatientsList List;
    OTCHET_DATA *Add(const QString &file, std::unique_ptr<OTCHET_DATA> rec)
    {
        OTCHET_DATA *r = rec.get();
        List.Entries.push_back({file, std::move(rec)});
        std::sort(List.Entries.begin(), List.Entries.end(),
                  [](const ArchiveEntry &a, const ArchiveEntry &b) { return a.FileName < b.FileName; });
        return r;
    }
};

// The archive form's line of a measurement.
inline TReportLine LineOf(const QString &code, const QString &name, const QString &file)
{
    TReportLine l;
    l.Text = code + u' ' + name + QStringLiteral(" (") + file + u')';
    l.Code = code;
    l.Name = name;
    l.FileName = file;
    return l;
}
