#pragma once
// Which measurement a report page shows for a patient line, and which image of the other breast goes with
// it, looked up in tables built once from the report categories and the archive list: a print of many
// pages costs the same per page however large the archive is. The records stay the archive's; the tables
// hold for as long as neither the lists nor the archive's entries change (one print, one template view).
// No widgets.
#include "reports/reportcategories.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>
#include <utility>
#include <vector>

class TOtchetPatientsList;
struct OTCHET_DATA;

// The measurement of a page and the other breast's image beside it; either may be none.
struct TPageRecords {
    const OTCHET_DATA *Record = nullptr;
    const OTCHET_DATA *Partner = nullptr;
};

class TPageRecordIndex {
public:
    // Reads the keys of every category and the archive's entries (archive may be null: nothing is found).
    TPageRecordIndex(const TReportCategories &categories, const TOtchetPatientsList *archive);

    // The page of line printed in category:
    // - the record: among the category's keys, the newest (last in the sorted keys) naming a record of the
    //   archive whose name equals the line's name and whose code, cut at its '.', equals the line's code;
    // - for a frontal image (side left or right, segment 0), the partner: a frontal image of the other side
    //   with the same code and name (byte for byte) and the same measurement day, first the nearest such key
    //   before the record's among the category's keys, else the last such entry of the archive.
    // A key names the first archive entry of that exact file name.
    TPageRecords Choose(const TCategoryLine &line, int category) const;

private:
    // Code (as stored) and name bytes, day and side of a frontal image.
    static QByteArray ExaminationKey(const OTCHET_DATA &rec, int side);

    struct Category {
        std::vector<const OTCHET_DATA *> Records;       // per key: the record it names, or null
        QHash<std::pair<QString, QString>, int> Newest; // (name, cut code) -> the last key naming such a record
        QHash<QByteArray, std::vector<int>> Frontal;    // examination key -> its keys, ascending
    };
    std::array<Category, kReportCategoryCount> FCategories;
    QHash<QByteArray, const OTCHET_DATA *> FLastFrontal; // examination key -> its last archive entry
};
