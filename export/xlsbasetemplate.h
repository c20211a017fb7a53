#pragma once
// The template of the XLS base workbook: one worksheet "Sheet1" holding the header rows 0-4 over the
// columns 0-132 (rows 0-3 the captions, row 4 units or value kinds). A caption is merged across its group
// and down to row 3 where no caption lies below it ("Date" and "Time" stay single cells); row 4 is not
// merged. A language module's RCDATA "BASE" takes the place of the built-in template.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "platform/xls.h"

constexpr int XlsBaseColumns = 133;
constexpr int XlsBaseHeaderRows = 5;

// A column of the header table: its captions from row Level down (the rows above are those of the
// column before it), its unit in row 4, and whether its lowest caption stays a single cell.
struct TXlsBaseHeaderColumn {
    int Col;
    int Level;
    QStringList Captions;
    QString Unit;
    bool Single = false;
};

// The header table, column by column (0-132).
std::vector<TXlsBaseHeaderColumn> XlsBaseHeaderTable();
// The captions of rows 0-3 of every column as the table's chains give them (a caption repeated in every
// column of its group), [column][row].
std::vector<std::array<QString, 4>> XlsBaseCaptionGrid();
// The template's cells (each caption in the first column of its group) and merged areas.
std::vector<TXlsNewCell> XlsBaseTemplateCells();
std::vector<TXlsMerge> XlsBaseTemplateMerges();
// The built-in template file.
QByteArray BuiltInXlsBaseTemplate();
// The template in use: the accepted language module's RCDATA "BASE", else the built-in one.
QByteArray XlsBaseTemplate();
