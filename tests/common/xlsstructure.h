/*
 * Splits a stream into records, then tests the pointers between them by looking up which record
 * type starts at the offset a pointer names. Each worksheet substream is walked once to gather its
 * row and cell ranges and DBCELL offsets. Its INDEX and DIMENSIONS are compared with these after
 * the walk, as INDEX comes before the records it describes. Problems add up as text, and a failed
 * check does not stop the later ones.
 */
#pragma once
// Checks of a BIFF8 "Workbook" stream's structure that readers rely on: record sizes, the sheet offsets
// of the BOUNDSHEET records, the INDEX and DBCELL offsets of every sheet, DIMENSIONS over the cells.
// Returns the problems found (empty = sound).
#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QtEndian>
#include <vector>

struct TBiffRecord {
    quint16 Type;
    // Start of the 4-byte header, counted from the start of the stream, as the pointers inside the
    // records count.
    qint64 Offset;
    QByteArray Data;
};

inline std::vector<TBiffRecord> BiffRecords(const QByteArray &s)
{
    std::vector<TBiffRecord> out;
    qint64 pos = 0;
    while (pos + 4 <= s.size()) {
        const quint16 type = qFromLittleEndian<quint16>(s.constData() + pos);
        const quint16 len = qFromLittleEndian<quint16>(s.constData() + pos + 2);
        // A length running past the end stops the split: with 10 bytes and a length of 8, 0 + 4 +
        // 8 > 10 yields no record.
        if (pos + 4 + len > s.size())
            break;
        out.push_back({type, pos, s.mid(pos + 4, len)});
        pos += 4 + len;
    }
    return out;
}

inline QStringList BiffStructureProblems(const QByteArray &stream)
{
    QStringList problems;
    const std::vector<TBiffRecord> recs = BiffRecords(stream);
    // An offset where no record starts looks up as 0, so a pointer into the middle of a record
    // fails too.
    QHash<qint64, quint16> typeAt;
    for (const TBiffRecord &r : recs) {
        typeAt.insert(r.Offset, r.Type);
        if (r.Data.size() > 8224)
            problems << QStringLiteral("record 0x%1 at %2 holds %3 bytes").arg(r.Type, 0, 16).arg(r.Offset).arg(r.Data.size());
    }
    auto u16 = [](const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    auto u32 = [](const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    for (const TBiffRecord &r : recs) {
        if (r.Type == 0x0085 && typeAt.value(u32(r.Data, 0)) != 0x0809)
            problems << QStringLiteral("a BOUNDSHEET points to %1, not to a BOF").arg(u32(r.Data, 0));
    }
    // Sheet substreams: every BOF after the globals to its EOF (charts nested inside are skipped).
    for (size_t i = 1; i < recs.size(); ++i) {
        if (recs[i].Type != 0x0809 || u16(recs[i].Data, 2) != 0x0010)
            continue;
        // The sheet's own BOF makes this 1, a nested chart's BOF 2; the EOF that brings it back to
        // 0 ends the sheet.
        int depth = 0;
        QSet<qint64> dbcells;
        qint64 defColWidth = 0;
        int rowMin = INT_MAX, rowMax = -1, cellRowMin = INT_MAX, cellRowMax = -1, colMin = INT_MAX, colMax = -1;
        const TBiffRecord *index = nullptr, *dims = nullptr;
        for (size_t k = i; k < recs.size(); ++k) {
            const TBiffRecord &r = recs[k];
            if (r.Type == 0x0809)
                ++depth;
            if (r.Type == 0x000A && --depth == 0)
                break;
            if (depth != 1)
                continue;
            switch (r.Type) {
            case 0x020B: index = &r; break;
            case 0x0200: dims = &r; break;
            case 0x0055: defColWidth = r.Offset; break;
            case 0x00D7: {
                dbcells.insert(r.Offset);
                // The field is a distance backwards: a DBCELL at 500 holding 300 needs a ROW at
                // 200. Signed 64-bit keeps a too large distance negative, which matches no record.
                const qint64 first = r.Offset - qint64(u32(r.Data, 0));
                if (typeAt.value(first) != 0x0208)
                    problems << QStringLiteral("a DBCELL at %1 does not point back to a ROW").arg(r.Offset);
                break;
            }
            case 0x0208:
                rowMin = std::min(rowMin, int(u16(r.Data, 0)));
                rowMax = std::max(rowMax, int(u16(r.Data, 0)));
                break;
            case 0x00FD: case 0x0204: case 0x00D6: case 0x0203: case 0x027E: case 0x0201: case 0x0205:
            case 0x0006: case 0x00BD: case 0x00BE: {
                const int row = u16(r.Data, 0), col = u16(r.Data, 2);
                // MULRK and MULBLANK cover several columns and hold the last one in their final
                // two bytes.
                const int lastCol = (r.Type == 0x00BD || r.Type == 0x00BE) ? u16(r.Data, r.Data.size() - 2) : col;
                cellRowMin = std::min(cellRowMin, row);
                cellRowMax = std::max(cellRowMax, row);
                colMin = std::min(colMin, col);
                colMax = std::max(colMax, lastCol);
                break;
            }
            default: break;
            }
        }
        if (index) {
            // The second bound is one past the last row: ROW records 3 to 7 need 3 and 8.
            if (rowMax >= 0 && (int(u32(index->Data, 4)) != rowMin || int(u32(index->Data, 8)) != rowMax + 1))
                problems << QStringLiteral("INDEX rows %1-%2, ROW records %3-%4")
                                .arg(u32(index->Data, 4)).arg(u32(index->Data, 8)).arg(rowMin).arg(rowMax + 1);
            if (u32(index->Data, 12) != 0 && qint64(u32(index->Data, 12)) != defColWidth)
                problems << QStringLiteral("INDEX does not point to DEFCOLWIDTH");
            QSet<qint64> listed;
            for (int k = 16; k + 4 <= index->Data.size(); k += 4)
                listed.insert(u32(index->Data, k));
            // Compared as sets, so neither order nor repeats matter.
            if (listed != dbcells)
                problems << QStringLiteral("INDEX lists %1 DBCELL offsets, the sheet has %2 (or they differ)")
                                .arg(listed.size()).arg(dbcells.size());
        }
        if (dims && cellRowMax >= 0) {
            // A wider range passes; cells in rows 2 to 4 need a first row of at most 2 and an end
            // of at least 5.
            if (int(u32(dims->Data, 0)) > cellRowMin || int(u32(dims->Data, 4)) < cellRowMax + 1 ||
                int(u16(dims->Data, 8)) > colMin || int(u16(dims->Data, 10)) < colMax + 1)
                problems << QStringLiteral("DIMENSIONS do not cover the cells");
        }
    }
    return problems;
}
