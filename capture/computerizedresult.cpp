#include "capture/computerizedresult.h"

#include "measurement/layertables.h"
#include "platform/ini.h"
#include "settings/fileerror.h"

#include <QDir>

#include <cerrno>
#include <cmath>

namespace {
constexpr char kRoot[] = "Computerized_Result_file";

void AddLine(QByteArray &out, const QByteArray &line)
{
    out += line;
    out += "\r\n";
}

void AddChild(QByteArray &out, const QByteArray &name, const QByteArray &value)
{
    AddLine(out, "  <" + name + '>' + value + "</" + name + '>');
}
} // namespace

ComputerizedGrades GradeLayers(const IZMER_DATA &record, double correction)
{
    ComputerizedGrades g;
    for (int layer = 0; layer < kLayerCount; ++layer) {
        const void *values = &record.LayerImages[layer][0][0];
        const float key = ComputeLayerKey(values, correction, 0.0f);
        const ThresholdBounds bounds = LayerThresholds(key);
        QByteArray &text = g.Layers[size_t(layer)];
        text.reserve(kLayerCells);
        for (int r = 0; r < kLayerSide; ++r) {
            for (int c = 0; c < kLayerSide; ++c) {
                const size_t stored = size_t(kLayerSide - 1 - r) * kLayerSide + size_t(c);
                const float x = float(double(ReadLayerValue(values, stored)) + correction);
                if (x > bounds.Upper) {
                    text += '2';
                    ++g.Twos;
                } else if (x >= bounds.Lower && x <= bounds.Upper) {
                    text += '1';
                    ++g.Ones;
                } else {
                    text += '0'; // below the lower bound, or not a number
                }
            }
        }
    }
    return g;
}

QByteArray BreastText(uint8_t side)
{
    return side == 1 ? QByteArray("L") : side == 2 ? QByteArray("R") : QByteArray(" ");
}

QByteArray ComputerizedResultBytes(const IZMER_DATA &record, double correction)
{
    const ComputerizedGrades g = GradeLayers(record, correction);
    QByteArray out;
    out.reserve(9400);
    AddLine(out, R"(<?xml version="1.0" encoding="gb2312" standalone="no"?>)");
    AddLine(out, QByteArray("<") + kRoot + '>');
    AddChild(out, "Breast", BreastText(record.Header.Side));
    AddChild(out, "Onco", QByteArray(1, g.Onco()));
    for (int layer = 0; layer < kLayerCount; ++layer)
        AddChild(out, "Layer" + QByteArray::number(layer + 1), g.Layers[size_t(layer)]);
    AddLine(out, QByteArray("</") + kRoot + '>');
    return out;
}

QString ComputerizedResultPath(const QString &folder, uint32_t stamp)
{
    return QDir(folder).filePath(QString::number(stamp) + QStringLiteral(".xml"));
}

void WriteComputerizedResult(const IZMER_DATA &record, double correction, const QString &folder)
{
    const QString path = ComputerizedResultPath(folder, record.Header.MeasurementStamp.Get());
    // The result lies beside the measurement in the archive: a link there is replaced, never written through.
    if (!ReplaceArchiveFileContents(path, ComputerizedResultBytes(record, correction)))
        RaiseFileErrorText(157, path, errno);
}
