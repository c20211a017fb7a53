#pragma once
// TNormaList: the norm-base measurement files whose norm key matches a reference key under six
// filter flags. The frame the panels use now: the flags, the scan and the number of entries; the key
// and its matching come with the norm base.
#include <QString>
#include <QStringList>
#include <array>

struct IZMER_DATA;

// Filter flags in this order: season, age, childbirths, period, position, side.
enum NormFilterIndex { nfSeason, nfAge, nfChildbirths, nfPeriod, nfPosition, nfSide };
using NormFilter = std::array<bool, 6>;

class TNormaList {
public:
    // Reference key from the record; the season filter off, the other five = allFilters; empty list.
    TNormaList(const IZMER_DATA &record, bool allFilters);
    virtual ~TNormaList();

    // Empties the list and fills it with the matching norm files of the folder.
    void ScanFolder(const QString &folder);
    int Count() const { return int(Files.size()); }

    NormFilter Filters{};
    QStringList Files;
};

class TIzmerPanel;

// Compares the panel's cells (display rows and columns, both ends included, disc cells only) with the
// files of its NormList: the norm's statistics, curves and distributions discrepancy in the panel's labels.
void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow);
