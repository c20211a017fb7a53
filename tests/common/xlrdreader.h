#pragma once
// Excel 97 workbooks read back by python3-xlrd, a reader independent of ours (tests/data/xls_dump.py).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

struct TXlrdCell {
    int Type = 0; // xlrd: 1 text, 2 number, 4 boolean, 5 error, 6 blank
    QJsonValue Value;
};

struct TXlrdBook {
    QString Error; // empty when xlrd read the file
    QStringList Sheets;
    QMap<std::pair<int, int>, TXlrdCell> Cells; // first sheet, by (row, column)
    QList<QList<int>> Merges;                   // first row, last row, first column, last column
    QJsonArray SheetsCells;                     // every sheet: [row, column, type, value] ...
};

inline TXlrdBook ReadWithXlrd(const QString &path)
{
    TXlrdBook book;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QString::fromLocal8Bit(qgetenv("ZIRA_TEST_DATA")) + QStringLiteral("/xls_dump.py"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        book.Error = QStringLiteral("xlrd: ") + QString::fromUtf8(p.readAllStandardError());
        return book;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QJsonValue &s : o.value(QStringLiteral("sheets")).toArray())
        book.Sheets << s.toString();
    for (const QJsonValue &c : o.value(QStringLiteral("cells")).toArray()) {
        const QJsonArray a = c.toArray();
        book.Cells.insert({a[0].toInt(), a[1].toInt()}, TXlrdCell{a[2].toInt(), a[3]});
    }
    for (const QJsonValue &m : o.value(QStringLiteral("merges")).toArray()) {
        const QJsonArray a = m.toArray();
        book.Merges.append({a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()});
    }
    book.SheetsCells = o.value(QStringLiteral("sheets_cells")).toArray();
    return book;
}
