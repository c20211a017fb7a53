#pragma once
// Excel 97 workbooks (BIFF8 records in the "Workbook" stream of a compound file): the first worksheet's
// cells are read and written, everything else of the file is kept. Saving rebuilds the shared string
// table (SST with its CONTINUE records and EXTSST), the sheet offsets of the BOUNDSHEET records and the
// first worksheet's cell table (ROW blocks with DBCELL, INDEX, DIMENSIONS); every other record is passed
// through in its place, and the INDEX offsets of the sheets after the first worksheet are shifted.
// A replaced cell keeps its format (XF); a new cell takes XF 15 (else the first cell XF).
// Malformed input is refused with EXlsFormat; a BIFF5 "Book" stream and encrypted workbooks too.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/cfb.h"

class EXlsFormat : public std::runtime_error {
public:
    explicit EXlsFormat(const QString &text) : std::runtime_error(text.toStdString()), Text(text) {}
    const QString Text;
};

struct TXlsMerge {
    int FirstRow = 0, LastRow = 0, FirstCol = 0, LastCol = 0;
    bool operator==(const TXlsMerge &) const = default;
};

// One cell of a new workbook.
struct TXlsNewCell {
    int Row = 0, Col = 0;
    QString Text;
    int Xf = 15; // 15 = plain cell, 16 = header caption (bold, centred, wrapped, framed)
};

class CXlsWorkbook {
public:
    enum class CellType { Empty, Blank, Text, Number, Boolean, Error, Formula };

    // Parses a workbook file's bytes. Throws EXlsFormat (or ECompoundFile for a damaged container).
    static CXlsWorkbook FromBytes(const QByteArray &fileBytes);
    // The whole file with the changes made. Throws EXlsFormat / ECompoundFile.
    QByteArray ToBytes() const;

    // Worksheet names in workbook order, and the name of sheet 0 (the first worksheet).
    QStringList SheetNames() const;
    QString FirstWorksheetName() const;

    // Cells of sheet 0 (0-based row 0..65535, column 0..255).
    // Strings as stored, numbers shortest with '.', a formula's cached value, "" for an empty cell.
    QString GetAsString(int col, int row) const;
    CellType GetCellType(int col, int row) const;
    void SetAsString(int col, int row, const QString &text);
    void SetAsInteger(int col, int row, int32_t value);
    void SetAsFloat(int col, int row, double value);
    // Removes the cell's value (a formatted cell stays as a blank of its format).
    void SetEmpty(int col, int row);
    // The merged areas of sheet 0 in file order.
    std::vector<TXlsMerge> Merges() const;
    // The XF index of a cell (-1 when there is none).
    int CellXf(int col, int row) const;

    // A new one-worksheet workbook file: the sheet's name, its string cells, merged areas, column widths
    // (in 1/256 of a character, by column; 0 = default) and row heights (in 1/20 point, by row; 0 = default).
    static QByteArray NewWorkbook(const QString &sheetName, const std::vector<TXlsNewCell> &cells,
                                  const std::vector<TXlsMerge> &merges, const std::vector<int> &columnWidths,
                                  const std::vector<int> &rowHeights = {});

    CXlsWorkbook();
    ~CXlsWorkbook();
    CXlsWorkbook(CXlsWorkbook &&) noexcept;
    CXlsWorkbook &operator=(CXlsWorkbook &&) noexcept;

private:
    struct Data;
    std::unique_ptr<Data> D;
};
