// The report categories: which list a patient's measurements put him in, the keys each list keeps, the
// focal mark, and the values a report page shows for a patient line.
#include "tests/reports/report_fixture.h"

#include "reports/reportcategories.h"
#include "reports/reportpage.h"
#include "settings/Ucommon.h"

namespace {
const QString K1 = QStringLiteral("1417600000.tdb");
const QString K2 = QStringLiteral("1417603600.tdb");
const QString K3 = QStringLiteral("1417607200.tdb");


std::array<bool, 4> Holding(const TReportCategories &c, const QString &line)
{
    return {c.HoldsLine(0, line), c.HoldsLine(1, line), c.HoldsLine(2, line), c.HoldsLine(3, line)};
}
} // namespace

// Two measurements of one patient, both listed in Norm first (as the archive form does), then sorted by
// two calls: where the patient stands and which keys every list keeps.
TEST(ReportCategories, TwoMeasurementsOfOnePatient)
{
    struct Case {
        int First, Second; // categories of K1 and K2
        std::array<bool, 4> Lists;
        std::array<QStringList, 4> Keys;
    };
    const Case cases[] = {
        {0, 0, {true, false, false, false}, {QStringList{K1, K2}, {}, {}, {}}},
        {2, 1, {false, true, false, false}, {QStringList{}, {K2}, {K1}, {}}},
        {1, 3, {false, true, false, false}, {QStringList{}, {K1}, {}, {}}},
        {3, 2, {false, false, false, true}, {QStringList{}, {}, {}, {K1}}},
        {2, 3, {false, false, false, true}, {QStringList{}, {}, {K1}, {K2}}},
        {1, 2, {false, true, false, false}, {QStringList{}, {K1}, {}, {}}},
        // The focal call takes only its own key out of the violation keys.
        {3, 1, {false, true, false, false}, {QStringList{}, {K2}, {}, {K1}}},
        // Norm after another category: the patient keeps his other page only.
        {1, 0, {false, true, false, false}, {QStringList{K2}, {K1}, {}, {}}},
        {2, 0, {false, false, true, false}, {QStringList{K2}, {}, {K1}, {}}},
    };
    for (const Case &c : cases) {
        MemoryArchive a;
        OTCHET_DATA *r1 = a.Add(K1, Record("P1", "Anna", 2014, 12, 3, 1));
        OTCHET_DATA *r2 = a.Add(K2, Record("P1", "Anna", 2014, 12, 3, 2));
        TReportCategories cat(&a.List);
        cat.AddToReportLists(LineOf("P1", "Anna", K1), 0);
        cat.AddToReportLists(LineOf("P1", "Anna", K2), 0);
        cat.AddToReportLists(LineOf("P1", "Anna", K1), c.First);
        cat.AddToReportLists(LineOf("P1", "Anna", K2), c.Second);
        const std::string name = std::to_string(c.First) + "," + std::to_string(c.Second);
        EXPECT_EQ(Holding(cat, "P1 Anna"), c.Lists) << name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(cat.CategoryKeys(k), c.Keys[size_t(k)]) << name << " keys of " << k;
            EXPECT_LE(cat.Lines(k).size(), 1u) << name;
        }
        // The focal mark goes on the record of the measurement that came with category 1.
        EXPECT_EQ(r1->Focal, c.First == 1 ? 1 : 0) << name;
        EXPECT_EQ(r2->Focal, c.Second == 1 ? 1 : 0) << name;
        EXPECT_TRUE(cat.HasLines());
    }
}

TEST(ReportCategories, LinesNamePatientsSortedWithoutRegardToCase)
{
    TReportCategories cat;
    EXPECT_FALSE(cat.HasLines());
    cat.AddToReportLists(LineOf("P2", "bo", K1), 0);
    cat.AddToReportLists(LineOf("P1.2", "Anna", K2), 0);
    cat.AddToReportLists(LineOf("p1.7", "ANNA", K3), 0); // the same patient in other letters
    cat.AddToReportLists(LineOf("Q5", "", "1417610800.tdb"), 2); // no name: the code and one blank
    EXPECT_EQ(cat.LineTexts(0), (QStringList{"P1 Anna", "P2 bo"}));
    EXPECT_EQ(cat.CategoryKeys(0), (QStringList{K1, K2, K3}));
    EXPECT_EQ(cat.LineTexts(2), QStringList{"Q5 "});
    EXPECT_EQ(cat.Lines(0)[0].Code, "P1");
    // Only the text of the archive line: taken apart at its first blank and its final parentheses.
    TReportLine bare;
    bare.Text = QStringLiteral("Z9.3 Wang Li (1417600000.tdb)");
    const TCategoryLine line = CategoryLineOf(bare);
    EXPECT_EQ(line.Text, "Z9 Wang Li");
    EXPECT_EQ(line.Name, "Wang Li");
    EXPECT_EQ(ParseArchiveLine(bare).FileName, K1);
    bare.Text = QStringLiteral("Z9  (1417600000.tdb)");
    EXPECT_EQ(CategoryLineOf(bare).Text, "Z9 ");
    cat.ClearReportLists();
    EXPECT_FALSE(cat.HasLines());
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(cat.CategoryKeys(k).isEmpty());
}

// ---- the values of a page

namespace {
class PageValues : public ::testing::Test {
protected:
    void SetUp() override { dates = QLocale(QLocale::English, QLocale::UnitedKingdom); }
    OTCHET_DATA *Add(const QString &file, const char *code, const char *name, int day, uint8_t side, float mean,
                     uint8_t segment = 0)
    {
        auto r = Record(code, name, 2014, 12, day, side, segment);
        r->Layer2Mean = mean;
        r->Age = 34;
        r->BirthYear = 1980;
        r->BirthMonth = 5;
        r->BirthDay = 10;
        return a.Add(file, std::move(r));
    }
    ReportPageValues Values(const QString &lineText, int category)
    {
        for (const TCategoryLine &l : cat.Lines(category))
            if (l.Text == lineText)
                return FillTemplateResults(l, category, cat, &a.List, dates);
        ADD_FAILURE() << "no line " << lineText.toStdString();
        return {};
    }
    MemoryArchive a;
    TReportCategories cat{&a.List};
    QLocale dates;
};
} // namespace

TEST_F(PageValues, BothBreastsOfOneDayWithTheRightInTheFocalList)
{
    Add(K1, "P1.1", "Anna", 3, 1, 0.314f);
    Add(K2, "P1.1", "Anna", 3, 2, 0.625f);
    for (const QString &k : {K1, K2})
        cat.AddToReportLists(LineOf("P1.1", "Anna", k), 0);
    cat.AddToReportLists(LineOf("P1.1", "Anna", K2), 1);
    ASSERT_EQ(cat.LineTexts(0), QStringList{});
    const ReportPageValues v = Values("P1 Anna", 1);
    EXPECT_TRUE(v.Found);
    EXPECT_EQ(v.Name, "Anna");
    EXPECT_EQ(v.Code, "P1");
    EXPECT_EQ(v.BirthDate, "10/05/1980");
    EXPECT_EQ(v.Date, "03/12/2014");
    EXPECT_EQ(v.Age, "34");
    // The left image stands in no list: it is found in the archive.
    EXPECT_EQ(v.Left, "0.31");
    EXPECT_EQ(v.Right, "0.63");
    EXPECT_EQ(v.Reference, "YES (right)");
    EXPECT_FALSE(v.LeftChanges);
    EXPECT_TRUE(v.RightChanges);
    // Both sides focal.
    cat.AddToReportLists(LineOf("P1.1", "Anna", K1), 1);
    EXPECT_EQ(Values("P1 Anna", 1).Reference, "YES (left/right)");
}

TEST_F(PageValues, SegmentImagesOtherDaysAndTheNewerMeasurement)
{
    Add(K1, "S1", "Segment", 3, 0, 0.5f, 2);
    Add(K1 + "x", "T1", "Two", 3, 1, 0.20f);  // older
    Add(K3, "T1", "Two", 4, 1, 0.40f);        // newer, another day
    Add(K2, "T1", "Two", 3, 2, 0.90f);        // the right side of the older day only
    cat.AddToReportLists(LineOf("S1", "Segment", K1), 2);
    cat.AddToReportLists(LineOf("T1", "Two", K1 + "x"), 2);
    cat.AddToReportLists(LineOf("T1", "Two", K3), 2);
    // A segment image: no index, no local changes.
    ReportPageValues v = Values("S1 Segment", 2);
    EXPECT_TRUE(v.Found);
    EXPECT_EQ(v.Left, "");
    EXPECT_EQ(v.Right, "");
    EXPECT_EQ(v.Reference, "NO");
    // Two measurements in the list: the newer one, whose day has no right image.
    v = Values("T1 Two", 2);
    EXPECT_EQ(v.Date, "04/12/2014");
    EXPECT_EQ(v.Left, "0.40");
    EXPECT_EQ(v.Right, "");
    EXPECT_EQ(v.Reference, "NO");
}

TEST_F(PageValues, ALineWithoutItsRecordShowsNothing)
{
    Add(K1, "P1", "Anna", 3, 1, 0.3f);
    cat.AddToReportLists(LineOf("P1", "Anna", K1), 0);
    cat.AddToReportLists(LineOf("Gone", "Patient", K2), 0); // its file is not in the archive
    EXPECT_TRUE(Values("P1 Anna", 0).Found);
    const ReportPageValues v = Values("Gone Patient", 0);
    EXPECT_FALSE(v.Found);
    for (const QString &s : {v.Name, v.Code, v.BirthDate, v.Age, v.Date, v.Left, v.Right})
        EXPECT_EQ(s, "");
    // The page's category is the caller's: a line looked up in a list whose keys are not its own is none.
    EXPECT_FALSE(FillTemplateResults(cat.Lines(0)[1], 1, cat, &a.List, dates).Found);
}
