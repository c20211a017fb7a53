// The medical card's columns (6-63) and the protocol's columns (119-132) of a workbook row.
#include <gtest/gtest.h>

#include "export/Base.h"
#include "export/xlsbasetemplate.h"
#include "platform/xls.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/testfiles.h"

#include <QTemporaryDir>
#include <map>
#include <set>

// GoogleTest finds this by the argument's type when it prints a failed comparison. It has to stay
// in the global namespace with QString; inside the unnamed namespace below, the library would not
// find it.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Inputs and expected cells take their words from the same text table as the program, so most of
// the tests do not repeat its wording.
QString T(int id) { return LoadText(id); }

// An INI file of sections and keys named by text numbers; the values as given.
QByteArray Ini(const std::vector<std::tuple<int, int, QString>> &entries)
{
    // Entries are grouped by section number, so those of one section may be scattered over the
    // list and still land under a single header. Sections come out in numeric order, keys in the
    // order given.
    std::map<int, QByteArray> sections;
    for (const auto &[section, key, value] : entries)
        sections[section] += T(key).toUtf8() + '=' + value.toUtf8() + "\r\n";
    QByteArray out;
    for (const auto &[section, body] : sections)
        out += '[' + T(section).toUtf8() + "]\r\n" + body;
    return out;
}

// Runs the two column writers of CXLSBaseFile one at a time, without a whole export. The writers
// work through pointers in xls, so Sheet and Row (for a protocol also Measurement and PanelIndex)
// must be set before the call, and the pointers are cleared after it because they point at locals
// of the helper.
class XlsColumnsTest : public ::testing::Test {
protected:
    // Writes the card or protocol file, runs the writer on row 5 of a fresh workbook and returns it.
    CXlsWorkbook Card(const QByteArray &content)
    {
        // The same name is used on each call, so the file of the previous case is overwritten.
        const QString path = dir.filePath("12.crd");
        EXPECT_TRUE(WriteAll(path, content));
        // A new workbook from the template for each call: a cell left from an earlier case could
        // otherwise pass for one written now.
        CXlsWorkbook wb = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
        xls.Sheet = &wb;
        xls.Row = 5;
        xls.WriteMedCard(path);
        // wb is about to leave this function, and xls lives on until the end of the test.
        xls.Sheet = nullptr;
        return wb;
    }
    CXlsWorkbook Protocol(const QByteArray &content, std::function<void(IZMER_HEADER &)> record)
    {
        const QString path = dir.filePath("12.prt");
        EXPECT_TRUE(WriteAll(path, content));
        CXlsWorkbook wb = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
        TXlsMeasurement m;
        m.Data.Clear();
        // Side 1 is the default of these tests. It is set before record runs, so that a case can
        // replace it, as the one with side 0 does.
        m.Data.Header.Side = 1;
        record(m.Data.Header);
        xls.Sheet = &wb;
        xls.Measurement = &m;
        xls.Row = 5;
        // Index 0 belongs with the number 1 in the message expected for a missing phase.
        xls.PanelIndex = 0;
        xls.WriteProtocol(path);
        xls.Sheet = nullptr;
        xls.Measurement = nullptr;
        return wb;
    }

    QTemporaryDir dir;
    ScriptedMessages boxes;
    CXLSBaseFile xls;
};

// The sections a card is read from. Keys such as 12015 and 12066 are read from several of them, so
// a key alone does not identify a column.
const std::vector<int> CardSections = {1207, 1216, 1223, 1230, 1237, 166, 1243, 1248, 1252, 1253, 1254};
// The card's check boxes, numbers and texts by key.
const std::set<int> FlagKeys = {12010, 12011, 12012, 12013, 12014, 12019, 12021, 12023, 12026, 12027, 12029,
                                12031, 12033, 12035, 12036, 12037, 12038, 12039, 12041, 12042, 12043, 12044,
                                12045, 12047, 12049, 12051, 12052, 12053, 12054, 12056, 12058, 12060, 12062,
                                12064, 12065, 12067, 12068, 12070, 12071};

} // namespace

TEST_F(XlsColumnsTest, EveryCardColumnFromItsSectionAndKey)
{
    // Every key in every section: check boxes set, numbers 5, dysplasia degree 2 (shown as 3), and every
    // text naming its section and key, so that a column that reads the wrong section or key shows it.
    std::vector<std::tuple<int, int, QString>> entries;
    // 11 sections times 62 keys, far more than the writer reads; the surplus entries are the
    // decoys.
    for (int section : CardSections)
        for (int key = 12010; key <= 12071; ++key) {
            QString value = QStringLiteral("%1 %2").arg(T(section), QString::number(key));
            if (FlagKeys.count(key))
                value = "1";
            else if (key == 12048 || key == 12050)
                value = "5";
            else if (key == 12069)
                value = "2";
            // A text value is its own address, section name and key number, so a failing
            // comparison shows which entry was read instead.
            entries.emplace_back(section, key, value);
        }
    const CXlsWorkbook wb = Card(Ini(entries));
    // Must build the same string as the value above, or every text column fails.
    auto text = [](int section, int key) { return QStringLiteral("%1 %2").arg(T(section)).arg(key); };
    const QString y = T(1804), n = T(1803);
    // Columns 11, 16, 22 and 40 are summaries that say "yes" when nothing is found in their group.
    // Here all boxes are set, so they are the ones expected to say "no".
    const std::map<int, QString> expected = {
        {6, y},  {7, y},  {8, y},  {9, y},  {10, text(1207, 12015)}, {11, n},
        {12, text(1216, 12020)}, {13, text(1216, 12022)}, {14, text(1216, 12024)}, {15, text(1216, 12025)},
        {16, n}, {17, y}, {18, text(1223, 12028)}, {19, text(1223, 12030)}, {20, text(1223, 12032)},
        {21, text(1223, 12015)}, {22, n}, {23, y}, {24, y}, {25, y}, {26, y}, {27, text(1230, 12040)},
        {28, y}, {29, y}, {30, y}, {31, y}, {32, text(1230, 12046)}, {33, text(1230, 12034)},
        {34, text(1230, 12015)}, {35, "5"}, {36, "5"}, {37, y}, {38, y}, {39, y}, {40, n},
        {41, text(1243, 12055)}, {42, text(1243, 12057)}, {43, text(1243, 12059)}, {44, text(1243, 12061)},
        {45, text(1243, 12063)}, {46, text(1243, 12015)}, {47, y}, {48, y}, {49, text(1248, 12066)},
        {50, y}, {51, y}, {52, text(1252, 12066)}, {53, y}, {54, y}, {55, text(1253, 12066)},
        {56, y}, {57, y}, {58, y}, {59, y}, {60, "3 " + T(1258)}, {61, y}, {62, y}, {63, text(1254, 12015)},
    };
    // Columns 6 to 63 make 63 - 6 + 1 = 58; a column forgotten in the table would otherwise go
    // unchecked.
    ASSERT_EQ(expected.size(), 58u);
    for (const auto &[col, value] : expected) {
        EXPECT_EQ(wb.GetAsString(col, 5), value) << "column " << col;
        // Just the two counts, 35 and 36, are number cells; yes, no and descriptions are text.
        EXPECT_EQ(wb.GetCellType(col, 5),
                  col == 35 || col == 36 ? CXlsWorkbook::CellType::Number : CXlsWorkbook::CellType::Text)
            << "column " << col;
    }
    // The neighbours on both sides, 5 and 64, must stay untouched.
    EXPECT_EQ(wb.GetAsString(5, 5), QString());
    EXPECT_EQ(wb.GetAsString(64, 5), QString());
}

TEST_F(XlsColumnsTest, CardRules)
{
    const QString y = T(1804), n = T(1803);
    struct Case {
        const char *What;
        // Only the keys a rule depends on are given; a missing check box counts as not set. A box
        // is read as a number, so "0x10" is set as well as "1".
        std::vector<std::tuple<int, int, QString>> Entries;
        // A description replaces the "yes" of its box but is ignored while the box is not set:
        // "mild" alone gives "no". The mark ;; becomes a space, so "mild;;left" gives "mild left".
        // A dysplasia degree is shown one higher, 1 as "2", while -1 and 7 both fall back to "1".
        std::map<int, QString> Cells; // column -> text
        // Filled where the text alone does not tell enough: births "abc" is the number 0, births
        // not set is an empty text cell.
        std::map<int, CXlsWorkbook::CellType> Types;
    } cases[] = {
        {"other set, no description", {{1207, 12014, "1"}}, {{10, y}, {6, n}}, {}},
        {"other with a two-line description", {{1207, 12014, "1"}, {1207, 12015, "mild;;left"}}, {{10, "mild left"}}, {}},
        {"other not set, a description", {{1207, 12015, "mild"}}, {{10, n}}, {}},
        {"births 3", {{1237, 12049, "1"}, {1237, 12050, "3"}}, {{36, "3"}}, {{36, CXlsWorkbook::CellType::Number}}},
        {"births abc", {{1237, 12049, "1"}, {1237, 12050, "abc"}}, {{36, "0"}}, {{36, CXlsWorkbook::CellType::Number}}},
        {"births not set", {{1237, 12050, "3"}}, {{36, ""}}, {{36, CXlsWorkbook::CellType::Text}}},
        {"dysplasia degree 1", {{1254, 12068, "1"}, {1254, 12069, "1"}}, {{60, "2 " + T(1258)}}, {}},
        {"dysplasia degree -1", {{1254, 12068, "1"}, {1254, 12069, "-1"}}, {{60, "1 " + T(1258)}}, {}},
        {"dysplasia degree 7", {{1254, 12068, "1"}, {1254, 12069, "7"}}, {{60, "1 " + T(1258)}}, {}},
        {"dysplasia not set", {{1254, 12069, "1"}}, {{60, n}}, {}},
        {"menses with contraceptives only",
         {{1216, 12023, "1"}, {1216, 12024, "Brand"}, {1216, 12025, "2;;years"}},
         {{11, y}, {12, n}, {13, n}, {14, "Brand"}, {15, "2 years"}},
         {}},
        {"contraceptives not taken", {{1216, 12024, "Brand"}, {1216, 12025, "2"}}, {{11, y}, {14, ""}, {15, ""}}, {}},
        {"a menstrual disorder", {{1216, 12019, "1"}}, {{11, n}, {12, y}}, {}},
        {"somatic adiposity", {{1223, 12026, "1"}}, {{16, n}, {17, y}, {22, y}}, {}},
        {"a check box as 0x10", {{1243, 12054, "0x10"}}, {{41, y}, {40, n}}, {}},
    };
    for (const Case &c : cases) {
        // Each case gets its own card and workbook, so its result does not depend on the order of
        // the table.
        const CXlsWorkbook wb = Card(Ini(c.Entries));
        for (const auto &[col, value] : c.Cells)
            EXPECT_EQ(wb.GetAsString(col, 5), value) << c.What << ", column " << col;
        for (const auto &[col, type] : c.Types)
            EXPECT_EQ(wb.GetCellType(col, 5), type) << c.What << ", column " << col;
    }

    // A card written under another language: no key is found; "no" and empty cells, the summaries "yes".
    const CXlsWorkbook other = Card("[Beschwerden]\r\nSchmerz=1\r\nAndere=1\r\n[Geburten]\r\nGeburten=1\r\n");
    for (int col = 6; col <= 63; ++col) {
        // With no finding recognised, the summaries turn to "yes", the opposite of the fully
        // filled card above.
        const bool summary = col == 11 || col == 16 || col == 22 || col == 40;
        // These columns hold a detail or a count that has no "no" of its own, so they stay blank
        // when their entry is missing.
        const bool empty = col == 14 || col == 15 || col == 35 || col == 36 || col == 49 || col == 52 || col == 55;
        EXPECT_EQ(other.GetAsString(col, 5), summary ? y : empty ? QString() : n) << "column " << col;
    }
}

TEST_F(XlsColumnsTest, ProtocolColumnsAndPhases)
{
    const QString y = T(1804), n = T(1803);
    // The protocol lists its phases as text, while the measurement marks its own phase with a
    // header flag; the writer has to match the two.
    const QString ph1 = T(163) + " 1", ph2 = T(163) + " 2";
    auto phase2 = [](IZMER_HEADER &h) { h.Phase2 = 1; };
    // The local-changes section with one or two keys (a second section of the same name is never read).
    auto loc = [&](const QString &key, const QString &value, const QString &key2 = {}, const QString &value2 = {}) {
        // The optional second key goes under the same header, which lets one protocol hold values
        // for two phase slots.
        QByteArray s = "[" + T(161).toUtf8() + "]\r\n" + key.toUtf8() + "=" + value.toUtf8() + "\r\n";
        if (!key2.isEmpty())
            s += key2.toUtf8() + "=" + value2.toUtf8() + "\r\n";
        return s;
    };
    auto patient = [&](const QString &phaze) { return "[" + T(401).toUtf8() + "]\r\n" + T(20003).toUtf8() + "=" + phaze.toUtf8() + "\r\n"; };
    // A key is the slot digit with text 20005, then the side part (20006 for side 1), then the
    // item, here 20018. The digit is the position of the phase in the protocol's list, not the
    // phase number.
    const QString k2 = "2" + T(20005) + T(20006) + T(20018), k1 = "1" + T(20005) + T(20006) + T(20018);

    // The phase slot: Phase 2 within "Phase 1 Phase 2" reads 2ph_, alone 1ph_.
    {
        // The two slots hold different words, so the column with "yes" tells which key was read:
        // text 1825 leads to column 119, text 1823 to column 121. Phase 2 is second in the list
        // here, so k2 is read.
        const CXlsWorkbook wb = Protocol(patient(ph1 + " " + ph2) + loc(k2, T(1825), k1, T(1823)), phase2);
        EXPECT_EQ(wb.GetAsString(119, 5), y);
        EXPECT_EQ(wb.GetAsString(121, 5), n);
    }
    {
        // The same keys, but Phase 2 is now the only phase listed, so it takes slot 1 and k1 is
        // read.
        const CXlsWorkbook wb = Protocol(patient(ph2) + loc(k2, T(1825), k1, T(1823)), phase2);
        EXPECT_EQ(wb.GetAsString(119, 5), n);
        EXPECT_EQ(wb.GetAsString(121, 5), y);
    }
    // A protocol without the measurement's phase: the message, and nothing in 119-132.
    {
        // Drops messages of the runs before, since the whole list is compared below.
        boxes.Clear();
        const CXlsWorkbook wb = Protocol(patient(ph1) + loc(k1, T(1825)), phase2);
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(T(2711), {1, ph2})});
        // The Empty type means that the cell was not written at all; an empty string would have
        // the type Text.
        for (int c = 119; c <= 132; ++c)
            EXPECT_EQ(wb.GetCellType(c, 5), CXlsWorkbook::CellType::Empty) << c;
    }
    // No period flag and an empty phaze: keys without a prefix; side 0: without a side part.
    {
        // Text 1824 belongs to column 120, the one between the two seen above.
        const CXlsWorkbook wb = Protocol(loc(T(20006) + T(20018), T(1824)), [](IZMER_HEADER &) {});
        EXPECT_EQ(wb.GetAsString(120, 5), y);
        EXPECT_EQ(wb.GetAsString(119, 5), n);
    }
    {
        const CXlsWorkbook wb = Protocol(patient(ph1) + loc("1" + T(20005) + T(20018), T(1823)), [](IZMER_HEADER &h) {
            h.Phase1 = 1;
            h.Side = 0;
        });
        EXPECT_EQ(wb.GetAsString(121, 5), y);
    }

    // Local changes: the size, "whole gland", the structure words.
    struct Case {
        // "size: 12.05.10 mm" gives 12.05.10, while "size 7 mm" without the colon keeps its unit.
        // Text 1827 wins over a size in the same value.
        QString Local;
        QString Size;
        // "non homog." and "a homog. part" both give text 1828; a value naming homog. and
        // nonhomog. gives 1829; nonhomog. as the first word alone writes nothing.
        QString Structure; // "-" = the cell is not written
    } cases[] = {
        {T(1825) + ";;size: 12.05.10 mm", "12.05.10", "-"},
        {"size: 12.05.10 mm " + T(1827), T(1827), "-"},
        {"size 7 mm", "7 mm", "-"},
        {"nothing", "", "-"},
        {"non homog.", "", T(1828)},
        {"a homog. part", "", T(1828)},
        {"a homog. and a nonhomog. part", "", T(1829)},
        {"nonhomog. at the start", "", "-"},
    };
    for (const Case &c : cases) {
        // k1 although the measurement is of Phase 2: the protocol lists that phase alone, so it
        // has slot 1.
        const CXlsWorkbook wb = Protocol(patient(ph2) + loc(k1, c.Local), phase2);
        EXPECT_EQ(wb.GetAsString(122, 5), c.Size) << c.Local.toStdString();
        // Reading the cell as a string would not tell an unwritten cell from an empty text, so the
        // type is checked.
        if (c.Structure == "-") {
            EXPECT_EQ(wb.GetCellType(123, 5), CXlsWorkbook::CellType::Empty) << c.Local.toStdString();
        } else {
            EXPECT_EQ(wb.GetAsString(123, 5), c.Structure) << c.Local.toStdString();
        }
    }
    // Text 2046 begins with a line break, yet the row "size 7 mm" shows that a size at the very
    // start of a value is found too.
    EXPECT_EQ(QString(T(2046)), QStringLiteral("\r\nsize"));

    // Every column of the image, conclusion and recommendation sections.
    const QString p = "1" + T(20005) + T(20006);
    // The image keys carry the slot and side prefix. The conclusion and the recommendation have
    // none: their key is the same text as their section name.
    const QByteArray image = "[" + T(2003).toUtf8() + "]\r\n" +
                             (p + T(20008) + "=lower-internal, upper-external\r\n" + p + T(20009) + "=hyp;;text\r\n" +
                              p + T(20010) + "=anat text\r\n" + p + T(20011) + "=" + T(1806) + ";;" + T(1807) + "\r\n" +
                              p + T(20012) + "=nowhere\r\n" + p + T(20013) + "=cont text\r\n" + p + T(20014) +
                              "=sin text\r\n")
                                 .toUtf8() +
                             "[" + T(2013).toUtf8() + "]\r\n" + T(2013).toUtf8() + "=first;;second\r\n[" +
                             T(2014).toUtf8() + "]\r\n" + T(2014).toUtf8() + "=see;;again\r\n";
    // There is no local-changes section in this protocol, so columns 119 to 121 say "no" and 122
    // is blank.
    const CXlsWorkbook wb = Protocol(patient(ph2) + image, phase2);
    // The mark ;; is kept as it stands in column 125 but becomes a space in 131 and 132. Columns
    // 124 and 127 list the position words recognised in the value, joined by a space; "nowhere"
    // holds none, so 128 is blank.
    const std::map<int, QString> expected = {
        {119, n}, {120, n}, {121, n}, {122, ""},
        {124, T(1805) + " " + T(1808)}, {125, "hyp;;text"}, {126, "anat text"}, {127, T(1806) + " " + T(1807)},
        {128, ""}, {129, "cont text"}, {130, "sin text"}, {131, "first second"}, {132, "see again"},
    };
    for (const auto &[col, value] : expected)
        EXPECT_EQ(wb.GetAsString(col, 5), value) << "column " << col;
    EXPECT_EQ(wb.GetCellType(128, 5), CXlsWorkbook::CellType::Text); // empty text, not nothing
}
