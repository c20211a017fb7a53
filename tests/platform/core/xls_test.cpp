/*
 * Builds or loads .xls workbooks in memory, edits cells, saves to bytes and reads the result back,
 * often with xlrd as well, so that an error shared by our writer and reader still shows. Damage
 * cases go the other way: one good stream is altered in a single place and must be refused. The
 * helpers move between the compound file and its "Workbook" stream, since record offsets count
 * from the start of that stream. Cell accessors of the workbook take column then row, while
 * NewWorkbook's cells, the case tables and the xlrd maps put the row first.
 */
#include <gtest/gtest.h>

#include "platform/cfb.h"
#include "platform/xls.h"
#include "tests/common/xlrdreader.h"
#include "tests/common/xlsstructure.h"
#include "tests/platform/testfiles.h"

#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Three text cells, all with XF 16, and one merge: small enough that each test can name what it
// changes. "Head B" is given as row 0, column 2, so it is read back with GetAsString(2, 0).
QByteArray SmallBook()
{
    return CXlsWorkbook::NewWorkbook(QStringLiteral("Sheet1"),
                                     {{0, 0, QStringLiteral("Head A"), 16}, {0, 2, QStringLiteral("Head B"), 16},
                                      {1, 0, QStringLiteral("unit"), 16}},
                                     {{0, 0, 0, 1}}, {3000, 0, 5000});
}

QByteArray WorkbookStream(const QByteArray &file)
{
    return CCompoundFile::FromBytes(file).Stream(QStringLiteral("Workbook"));
}

// Wraps a stream in a fresh compound file that holds it and nothing else. The name is a parameter
// so that a valid stream can be stored where the reader must not accept it.
QByteArray WithStream(const QByteArray &file, const QByteArray &stream, const QString &name = QStringLiteral("Workbook"))
{
    CCompoundFile f;
    f.SetStream(name, stream);
    Q_UNUSED(file);
    return f.ToBytes();
}

} // namespace

TEST(XlsWorkbookTest, NewWorkbookReadsBackInOursAndXlrd)
{
    const QByteArray bytes = SmallBook();
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes(bytes);
    EXPECT_EQ(wb.SheetNames(), QStringList{QStringLiteral("Sheet1")});
    EXPECT_EQ(wb.GetAsString(0, 0), QStringLiteral("Head A"));
    EXPECT_EQ(wb.GetAsString(2, 0), QStringLiteral("Head B"));
    EXPECT_EQ(wb.GetAsString(1, 0), QString());
    EXPECT_EQ(wb.CellXf(0, 0), 16);
    EXPECT_EQ(wb.Merges(), (std::vector<TXlsMerge>{{0, 0, 0, 1}}));
    EXPECT_EQ(BiffStructureProblems(WorkbookStream(bytes)), QStringList());
    // A merge count beyond its record reads the merges the record holds.
    {
        QByteArray s = WorkbookStream(bytes);
        // Offset is where the record's four-byte header (type, then length) starts, so Offset + 4
        // is the first data field, here the count of merged ranges. The count becomes 50 while the
        // record still holds one range; a reader that believed it would run into the following
        // records.
        for (const TBiffRecord &r : BiffRecords(s))
            if (r.Type == 0x00E5)
                qToLittleEndian<quint16>(50, s.data() + r.Offset + 4);
        EXPECT_EQ(CXlsWorkbook::FromBytes(WithStream(bytes, s)).Merges(), (std::vector<TXlsMerge>{{0, 0, 0, 1}}));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.xls"));
    ASSERT_TRUE(WriteAll(path, bytes));
    const TXlrdBook x = ReadWithXlrd(path);
    ASSERT_TRUE(x.Error.isEmpty()) << x.Error.toStdString();
    EXPECT_EQ(x.Sheets, QStringList{QStringLiteral("Sheet1")});
    EXPECT_EQ(x.Cells.value({0, 2}).Value.toString(), QStringLiteral("Head B"));
    EXPECT_EQ(x.Cells.value({1, 0}).Value.toString(), QStringLiteral("unit"));
    EXPECT_EQ(x.Merges, (QList<QList<int>>{{0, 0, 0, 1}}));
}

TEST(XlsWorkbookTest, CellsOfEveryKindRoundTrip)
{
    CXlsWorkbook wb = CXlsWorkbook::FromBytes(SmallBook());
    const QString cjk = QStringLiteral("乳腺 电阻抗 检查");
    const QString latin1 = QStringLiteral("Müller, café, ß, ±0.5°");
    QString longLatin, longCjk;
    // The Latin string can be stored in one byte a character, 10,000 bytes, and the Chinese one
    // needs two, 20,000 bytes. Both exceed the 8,224 data bytes a BIFF8 record may have, so each
    // has to be split inside its characters.
    for (int i = 0; i < 10000; ++i) {
        longLatin.append(QChar(u'a' + i % 26));
        longCjk.append(QChar(0x4E00 + i % 500));
    }
    // The values sit on the edges of the format: column 255 and row 65535 are the last a BIFF8
    // sheet has, 1 << 30 is beyond the signed 30 bits of an RK integer, and the empty string must
    // stay a text cell instead of turning blank.
    struct Case {
        int Row, Col;
        enum { Str, Int, Float } Kind;
        QString Text;
        double Number;
    } cases[] = {
        {5, 0, Case::Str, cjk, 0},          {5, 1, Case::Str, latin1, 0},
        {5, 2, Case::Str, longLatin, 0},    {5, 3, Case::Str, longCjk, 0},
        {5, 4, Case::Str, QString(), 0},   {5, 5, Case::Int, {}, 65531},
        {5, 6, Case::Float, {}, 0.37},      {5, 7, Case::Int, {}, -7},
        {5, 8, Case::Int, {}, 1 << 30},     {5, 9, Case::Float, {}, -1234.5},
        {5, 255, Case::Str, QStringLiteral("last column"), 0},
        {65535, 0, Case::Str, QStringLiteral("last row"), 0},
    };
    // Number is a double for both numeric kinds; the integers here are all exact in it, so the
    // cast to qint32 loses nothing.
    for (const Case &c : cases) {
        if (c.Kind == Case::Str)
            wb.SetAsString(c.Col, c.Row, c.Text);
        else if (c.Kind == Case::Int)
            wb.SetAsInteger(c.Col, c.Row, qint32(c.Number));
        else
            wb.SetAsFloat(c.Col, c.Row, c.Number);
    }
    // 3,000 distinct strings, and some repeated (the table holds each once).
    for (int i = 0; i < 3000; ++i)
        wb.SetAsString(1 + i % 100, 10 + i / 100, QStringLiteral("distinct %1").arg(i));
    // The distinct strings fill columns 1 to 100 of rows 10 to 39 (i = 2999 lands in column 100,
    // row 39). These go to column 0, rows 50 to 99, so no group overwrites another, and row 99 is
    // the last one, checked below.
    for (int i = 0; i < 50; ++i)
        wb.SetAsString(0, 50 + i, QStringLiteral("same"));

    const QByteArray bytes = wb.ToBytes();
    const QByteArray stream = WorkbookStream(bytes);
    EXPECT_EQ(BiffStructureProblems(stream), QStringList());
    int continues = 0;
    for (const TBiffRecord &r : BiffRecords(stream))
        continues += r.Type == 0x003C;
    // A lower bound only: the two long strings take 30,000 bytes and the distinct ones at least 13
    // each with their headers, some 69,000 in all, which is over eight full records.
    EXPECT_GE(continues, 5); // the long strings and the 3,000 strings run over several records

    const CXlsWorkbook back = CXlsWorkbook::FromBytes(bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cells.xls"));
    ASSERT_TRUE(WriteAll(path, bytes));
    const TXlrdBook x = ReadWithXlrd(path);
    ASSERT_TRUE(x.Error.isEmpty()) << x.Error.toStdString();
    for (const Case &c : cases) {
        const TXlrdCell xc = x.Cells.value({c.Row, c.Col});
        if (c.Kind == Case::Str) {
            EXPECT_EQ(back.GetAsString(c.Col, c.Row), c.Text) << c.Row << "," << c.Col;
            EXPECT_EQ(back.GetCellType(c.Col, c.Row), CXlsWorkbook::CellType::Text);
            EXPECT_EQ(xc.Type, 1) << c.Row << "," << c.Col; // text, also the empty string
            EXPECT_EQ(xc.Value.toString(), c.Text) << c.Row << "," << c.Col;
        } else {
            // Seventeen significant digits tell any two doubles apart, so a value that lost
            // precision on the way would give another text.
            EXPECT_EQ(back.GetAsString(c.Col, c.Row), QString::number(c.Number, 'g', 17).replace(QStringLiteral("e+"), QStringLiteral("e+")))
                << c.Row << "," << c.Col;
            EXPECT_EQ(back.GetCellType(c.Col, c.Row), CXlsWorkbook::CellType::Number);
            EXPECT_EQ(xc.Type, 2) << c.Row << "," << c.Col;
            EXPECT_EQ(xc.Value.toDouble(), c.Number) << c.Row << "," << c.Col;
        }
    }
    // The expected texts above are themselves computed, so these literals pin the form: no
    // rounding noise after 0.37 and no decimal point on a whole number.
    EXPECT_EQ(back.GetAsString(6, 5), QStringLiteral("0.37"));
    EXPECT_EQ(back.GetAsString(5, 5), QStringLiteral("65531"));
    // Samples every 137th string, which varies both column and row: i = 137 is column 38, row 11.
    // A wrong index into the string table would bring back another number.
    for (int i = 0; i < 3000; i += 137) {
        EXPECT_EQ(back.GetAsString(1 + i % 100, 10 + i / 100), QStringLiteral("distinct %1").arg(i));
        EXPECT_EQ(x.Cells.value({10 + i / 100, 1 + i % 100}).Value.toString(), QStringLiteral("distinct %1").arg(i));
    }
    EXPECT_EQ(x.Cells.value({99, 0}).Value.toString(), QStringLiteral("same"));
    // The header and its merge are as they were.
    EXPECT_EQ(back.GetAsString(0, 0), QStringLiteral("Head A"));
    EXPECT_EQ(back.Merges(), (std::vector<TXlsMerge>{{0, 0, 0, 1}}));
    EXPECT_EQ(x.Merges, (QList<QList<int>>{{0, 0, 0, 1}}));
    // A second round keeps everything (strings already in the table are not added again).
    const QByteArray again = CXlsWorkbook::FromBytes(bytes).ToBytes();
    EXPECT_EQ(WorkbookStream(again), stream);
}

TEST(XlsWorkbookTest, FormatsOfReplacedAndNewCellsAndEmptying)
{
    CXlsWorkbook wb = CXlsWorkbook::FromBytes(SmallBook());
    wb.SetAsInteger(0, 1, 5); // replaces the header cell "unit": keeps its XF
    wb.SetAsString(7, 7, QStringLiteral("new"));
    wb.SetEmpty(2, 0);        // a formatted cell stays as a blank of its format
    wb.SetEmpty(9, 9);        // nothing there: nothing made
    const CXlsWorkbook back = CXlsWorkbook::FromBytes(wb.ToBytes());
    EXPECT_EQ(back.CellXf(0, 1), 16);
    EXPECT_EQ(back.GetAsString(0, 1), QStringLiteral("5"));
    // A cell that did not exist has no format to keep and gets XF 15, the default cell format.
    EXPECT_EQ(back.CellXf(7, 7), 15);
    EXPECT_EQ(back.GetAsString(2, 0), QString());
    // Blank and Empty both read as an empty string, so only the type shows that the formatted cell
    // is still there.
    EXPECT_EQ(back.GetCellType(2, 0), CXlsWorkbook::CellType::Blank);
    EXPECT_EQ(back.CellXf(2, 0), 16);
    EXPECT_EQ(back.GetCellType(9, 9), CXlsWorkbook::CellType::Empty);
}

TEST(XlsWorkbookTest, MalformedWorkbooksAreRefused)
{
    const QByteArray good = SmallBook();
    const QByteArray stream = WorkbookStream(good);
    const std::vector<TBiffRecord> recs = BiffRecords(stream);
    // Start of the nth record of a type, counted from 0, or -1 if there is none. The type is
    // tested first, so nth goes down only on a match: offsetOf(0x0809, 1) is the second BOF, the
    // sheet's own.
    auto offsetOf = [&](quint16 type, int nth = 0) {
        for (const TBiffRecord &r : recs)
            if (r.Type == type && nth-- == 0)
                return r.Offset;
        return qint64(-1);
    };
    // Each case makes its file from the same good stream, so a refusal comes from that one change.
    // Numbers are little-endian: s[0] = 0x10 turns the BOF type 0x0809 into 0x0810, and bytes 4
    // and 5, the version, become 0x0500. The cuts end the stream before the sheet's WINDOW2 and
    // before the first BOUNDSHEET, so the substream being read has no EOF.
    struct Case {
        const char *What;
        std::function<QByteArray()> File;
    } cases[] = {
        {"older Excel \"Book\" stream", [&] { return WithStream(good, stream, QStringLiteral("Book")); }},
        {"no workbook stream", [&] { return WithStream(good, stream, QStringLiteral("Other")); }},
        {"not a BOF first", [&] { QByteArray s = stream; s[0] = 0x10; return WithStream(good, s); }},
        {"BIFF5 BOF", [&] { QByteArray s = stream; s[4] = 0x00; s[5] = 0x05; return WithStream(good, s); }},
        {"sheet cut off", [&] { return WithStream(good, stream.left(offsetOf(0x023E))); }},
        {"globals cut off", [&] { return WithStream(good, stream.left(offsetOf(0x0085))); }},
        {"sheet offset wrong",
         [&] {
             QByteArray s = stream;
             // BOUNDSHEET data begins with the stream position of the sheet's BOF. Four bytes
             // further lies that BOF's data, where no record starts.
             qToLittleEndian<quint32>(quint32(offsetOf(0x0809, 1) + 4), s.data() + offsetOf(0x0085) + 4);
             return WithStream(good, s);
         }},
        {"string index past the table",
         [&] {
             QByteArray s = stream;
             // LABELSST data is row, column and XF, two bytes each, then the string index, hence
             // the 6. The table of this book has three strings, so 999 names none.
             qToLittleEndian<quint32>(999, s.data() + offsetOf(0x00FD) + 4 + 6);
             return WithStream(good, s);
         }},
        {"string table shorter than its count",
         [&] {
             QByteArray s = stream;
             // The string table begins with the total number of references and then the number of
             // distinct strings, four bytes each; the second is the one raised, far beyond the
             // strings present.
             qToLittleEndian<quint32>(100000, s.data() + offsetOf(0x00FC) + 4 + 4);
             return WithStream(good, s);
         }},
        {"encrypted",
         [&] {
             QByteArray s = stream;
             const qint64 at = offsetOf(0x0042); // the CODEPAGE record becomes FILEPASS
             // Only the low byte of the type changes, 0x0042 to 0x002F. The length stays, so the
             // records after it still line up and FILEPASS is the one thing to object to.
             s[at] = 0x2F;
             return WithStream(good, s);
         }},
        {"not a compound file", [&] { return stream; }},
    };
    for (const Case &c : cases) {
        // The container and the workbook reader have their own exception types and either may
        // refuse. Both must carry a text. Any other exception leaves the loop and fails the test.
        try {
            CXlsWorkbook::FromBytes(c.File());
            ADD_FAILURE() << c.What << ": read";
        } catch (const EXlsFormat &e) {
            EXPECT_FALSE(e.Text.isEmpty()) << c.What;
        } catch (const ECompoundFile &e) {
            EXPECT_FALSE(e.Text.isEmpty()) << c.What;
        }
    }
}

namespace {
// The records of a stream by substream (globals, then each sheet), without those a save rebuilds: the
// string table, the sheet offsets' data, INDEX, DBCELL, ROW, DIMENSIONS and, in the first sheet, the cells.
QList<QList<QByteArray>> KeptRecords(const QByteArray &stream)
{
    static const QSet<quint16> rebuilt = {0x00FC, 0x00FF, 0x020B, 0x00D7, 0x0208, 0x0200};
    static const QSet<quint16> cells = {0x00FD, 0x0204, 0x00D6, 0x0203, 0x027E, 0x00BD, 0x0201, 0x00BE,
                                        0x0205, 0x0006, 0x0207, 0x04BC, 0x0221, 0x0236};
    QList<QList<QByteArray>> out;
    int depth = 0;
    bool afterSst = false;
    for (const TBiffRecord &r : BiffRecords(stream)) {
        // Depth counts open BOFs, so only an outermost one starts a new list; the records of a
        // substream nested in a sheet, such as a chart, stay in that sheet's list. The stream must
        // begin with a BOF, as out.last() below needs a list.
        if (r.Type == 0x0809 && depth++ == 0)
            out.append(QList<QByteArray>());
        // A CONTINUE belongs to whatever precedes it. The flag carries over a run of them, so all
        // that follow the string table are dropped with it, while one after another record is kept
        // and compared.
        const bool continuesSst = r.Type == 0x003C && afterSst;
        afterSst = r.Type == 0x00FC || continuesSst;
        if (r.Type == 0x000A)
            --depth;
        // With two lists open, globals and one sheet, the records are those of the first sheet,
        // the one edited here. Cells of later sheets are compared as they are.
        if (rebuilt.contains(r.Type) || continuesSst || (out.size() == 2 && cells.contains(r.Type)))
            continue;
        // The first four bytes of a BOUNDSHEET are the sheet's position, which moves when anything
        // before it changes size; the rest, with the sheet's name, must match.
        QByteArray rec = QByteArray::number(r.Type, 16) + ':' + (r.Type == 0x0085 ? r.Data.mid(4) : r.Data);
        out.last().append(rec);
    }
    return out;
}
} // namespace

TEST(XlsWorkbookTest, WorkbookOfAnotherProgramKeepsEverythingWhenARowIsAdded)
{
    // LibreOffice wrote this file from lo_fixture.fods: a merge, a formula with a cached number, CJK text,
    // and a second sheet with its own merge.
    const QByteArray original = ReadAll(QString::fromLocal8Bit(qgetenv("ZIRA_TEST_DATA")) + "/lo_fixture.xls");
    ASSERT_FALSE(original.isEmpty());
    CXlsWorkbook wb = CXlsWorkbook::FromBytes(original);
    EXPECT_EQ(wb.SheetNames(), (QStringList{QStringLiteral("Base"), QStringLiteral("Other")}));
    EXPECT_EQ(wb.GetAsString(3, 0), QStringLiteral("检查 结果"));
    EXPECT_EQ(wb.GetAsString(3, 2), QStringLiteral("42.74")); // the formula's cached value
    EXPECT_EQ(wb.GetCellType(3, 2), CXlsWorkbook::CellType::Formula);
    EXPECT_EQ(wb.GetAsString(2, 3), QStringLiteral("65531"));
    EXPECT_EQ(wb.GetAsString(1, 2), QStringLiteral("123.1"));

    // Texts of the used cells in the top left 10 by 10, taken before the edit and keyed row first.
    // Row 4 is filled afterwards, so the new cells are not among them.
    QMap<std::pair<int, int>, QString> before;
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            if (wb.GetCellType(c, r) != CXlsWorkbook::CellType::Empty)
                before.insert({r, c}, wb.GetAsString(c, r));

    wb.SetAsInteger(0, 4, 3);
    wb.SetAsString(1, 4, QStringLiteral("王五"));
    wb.SetAsFloat(2, 4, 0.5);
    const QByteArray saved = wb.ToBytes();
    const QByteArray oldStream = WorkbookStream(original), newStream = WorkbookStream(saved);
    EXPECT_EQ(BiffStructureProblems(newStream), QStringList());
    EXPECT_EQ(KeptRecords(newStream), KeptRecords(oldStream));
    // The other streams of the file too.
    const CCompoundFile a = CCompoundFile::FromBytes(original), b = CCompoundFile::FromBytes(saved);
    // The loop below indexes both lists by the first one's size, so unequal counts have to stop
    // the test here.
    ASSERT_EQ(a.Root.Children.size(), b.Root.Children.size());
    for (size_t i = 0; i < a.Root.Children.size(); ++i) {
        EXPECT_EQ(a.Root.Children[i].Name, b.Root.Children[i].Name);
        if (a.Root.Children[i].Name != QStringLiteral("Workbook")) {
            EXPECT_EQ(a.Root.Children[i].Data, b.Root.Children[i].Data) << a.Root.Children[i].Name.toStdString();
        }
    }

    const CXlsWorkbook back = CXlsWorkbook::FromBytes(saved);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(back.GetAsString(it.key().second, it.key().first), it.value());
    EXPECT_EQ(back.GetAsString(1, 4), QStringLiteral("王五"));
    EXPECT_EQ(back.Merges(), wb.Merges());

    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old.xls")), newPath = dir.filePath(QStringLiteral("new.xls"));
    ASSERT_TRUE(WriteAll(oldPath, original));
    ASSERT_TRUE(WriteAll(newPath, saved));
    const TXlrdBook x0 = ReadWithXlrd(oldPath), x1 = ReadWithXlrd(newPath);
    ASSERT_TRUE(x1.Error.isEmpty()) << x1.Error.toStdString();
    EXPECT_EQ(x1.Sheets, x0.Sheets);
    EXPECT_EQ(x1.SheetsCells[1], x0.SheetsCells[1]); // the second sheet, cell by cell
    EXPECT_EQ(x1.Merges, x0.Merges);
    // Goes through the old file's cells only, so the added row does not count as a difference. The
    // type is compared too, since a number turned into text could look alike.
    for (auto it = x0.Cells.cbegin(); it != x0.Cells.cend(); ++it) {
        EXPECT_EQ(x1.Cells.value(it.key()).Type, it.value().Type);
        EXPECT_EQ(x1.Cells.value(it.key()).Value, it.value().Value);
    }
    EXPECT_EQ(x1.Cells.value({4, 1}).Value.toString(), QStringLiteral("王五"));
    EXPECT_EQ(x1.Cells.value({4, 0}).Value.toDouble(), 3.0);
}
