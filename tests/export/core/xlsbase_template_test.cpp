// The built-in template of the XLS base workbook: its header table, the merge rule, and what an
// independent reader (xlrd) sees of it.
#include <gtest/gtest.h>

#include "export/xlsbasetemplate.h"
#include "platform/xls.h"
#include "tests/common/xlrdreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <set>

namespace {

// One column of the expected header. Chain leaves out blank rows, so a column with fewer than four
// captions has a shorter chain, and a caption spanning several columns is repeated in the chain of
// each. The struct owns no text: both pointers must refer to literals or to storage that outlives
// it.
struct Expected {
    int Col;
    const char *Chain; // the captions of rows 0-3 from row 0 down, '|' between rows
    const char *Unit;  // row 4
};

// The header of the workbook: the columns' captions as chains from row 0 down and their units.
std::vector<Expected> ExpectedHeader()
{
    // The tests look an entry up by its position in the vector, so a new column has to be inserted
    // at its place and the entries after it renumbered.
    std::vector<Expected> t = {
        {0, "#", "1..65535"},
        {1, "Code", ""},
        {2, "Measurement|Date", ""},
        {3, "Measurement|Time", ""},
        {4, "Name", ""},
        {5, "Age", "years"},
        {6, "Complaints|Pain", "yes/no"},
        {7, "Complaints|Colostrum", "yes/no"},
        {8, "Complaints|Serous discharge", "yes/no"},
        {9, "Complaints|Blood discharge", "yes/no"},
        {10, "Complaints|Other", "comment"},
        {11, "Anamnesis|Menses|Norm", "yes/no"},
        {12, "Anamnesis|Menses|Menstrual cycle disorder", "comment"},
        {13, "Anamnesis|Menses|Postmenopause", "comment"},
        {14, "Anamnesis|Menses|Hormonal contraceptives|Brand name", ""},
        {15, "Anamnesis|Menses|Hormonal contraceptives|Administration period", ""},
        {16, "Anamnesis|Somatic|Norm", "yes/no"},
        {17, "Anamnesis|Somatic|Adiposity", "yes/no"},
        {18, "Anamnesis|Somatic|Essential hypertension", "comment"},
        {19, "Anamnesis|Somatic|Diabetes", "comment"},
        {20, "Anamnesis|Somatic|Thyroid gland diseases", "comment"},
        {21, "Anamnesis|Somatic|Other", "comment"},
        {22, "Anamnesis|Gynecologic|Norm", "yes/no"},
        {23, "Anamnesis|Gynecologic|Ovary diseases|Inflammation", "yes/no"},
        {24, "Anamnesis|Gynecologic|Ovary diseases|Cyst", "yes/no"},
        {25, "Anamnesis|Gynecologic|Ovary diseases|Cancer", "yes/no"},
        {26, "Anamnesis|Gynecologic|Ovary diseases|Endometriosis", "yes/no"},
        {27, "Anamnesis|Gynecologic|Ovary diseases|Other", "comment"},
        {28, "Anamnesis|Gynecologic|Uterus diseases|Inflammation", "yes/no"},
        {29, "Anamnesis|Gynecologic|Uterus diseases|Myoma", "yes/no"},
        {30, "Anamnesis|Gynecologic|Uterus diseases|Cancer", "yes/no"},
        {31, "Anamnesis|Gynecologic|Uterus diseases|Endometriosis", "yes/no"},
        {32, "Anamnesis|Gynecologic|Uterus diseases|Other", "comment"},
        {33, "Anamnesis|Gynecologic|Infertility", "comment"},
        {34, "Anamnesis|Gynecologic|Other", "comment"},
        {35, "Anamnesis|Obstetric|Abortions", "number"},
        {36, "Anamnesis|Obstetric|Births", "number"},
        {37, "Anamnesis|Lactation|Under 1 month", "yes/no"},
        {38, "Anamnesis|Lactation|Under 1 year", "yes/no"},
        {39, "Anamnesis|Lactation|Over 1 year", "yes/no"},
        {40, "Diseases|Norm", "yes/no"},
        {41, "Diseases|Trauma", "comment"},
        {42, "Diseases|Mastitis", "comment"},
        {43, "Diseases|Fibrous-cystic mastopathy", "comment"},
        {44, "Diseases|Cysts", "comment"},
        {45, "Diseases|Cancer", "comment"},
        {46, "Diseases|Other", "comment"},
        {47, "Examinations|Palpation|Changes|Diffuse", "yes/no"},
        {48, "Examinations|Palpation|Changes|Focal", "yes/no"},
        {49, "Examinations|Palpation|Comment", ""},
        {50, "Examinations|Ultrasound|Changes|Diffuse", "yes/no"},
        {51, "Examinations|Ultrasound|Changes|Focal", "yes/no"},
        {52, "Examinations|Ultrasound|Comment", ""},
        {53, "Examinations|Mammography|Changes|Diffuse", "yes/no"},
        {54, "Examinations|Mammography|Changes|Focal", "yes/no"},
        {55, "Examinations|Mammography|Comment", ""},
        {56, "Examinations|Biopsy|Changes|Diffuse", "yes/no"},
        {57, "Examinations|Biopsy|Changes|Focal", "yes/no"},
        {58, "Examinations|Biopsy|Diagnosis|Cancer", "yes/no"},
        {59, "Examinations|Biopsy|Diagnosis|Proliferation", "yes/no"},
        {60, "Examinations|Biopsy|Diagnosis|Dysplasia", "yes/no"},
        {61, "Examinations|Biopsy|Diagnosis|Intraductal papilloma", "yes/no"},
        {62, "Examinations|Biopsy|Diagnosis|Fibroadenoma", "yes/no"},
        {63, "Examinations|Biopsy|Diagnosis|Other", "comment"},
        {64, "Measurements conditions|Position", "laying/standing"},
        {65, "Measurements conditions|Side", "left/right"},
        {66, "Measurements conditions|Segment", ""},
        {67, "Measurements conditions|Season", ""},
        {68, "Measurements conditions|Phase 1", "day"},
        {69, "Measurements conditions|Phase 2", "day"},
        {70, "Measurements conditions|Postmenopause", "year"},
        {71, "Measurements conditions|Pregnancy", "weeks"},
        {72, "Measurements conditions|Lactation", "month"},
        {73, "Measurements conditions|Lactation", "day"},
        {74, "Measurements conditions|Births", "yes/no"},
        {75, "Measurements conditions|Frequency", "kHz"},
        {76, "Measurements conditions|Current", "mA/100"},
    };
    // Expected keeps bare pointers, so the built strings must outlive this function; that is why
    // the vector is static. A further call clears it, after which the layer entries of an earlier
    // result must no longer be read.
    static std::vector<QByteArray> layerChains; // storage for the generated chains
    layerChains.clear();
    const char *kinds[] = {"Mean", "R.M.S.D.", "Min.", "Max.", "Extremum", "%"};
    const int depth[] = {4, 11, 18, 25, 32, 39, 46};
    // Seven layers of six columns each. The first five columns of a layer share one chain of two
    // captions and differ only in their unit; the sixth has a third caption, which keeps the
    // layer's own caption from reaching down to row 3.
    for (int k = 0; k < 7; ++k)
        for (int j = 0; j < 6; ++j)
            layerChains.push_back("Quantitative evaluation|Layer # " + QByteArray::number(k + 1) + " (" +
                                  QByteArray::number(depth[k]) + " mm)" +
                                  (j == 5 ? "|Distrib. discrep. between the gland and norm" : ""));
    // Pointers are taken only once all 42 strings are stored, and the index must match the order
    // of the loop above. For k = 1 and j = 5 this gives string 11, column 77 + 6 + 5 = 88, the
    // chain of layer 2 at 11 mm with the third caption, and the unit "%".
    for (int k = 0; k < 7; ++k)
        for (int j = 0; j < 6; ++j)
            t.push_back({77 + 6 * k + j, layerChains[size_t(6 * k + j)].constData(), kinds[j]});
    // Continues right after the generated columns, which end at 77 + 41 = 118. With these 14
    // entries the table has 77 + 42 + 14 = 133 columns.
    const std::vector<Expected> rest = {
        {119, "Quantitative evaluation|Local changes of conductivity|conductivity index < 0.2", "yes/no"},
        {120, "Quantitative evaluation|Local changes of conductivity|conductivity index 0.5-0.6", "yes/no"},
        {121, "Quantitative evaluation|Local changes of conductivity|conductivity index > 0.95", "yes/no"},
        {122, "Quantitative evaluation|Local changes of conductivity|Size", "mm"},
        {123, "Quantitative evaluation|Local changes of conductivity|Structure", "homog./nonhomog."},
        {124, "Visual evaluation|Deformation of mammary gland contour", "segment"},
        {125, "Visual evaluation|Mammary gland contour hyper impedance", "yes/no"},
        {126, "Visual evaluation|Mammary gland electroimpedance anatomy", "yes/no"},
        {127, "Visual evaluation|Displacement of mammary gland internal structures", "segment"},
        {128, "Visual evaluation|Local changes of conductivity (out side of lacteal sinus zone)", "segment"},
        {129, "Visual evaluation|Hyperimpedance contour around the mass", "yes/no"},
        {130, "Visual evaluation|Lacteal sinus zone", ""},
        {131, "Conclusion", ""},
        {132, "Recommend.", ""},
    };
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// The area (merged or single) that holds cell (row, col), as first row, last row, first col, last col.
TXlsMerge AreaOf(const std::vector<TXlsMerge> &merges, int row, int col)
{
    // Both ends of a merge are inclusive. The first match is returned, which is enough as long as
    // no two areas overlap.
    for (const TXlsMerge &m : merges)
        if (row >= m.FirstRow && row <= m.LastRow && col >= m.FirstCol && col <= m.LastCol)
            return m;
    // An unmerged cell counts as an area of one cell, so callers treat merged and single cells
    // alike.
    return {row, row, col, col};
}

} // namespace

// Rebuilds each column's chain from the cells and merges of the workbook, compares it with the
// table, and then derives from those chains how far each area should extend. The second half
// relies on the first: a wrong chain also shifts the areas expected there.
TEST(XlsBaseTemplateTest, HeaderTableAndMergeRule)
{
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
    EXPECT_EQ(wb.SheetNames(), QStringList{QStringLiteral("Sheet1")});
    const std::vector<TXlsMerge> merges = wb.Merges();
    const std::vector<Expected> expected = ExpectedHeader();
    // Fatal, because the loops below index the table by every column up to XlsBaseColumns.
    ASSERT_EQ(expected.size(), size_t(XlsBaseColumns));

    // The captions as chains from row 0 down: a caption belongs to a column when its area covers the
    // column and begins in that row.
    std::vector<QStringList> chains(XlsBaseColumns);
    for (int c = 0; c < XlsBaseColumns; ++c) {
        for (int r = 0; r < 4; ++r) {
            const TXlsMerge a = AreaOf(merges, r, c);
            // The text is read from the top left cell of the area. GetAsString takes the column
            // first, while AreaOf takes the row first.
            const QString text = wb.GetAsString(a.FirstCol, a.FirstRow);
            // An area several rows high is met once per row, but its caption is added only in the
            // row where it begins. "#" covers rows 0 to 3 of column 0 and so yields one entry, not
            // four.
            if (a.FirstRow == r && !text.isEmpty())
                chains[size_t(c)] << text;
            // Text in a covered cell would not show on the sheet but would still be in the file,
            // so only the top left cell may hold any.
            if (r != a.FirstRow || c != a.FirstCol) {
                EXPECT_EQ(wb.GetAsString(c, r), QString()) << "covered cell " << r << "," << c;
            }
        }
        EXPECT_EQ(chains[size_t(c)].join(QLatin1Char('|')), QString::fromUtf8(expected[size_t(c)].Chain)) << "column " << c;
        EXPECT_EQ(wb.GetAsString(c, 4), QString::fromUtf8(expected[size_t(c)].Unit)) << "column " << c;
    }

    // The merge rule: an area spans exactly the columns whose chains agree down to its row, and reaches
    // down to row 3 exactly when no caption lies below it; "Date" and "Time" stay single; row 4 is free.
    for (const TXlsMerge &m : merges) {
        EXPECT_LT(m.LastRow, 4);
        // An area of a single cell is no merge and must not be listed as one.
        EXPECT_TRUE(m.LastRow > m.FirstRow || m.LastCol > m.FirstCol);
    }
    for (int c = 0; c < XlsBaseColumns; ++c) {
        // The index in the chain is used as the row here, which holds because the captions of a
        // column follow each other from row 0 without a gap.
        for (int r = 0; r < chains[size_t(c)].size(); ++r) {
            const TXlsMerge a = AreaOf(merges, r, c);
            // The whole path from row 0 is compared, not just the caption in row r, so equal
            // captions under different parents count as different. mid stops at the end of a
            // shorter chain: at r = 2 column 81 gives two captions and column 82 three, so they
            // differ and the area of column 82 begins there.
            auto prefix = [&](int col) { return chains[size_t(col)].mid(0, r + 1); };
            for (int k = a.FirstCol; k <= a.LastCol; ++k)
                EXPECT_EQ(prefix(k), prefix(c)) << r << "," << c;
            // Together with the loop above, the two neighbour checks fix the width exactly: all
            // columns inside agree and the next one on either side does not. The first and last
            // columns of the sheet have no neighbour to compare on that side.
            if (a.FirstCol > 0) {
                EXPECT_NE(prefix(a.FirstCol - 1), prefix(c)) << "area not maximal at " << r << "," << c;
            }
            if (a.LastCol + 1 < XlsBaseColumns) {
                EXPECT_NE(prefix(a.LastCol + 1), prefix(c)) << "area not maximal at " << r << "," << c;
            }
            // One deeper column is enough to stop the whole area. For layer 1, columns 77 to 81
            // have two captions and column 82 has three, so at r = 1 below becomes true and the
            // area must end in row 1.
            bool below = false;
            for (int k = a.FirstCol; k <= a.LastCol; ++k)
                below = below || chains[size_t(k)].size() > r + 1;
            // Columns 2 and 3 have no caption below row 1, so without this exception the rule
            // would expect their areas to reach row 3.
            const bool single = r == 1 && (c == 2 || c == 3);
            EXPECT_EQ(a.LastRow, below || single ? r : 3) << r << "," << c;
        }
    }
    // A few areas by hand.
    const std::set<std::tuple<int, int, int, int>> all = [&] {
        // Areas as tuples of first row, last row, first column and last column, so that one can be
        // looked up whole.
        std::set<std::tuple<int, int, int, int>> s;
        for (const TXlsMerge &m : merges)
            s.insert({m.FirstRow, m.LastRow, m.FirstCol, m.LastCol});
        return s;
    }();
    // These are written out rather than derived from the chains, so they also check the rule
    // itself. Columns 77 to 123 join the 42 layer columns with the five on local changes; 77 to 82
    // are the first layer, and 82 alone is its sixth column.
    for (auto area : std::vector<std::tuple<int, int, int, int>>{{0, 3, 0, 0},   // #
                                                                 {0, 0, 2, 3},   // Measurement
                                                                 {0, 0, 11, 39}, // Anamnesis
                                                                 {1, 1, 11, 15}, // Menses
                                                                 {2, 3, 11, 11}, // Norm
                                                                 {2, 2, 14, 15}, // Hormonal contraceptives
                                                                 {1, 3, 72, 73}, // Lactation
                                                                 {0, 0, 77, 123},
                                                                 {1, 1, 77, 82},
                                                                 {2, 3, 82, 82},
                                                                 {0, 3, 131, 131}})
        EXPECT_TRUE(all.count(area)) << std::get<0>(area) << "," << std::get<2>(area);
}

// The test above sees the template only through CXlsWorkbook; here a second reader has to find the
// same texts and merges in the same bytes.
TEST(XlsBaseTemplateTest, AnIndependentReaderSeesTheSameHeader)
{
    const QByteArray bytes = BuiltInXlsBaseTemplate();
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes(bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BASE.xls"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before the file is read by its path, so that buffered bytes have reached it.
    f.close();
    const TXlrdBook x = ReadWithXlrd(path);
    ASSERT_TRUE(x.Error.isEmpty()) << x.Error.toStdString();
    EXPECT_EQ(x.Sheets, QStringList{QStringLiteral("Sheet1")});
    // Counts the cells really compared; without the lower limit below, a workbook that read as
    // blank would pass the loop unnoticed.
    int texts = 0;
    for (int r = 0; r < XlsBaseHeaderRows; ++r)
        for (int c = 0; c < XlsBaseColumns; ++c) {
            const QString ours = wb.GetAsString(c, r);
            if (ours.isEmpty())
                continue;
            ++texts;
            EXPECT_EQ(x.Cells.value({r, c}).Type, 1) << r << "," << c;
            EXPECT_EQ(x.Cells.value({r, c}).Value.toString(), ours) << r << "," << c;
        }
    EXPECT_GT(texts, 200);
    // Sets, since the two readers may list the areas in a different order. The four numbers must
    // follow the same order on both sides, with inclusive ends; m[1] below is thus the last row.
    std::set<QList<int>> ours, theirs(x.Merges.begin(), x.Merges.end());
    for (const TXlsMerge &m : wb.Merges())
        ours.insert({m.FirstRow, m.LastRow, m.FirstCol, m.LastCol});
    EXPECT_EQ(ours, theirs);
    for (const QList<int> &m : x.Merges)
        EXPECT_LT(m[1], 4) << "row 4 is not merged";
}
