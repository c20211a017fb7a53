/*
 * Grades the layer cells of a measurement, turns the grades into a small XML text and keeps that
 * text as a file named by the measurement's stamp. GradeLayers supplies the digits and counts,
 * ComputerizedResultBytes wraps them, and two writers store the bytes. WriteComputerizedResult
 * replaces whatever has the name, while CComputerizedResults remembers what each owner wrote and
 * uses that to decide between replacing, removing and creating. Both report failures by raising
 * file errors.
 */
#include "capture/computerizedresult.h"

#include "measurement/layertables.h"
#include "platform/ini.h"
#include "platform/newfile.h"
#include "settings/fileerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kRoot[] = "Computerized_Result_file";

void AddLine(QByteArray &out, const QByteArray &line)
{
    out += line;
    out += "\r\n";
}

void AddChild(QByteArray &out, const QByteArray &name, const QByteArray &value)
{
    // The value goes in without XML escaping, which suffices for the digits, the letters L and R
    // and the blank passed here.
    AddLine(out, "  <" + name + '>' + value + "</" + name + '>');
}
} // namespace

ComputerizedGrades GradeLayers(const IZMER_DATA &record, double correction)
{
    ComputerizedGrades g;
    for (int layer = 0; layer < kLayerCount; ++layer) {
        const void *values = &record.LayerImages[layer][0][0];
        // The key is computed once per layer with the same correction that is added to each cell
        // below, so the bounds and the graded values share one scale.
        const float key = ComputeLayerKey(values, correction, 0.0f);
        const ThresholdBounds bounds = LayerThresholds(key);
        QByteArray &text = g.Layers[size_t(layer)];
        text.reserve(kLayerCells);
        for (int r = 0; r < kLayerSide; ++r) {
            for (int c = 0; c < kLayerSide; ++c) {
                // Stored rows run in the opposite direction to display rows. Display row 0, column
                // 5 is read from stored row 35, at index 35 * 36 + 5 = 1265.
                const size_t stored = size_t(kLayerSide - 1 - r) * kLayerSide + size_t(c);
                // Added in double and then narrowed, so that the comparison is made on the float32
                // value. A value equal to either bound is graded '1'.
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
    // Seven layers of 1,296 digits make 9,072 bytes; the reserve also covers the tags, so the text
    // grows without reallocating.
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
    bool named = false;
    if (!ReplaceArchiveFileContents(path, ComputerizedResultBytes(record, correction), &named))
        RaiseSaveFailure(157, path, named, errno);
}

bool CComputerizedResults::StillWritten(const Written &w)
{
    // The cheap comparisons come first: the file stamp, then the size, and only then the content.
    // A file that is gone, is no regular file or cannot be opened counts as no longer ours.
    const QByteArray path = FileNameBytes(w.Path);
    if (FileStampOf(path) != w.Stamp)
        return false;
    QFile f;
    return OpenRegularFile(f, w.Path) == RegularFileStatus::Opened && f.size() == w.Bytes.size() &&
           f.readAll() == w.Bytes;
}

void CComputerizedResults::Write(QObject *owner, const IZMER_DATA &record, double correction, const QString &folder,
                                 bool stored)
{
    // Bands that went keep their files and are forgotten.
    Files.erase(std::remove_if(Files.begin(), Files.end(), [](const Written &w) { return w.Owner.isNull(); }),
                Files.end());
    const QString path = ComputerizedResultPath(folder, record.Header.MeasurementStamp.Get());
    const QByteArray target = FileNameBytes(path);
    // Files holds at most one entry per owner, because a new one is inserted below only when this
    // search, or the removal after it, leaves none.
    auto mine = std::find_if(Files.begin(), Files.end(), [owner](const Written &w) { return w.Owner == owner; });
    if (mine != Files.end() && mine->Path != path) {
        // The measurement took another stamp: its result under the old one goes, unless it is no longer ours.
        if (StillWritten(*mine))
            ::unlink(FileNameBytes(mine->Path).constData());
        // The entry goes even when the old file was left in place. Erasing invalidates the
        // iterator, so it is reset, and the rest treats this as the owner's first write: a change
        // from stamp 5 to 6 drops 5.xml and then creates 6.xml.
        Files.erase(mine);
        mine = Files.end();
    }
    const QByteArray bytes = ComputerizedResultBytes(record, correction);
    const bool ours = mine != Files.end() && StillWritten(*mine);
    // A save whose folder flush failed gave the file its name all the same: it is remembered as written
    // (so that the band writes it again in its place), and the failure is told.
    int notFlushed = 0;
    struct stat st {};
    // lstat looks at the name itself, so even a link whose target is gone counts as existing and
    // is replaced. A stored measurement with no result yet goes to the branch that creates one.
    if (ours || (stored && ::lstat(target.constData(), &st) == 0)) {
        // The result lies beside the measurement in the archive: a link there is replaced, never written through.
        bool named = false;
        if (!ReplaceArchiveFileContents(path, bytes, &named)) {
            if (!named)
                RaiseFileErrorText(157, path, errno);
            // errno is kept at once, since the calls that follow may change it before the failure
            // is raised.
            notFlushed = errno;
        }
    } else {
        CNewFile file;
        if (!file.Write(target, bytes))
            RaiseFileErrorText(157, path, errno);
        switch (file.Publish(target)) {
        case CNewFile::Outcome::Published:
            break;
        case CNewFile::Outcome::Unflushed:
            notFlushed = errno;
            break;
        case CNewFile::Outcome::Taken:
            // Raising leaves the function, so control does not run on into the next case and the
            // entry is not updated.
            RaiseFileErrorText(157, path, EEXIST);
        case CNewFile::Outcome::Failed:
            RaiseFileErrorText(157, path, errno);
        }
    }
    if (mine == Files.end())
        mine = Files.insert(Files.end(), Written{owner, path, {}, {}});
    // Taken after the write, because the file now under the name may have a new identity. With the
    // old stamp the next StillWritten would disown the station's own file.
    mine->Stamp = FileStampOf(target);
    mine->Bytes = bytes;
    // Raised last, so that the entry is already complete when the caller sees the failure.
    if (notFlushed != 0)
        RaiseSaveFailure(157, path, true, notFlushed);
}
