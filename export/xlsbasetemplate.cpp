/*
 * Builds the header of a measurement workbook from one table of columns and serves it as a
 * template. The table gives each column only the captions that differ from its left neighbour;
 * XlsBaseCaptionGrid completes them, CaptionAreas joins equal neighbours into blocks, and the cell
 * and merge lists are read off these blocks. Captions take rows 0 to 3, units row 4. The steps
 * rely on the table's order: the position of an entry must equal its Col, from 0 to 132 without
 * gaps. A template in the language module takes precedence over the built-in one.
 */
#include "export/xlsbasetemplate.h"

#include "platform/peresource.h"
#include "settings/Ucommon.h"

#include <array>

// Level is the first caption row in which a column differs from the one before; the rows above are
// inherited. Column 24, with level 3 and Cyst, therefore stands under Anamnesis, Gynecologic and
// Ovary diseases. Moving or removing an entry changes what the following ones inherit.
std::vector<TXlsBaseHeaderColumn> XlsBaseHeaderTable()
{
    const QString yesNo = QStringLiteral("yes/no"), comment = QStringLiteral("comment");
    std::vector<TXlsBaseHeaderColumn> t = {
        {0, 0, {"#"}, "1..65535"},
        {1, 0, {"Code"}, {}},
        {2, 0, {"Measurement", "Date"}, {}, true},
        {3, 1, {"Time"}, {}, true},
        {4, 0, {"Name"}, {}},
        {5, 0, {"Age"}, "years"},
        {6, 0, {"Complaints", "Pain"}, yesNo},
        {7, 1, {"Colostrum"}, yesNo},
        {8, 1, {"Serous discharge"}, yesNo},
        {9, 1, {"Blood discharge"}, yesNo},
        {10, 1, {"Other"}, comment},
        {11, 0, {"Anamnesis", "Menses", "Norm"}, yesNo},
        {12, 2, {"Menstrual cycle disorder"}, comment},
        {13, 2, {"Postmenopause"}, comment},
        {14, 2, {"Hormonal contraceptives", "Brand name"}, {}},
        {15, 3, {"Administration period"}, {}},
        {16, 1, {"Somatic", "Norm"}, yesNo},
        {17, 2, {"Adiposity"}, yesNo},
        {18, 2, {"Essential hypertension"}, comment},
        {19, 2, {"Diabetes"}, comment},
        {20, 2, {"Thyroid gland diseases"}, comment},
        {21, 2, {"Other"}, comment},
        {22, 1, {"Gynecologic", "Norm"}, yesNo},
        {23, 2, {"Ovary diseases", "Inflammation"}, yesNo},
        {24, 3, {"Cyst"}, yesNo},
        {25, 3, {"Cancer"}, yesNo},
        {26, 3, {"Endometriosis"}, yesNo},
        {27, 3, {"Other"}, comment},
        {28, 2, {"Uterus diseases", "Inflammation"}, yesNo},
        {29, 3, {"Myoma"}, yesNo},
        {30, 3, {"Cancer"}, yesNo},
        {31, 3, {"Endometriosis"}, yesNo},
        {32, 3, {"Other"}, comment},
        {33, 2, {"Infertility"}, comment},
        {34, 2, {"Other"}, comment},
        {35, 1, {"Obstetric", "Abortions"}, "number"},
        {36, 2, {"Births"}, "number"},
        {37, 1, {"Lactation", "Under 1 month"}, yesNo},
        {38, 2, {"Under 1 year"}, yesNo},
        {39, 2, {"Over 1 year"}, yesNo},
        {40, 0, {"Diseases", "Norm"}, yesNo},
        {41, 1, {"Trauma"}, comment},
        {42, 1, {"Mastitis"}, comment},
        {43, 1, {"Fibrous-cystic mastopathy"}, comment},
        {44, 1, {"Cysts"}, comment},
        {45, 1, {"Cancer"}, comment},
        {46, 1, {"Other"}, comment},
        {47, 0, {"Examinations", "Palpation", "Changes", "Diffuse"}, yesNo},
        {48, 3, {"Focal"}, yesNo},
        {49, 2, {"Comment"}, {}},
        {50, 1, {"Ultrasound", "Changes", "Diffuse"}, yesNo},
        {51, 3, {"Focal"}, yesNo},
        {52, 2, {"Comment"}, {}},
        {53, 1, {"Mammography", "Changes", "Diffuse"}, yesNo},
        {54, 3, {"Focal"}, yesNo},
        {55, 2, {"Comment"}, {}},
        {56, 1, {"Biopsy", "Changes", "Diffuse"}, yesNo},
        {57, 3, {"Focal"}, yesNo},
        {58, 2, {"Diagnosis", "Cancer"}, yesNo},
        {59, 3, {"Proliferation"}, yesNo},
        {60, 3, {"Dysplasia"}, yesNo},
        {61, 3, {"Intraductal papilloma"}, yesNo},
        {62, 3, {"Fibroadenoma"}, yesNo},
        {63, 3, {"Other"}, comment},
        {64, 0, {"Measurements conditions", "Position"}, "laying/standing"},
        {65, 1, {"Side"}, "left/right"},
        {66, 1, {"Segment"}, {}},
        {67, 1, {"Season"}, {}},
        {68, 1, {"Phase 1"}, "day"},
        {69, 1, {"Phase 2"}, "day"},
        {70, 1, {"Postmenopause"}, "year"},
        {71, 1, {"Pregnancy"}, "weeks"},
        {72, 1, {"Lactation"}, "month"},
        {73, 2, {}, "day"},
        {74, 1, {"Births"}, yesNo},
        {75, 1, {"Frequency"}, "kHz"},
        {76, 1, {"Current"}, "mA/100"},
    };
    // Seven layers of six columns: the first starts at 77 and the last covers 113 to 118, right
    // before column 119 of the list that follows. The depths run from 4 to 46 mm.
    for (int k = 0; k < 7; ++k) {
        const int c = 77 + 6 * k;
        const QString layer = QStringLiteral("Layer # %1 (%2 mm)").arg(k + 1).arg(4 + 7 * k);
        // Only the first layer opens the group caption; the others start at level 1 and inherit
        // it.
        if (k == 0)
            t.push_back({c, 0, {"Quantitative evaluation", layer}, "Mean"});
        else
            t.push_back({c, 1, {layer}, "Mean"});
        // Level 2 without captions leaves rows 2 and 3 empty and keeps the layer's caption, which
        // thus spans all six columns.
        t.push_back({c + 1, 2, {}, "R.M.S.D."});
        t.push_back({c + 2, 2, {}, "Min."});
        t.push_back({c + 3, 2, {}, "Max."});
        t.push_back({c + 4, 2, {}, "Extremum"});
        t.push_back({c + 5, 2, {"Distrib. discrep. between the gland and norm"}, "%"});
    }
    const std::vector<TXlsBaseHeaderColumn> rest = {
        {119, 1, {"Local changes of conductivity", "conductivity index < 0.2"}, yesNo},
        {120, 2, {"conductivity index 0.5-0.6"}, yesNo},
        {121, 2, {"conductivity index > 0.95"}, yesNo},
        {122, 2, {"Size"}, "mm"},
        {123, 2, {"Structure"}, "homog./nonhomog."},
        {124, 0, {"Visual evaluation", "Deformation of mammary gland contour"}, "segment"},
        {125, 1, {"Mammary gland contour hyper impedance"}, yesNo},
        {126, 1, {"Mammary gland electroimpedance anatomy"}, yesNo},
        {127, 1, {"Displacement of mammary gland internal structures"}, "segment"},
        {128, 1, {"Local changes of conductivity (out side of lacteal sinus zone)"}, "segment"},
        {129, 1, {"Hyperimpedance contour around the mass"}, yesNo},
        {130, 1, {"Lacteal sinus zone"}, {}},
        {131, 0, {"Conclusion"}, {}},
        {132, 0, {"Recommend."}, {}},
    };
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// The result is indexed by column first, then by caption row. The chain is carried from column to
// column, which is what makes the inheritance work.
std::vector<std::array<QString, 4>> XlsBaseCaptionGrid()
{
    std::vector<std::array<QString, 4>> grid;
    std::array<QString, 4> chain;
    for (const TXlsBaseHeaderColumn &c : XlsBaseHeaderTable()) {
        // Rows from the level down are always rewritten, with an empty text where no caption is
        // given, so nothing stale remains from the previous column. Column 73 has level 2 and no
        // captions and so shares Lactation with column 72.
        for (int r = c.Level; r < 4; ++r)
            chain[size_t(r)] = r - c.Level < c.Captions.size() ? c.Captions[r - c.Level] : QString();
        grid.push_back(chain);
    }
    return grid;
}

namespace {
// Rows and columns count from 0, and the last ones belong to the area.
struct TCaptionArea {
    int Row, FirstCol, LastCol, LastRow;
    QString Text;
};

// The caption areas: in each row 0-3, a run of columns whose captions agree from row 0 down to that row
// is one caption; it reaches down to row 3 when no column of the run has a caption below it.
std::vector<TCaptionArea> CaptionAreas()
{
    const std::vector<std::array<QString, 4>> grid = XlsBaseCaptionGrid();
    const std::vector<TXlsBaseHeaderColumn> table = XlsBaseHeaderTable();
    std::vector<TCaptionArea> areas;
    const int n = int(grid.size());
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < n;) {
            if (grid[size_t(c)][size_t(r)].isEmpty()) {
                ++c;
                continue;
            }
            // The rows above must agree as well, or equal words under different parents would be
            // joined into one caption.
            auto samePrefix = [&](int a, int b) {
                for (int k = 0; k <= r; ++k)
                    if (grid[size_t(a)][size_t(k)] != grid[size_t(b)][size_t(k)])
                        return false;
                return true;
            };
            int last = c;
            while (last + 1 < n && samePrefix(c, last + 1))
                ++last;
            bool below = false;
            // One caption below any column of the run is enough to keep the block in its own row.
            // Ovary diseases over columns 23 to 27 ends in row 2, while Code has nothing below and
            // runs down to row 3. Blocks of different rows therefore do not overlap.
            for (int k = c; k <= last; ++k)
                for (int rr = r + 1; rr < 4; ++rr)
                    below = below || !grid[size_t(k)][size_t(rr)].isEmpty();
            // Single keeps a one-column caption in its row although nothing stands below: Date in
            // column 2 stays in row 1 instead of reaching row 3. It has no effect on a run of
            // several columns.
            const bool single = c == last && table[size_t(c)].Single;
            areas.push_back({r, c, last, below || single ? r : 3, grid[size_t(c)][size_t(r)]});
            // The search goes on behind the run, so each caption yields one area.
            c = last + 1;
        }
    }
    return areas;
}
} // namespace

std::vector<TXlsNewCell> XlsBaseTemplateCells()
{
    std::vector<TXlsNewCell> cells;
    // The text goes into the top left cell alone; the merge built from the same area spreads it
    // over the rest.
    for (const TCaptionArea &a : CaptionAreas())
        cells.push_back({a.Row, a.FirstCol, a.Text, 16});
    // Row 4 lies below the deepest caption area, so units are never covered by a merge.
    for (const TXlsBaseHeaderColumn &c : XlsBaseHeaderTable())
        if (!c.Unit.isEmpty())
            cells.push_back({4, c.Col, c.Unit, 16});
    return cells;
}

std::vector<TXlsMerge> XlsBaseTemplateMerges()
{
    std::vector<TXlsMerge> merges;
    // An area of one cell needs no merge. The result takes both rows first and then both columns,
    // unlike TCaptionArea.
    for (const TCaptionArea &a : CaptionAreas())
        if (a.LastCol > a.FirstCol || a.LastRow > a.Row)
            merges.push_back({a.Row, a.LastRow, a.FirstCol, a.LastCol});
    return merges;
}

QByteArray BuiltInXlsBaseTemplate()
{
    // Widths are in 1/256 of a character, the unit of the xls format. XlsBaseColumns must be
    // greater than 132, or the assignments below would write outside the vector.
    std::vector<int> widths(XlsBaseColumns, 12 * 256);
    widths[0] = 10 * 256;
    widths[4] = 24 * 256;
    widths[131] = widths[132] = 40 * 256;
    return CXlsWorkbook::NewWorkbook(QStringLiteral("Sheet1"), XlsBaseTemplateCells(), XlsBaseTemplateMerges(), widths,
                                     {0, 0, 3 * 255, 3 * 255, 0});
}

QByteArray XlsBaseTemplate()
{
    // Missing settings, a missing language module and a module without a BASE resource all lead to
    // the built-in header.
    if (ProgramSettings && ProgramSettings->LanguageModule) {
        if (const auto base = ProgramSettings->LanguageModule->FindRCData(QStringLiteral("BASE")))
            return *base;
    }
    return BuiltInXlsBaseTemplate();
}
