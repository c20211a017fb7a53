// The rows of the XLS base workbook: the export of a measurement into the workbook of a folder, its
// questions and failures, the statistics, the medical card's and the protocol's columns.
#include <gtest/gtest.h>

#include "export/Base.h"
#include "export/copying.h"
#include "measurement/patientslist.h"
#include "platform/avi.h"
#include "platform/regularfile.h"
#include "export/xlsbasetemplate.h"
#include "platform/electrodemask.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "measurement/izmerdata.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/stalefiles.h"
#include "platform/xls.h"
#include "settings/Ucommon.h"
#include "tests/common/failingdisk.h"
#include "tests/common/killedsave.h"
#include "tests/common/lockholder.h"
#include "tests/export/xlsband.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xlrdreader.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }
QString T(int id) { return LoadText(id); }
QString Fmt(int id, std::initializer_list<QVariant> args) { return FormatNumberedText(LoadText(id), args); }

struct Person {
    QString Code = QStringLiteral("123.1");
    QString Name = Cn("王丽");
    QDate Birth = QDate(1970, 5, 20);
    QDateTime Measured = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 31));
};

void FillLayers(IZMER_DATA &d, float value)
{
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                d.LayerImages[l][r][c] = value;
}

class XlsBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramSettings->ConductivityCorrection = 0;
        xls.Locale = QLocale(QLocale::German, QLocale::Germany); // short date dd.MM.yy, time HH:mm
        xls.PanelSource = [this](int i) -> std::optional<TXlsMeasurement> {
            if (i < 0 || i >= int(panels.size()))
                return std::nullopt;
            return panels[size_t(i)];
        };
        archive = QDir(dirs.path()).filePath(QStringLiteral("archive"));
        QDir().mkpath(archive);
        QDir().mkpath(QDir(dirs.path()).filePath(QStringLiteral("Base")));
        destination = QDir(dirs.path()).filePath(QStringLiteral("Base/Cyst"));
        workbook = destination + QStringLiteral("/Cyst.xls");
    }
    void TearDown() override { ProgramSettings->ConductivityCorrection = 0; }

    // A measurement of the person as its panel shows it: norm comparison on, no selection, layers at 0.5.
    TXlsMeasurement Measurement(const Person &p = Person())
    {
        TXlsMeasurement m;
        m.Data.Clear();
        IZMER_HEADER &h = m.Data.Header;
        SetIzmerMagic(h);
        SetFieldText(h.PatientCode, cp936::FromUnicode(p.Code));
        SetFieldText(h.PatientName, cp936::FromUnicode(p.Name));
        h.BirthDay = uint16_t(p.Birth.day());
        h.BirthMonth = uint8_t(p.Birth.month());
        h.BirthYear = p.Birth.year();
        h.MeasurementStamp = StampFromWallClock(p.Measured.date(), p.Measured.time());
        h.Position = 2;
        h.Side = 1;
        h.Segment = 3;
        h.Frequency = 50;
        h.Current = 200;
        h.Births = 1;
        h.Phase2 = 1;
        h.Phase2Days = 21;
        h.DataPresent = 1;
        FillLayers(m.Data, 0.5f);
        m.FilePath = QDir(archive).filePath(QString::number(h.MeasurementStamp.Get()) + QStringLiteral(".tdb"));
        m.NormComparisonOn = true;
        m.ImageSize = 144;
        m.Selection = {0, 0, 144, 144};
        for (size_t k = 0; k < 7; ++k)
            m.DiscrepancyLabels[k] = Fmt(1701, {1.5 * double(k)});
        return m;
    }
    // The patient's card and protocol files beside the measurements (so that nothing is asked).
    void PatientFiles(const QString &code = QStringLiteral("123"))
    {
        ASSERT_TRUE(WriteAll(QDir(archive).filePath(code + ".crd"), "[" + T(1207).toUtf8() + "]\r\n"));
        // The protocol covers every phase, so that no phase is reported missing.
        ASSERT_TRUE(WriteAll(QDir(archive).filePath(code + ".prt"),
                             "[Attachment]\r\n[" + T(401).toUtf8() + "]\r\n" + T(20003).toUtf8() + "=" +
                                 (T(163) + " 1 " + T(163) + " 2 " + T(164) + " " + T(165) + " " + T(166)).toUtf8() +
                                 "\r\n"));
    }
    void Export(int index = 0) { ExportToXlsBase(xls, destination, index); }
    CXlsWorkbook Book() { return CXlsWorkbook::FromBytes(ReadAll(workbook)); }
    QByteArray Hash() { return QCryptographicHash::hash(ReadAll(workbook), QCryptographicHash::Sha256); }

    QTemporaryDir dirs;
    QString archive, destination, workbook;
    ScriptedMessages boxes;
    CXLSBaseFile xls;
    std::vector<TXlsMeasurement> panels;
};

} // namespace

TEST_F(XlsBaseTest, FirstExportMakesTheWorkbookFromTheTemplateAndWritesRowFive)
{
    PatientFiles();
    panels.push_back(Measurement());
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    ASSERT_TRUE(QFileInfo(workbook).isFile());
    const CXlsWorkbook wb = Book();
    const CXlsWorkbook templ = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
    for (int r = 0; r < XlsBaseHeaderRows; ++r)
        for (int c = 0; c < XlsBaseColumns; ++c)
            ASSERT_EQ(wb.GetAsString(c, r), templ.GetAsString(c, r)) << r << "," << c;
    EXPECT_EQ(wb.Merges(), templ.Merges());
    EXPECT_EQ(wb.SheetNames(), templ.SheetNames());

    using CT = CXlsWorkbook::CellType;
    struct Cell {
        int Col;
        QString Text;
        CT Type;
    } cells[] = {
        {0, "1", CT::Number},           {1, "123.1", CT::Text},     {2, "05.03.26", CT::Text},
        {3, "09:07", CT::Text},         {4, Cn("王丽"), CT::Text},    {5, "55", CT::Number},
        {64, T(203), CT::Text},         {65, T(205), CT::Text},     {66, T(210), CT::Text},
        {67, T(1614), CT::Text},        {68, "", CT::Text},         {69, "21", CT::Number},
        {70, "", CT::Text},             {71, "", CT::Text},         {72, "", CT::Text},
        {73, "", CT::Text},             {74, T(1804), CT::Text},    {75, "50", CT::Number},
        {76, "200", CT::Number},
        // Layer 1: every value 0.5 (bin 35 of 71), the discrepancy label "Dist. discr.=0.00%".
        {77, "0.5", CT::Number},        {78, "0", CT::Number},      {79, "0.5", CT::Number},
        {80, "0.5", CT::Number},        {81, "0.49", CT::Number},   {82, "0", CT::Number},
        {88, "1.5", CT::Number},        {118, "9", CT::Number},
    };
    for (const Cell &c : cells) {
        EXPECT_EQ(wb.GetAsString(c.Col, 5), c.Text) << "column " << c.Col;
        EXPECT_EQ(wb.GetCellType(c.Col, 5), c.Type) << "column " << c.Col;
    }
    EXPECT_EQ(wb.GetAsString(0, 6), QString()); // nothing else
    // An independent reader sees the same row.
    const TXlrdBook x = ReadWithXlrd(workbook);
    ASSERT_TRUE(x.Error.isEmpty()) << x.Error.toStdString();
    EXPECT_EQ(x.Cells.value({5, 0}).Value.toDouble(), 1.0);
    EXPECT_EQ(x.Cells.value({5, 4}).Value.toString(), Cn("王丽"));
    EXPECT_EQ(x.Cells.value({5, 68}).Type, 1); // the empty text cell
    EXPECT_EQ(x.Cells.value({4, 0}).Value.toString(), QStringLiteral("1..65535"));
}

TEST_F(XlsBaseTest, SeasonsPhasesAndAges)
{
    PatientFiles();
    struct Case {
        QDate Birth, Measured;
        int Age;
        QString Season;
    } cases[] = {
        {{1970, 1, 1}, {2020, 12, 31}, 50, T(1613)}, {{1970, 1, 1}, {2021, 1, 15}, 51, T(1613)},
        {{1970, 1, 1}, {2021, 2, 15}, 51, T(1613)},  {{1970, 1, 1}, {2021, 3, 1}, 51, T(1614)},
        {{1970, 1, 1}, {2021, 8, 31}, 51, T(1615)},  {{1970, 1, 1}, {2021, 11, 30}, 51, T(1616)},
        // A year too high with days / 365: 3,652 days make nine completed years.
        {{2000, 1, 1}, {2009, 12, 31}, 9, T(1613)},
        // A 29 February birthday is reached on 1 March in common years, on the day in leap years.
        {{2004, 2, 29}, {2005, 2, 28}, 0, T(1613)},  {{2004, 2, 29}, {2005, 3, 1}, 1, T(1614)},
        {{2004, 2, 29}, {2008, 2, 29}, 4, T(1613)},  {{2004, 2, 29}, {2008, 2, 28}, 3, T(1613)},
        // A birth date after the measurement: negative.
        {{2010, 6, 1}, {2009, 6, 2}, -1, T(1615)},
    };
    int i = 0;
    for (const Case &c : cases) {
        Person p;
        p.Birth = c.Birth;
        p.Measured = QDateTime(c.Measured, QTime(12, i));
        TXlsMeasurement m = Measurement(p);
        // Phases: a flag other than 1 leaves its cells empty.
        m.Data.Header.Phase2 = 2;
        m.Data.Header.Phase1 = i % 2;
        m.Data.Header.Phase1Days = 3;
        m.Data.Header.Lactation = 1;
        m.Data.Header.LactationMonths = 4;
        m.Data.Header.LactationDays = 12;
        panels.push_back(m);
        Export(i++);
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    const CXlsWorkbook wb = Book();
    for (int k = 0; k < i; ++k) {
        const Case &c = cases[k];
        EXPECT_EQ(wb.GetAsString(0, 5 + k), QString::number(k + 1));
        EXPECT_EQ(wb.GetAsString(5, 5 + k), QString::number(c.Age)) << c.Birth.toString().toStdString() << " "
                                                                    << c.Measured.toString().toStdString();
        EXPECT_EQ(wb.GetAsString(67, 5 + k), c.Season) << c.Measured.toString().toStdString();
        EXPECT_EQ(wb.GetAsString(68, 5 + k), k % 2 ? QStringLiteral("3") : QString());
        EXPECT_EQ(wb.GetAsString(69, 5 + k), QString());
        EXPECT_EQ(wb.GetAsString(72, 5 + k), QStringLiteral("4"));
        EXPECT_EQ(wb.GetAsString(73, 5 + k), QStringLiteral("12"));
    }
}

TEST_F(XlsBaseTest, DuplicatesDeclinedQuestionsAndBadDatesChangeNothing)
{
    PatientFiles();
    panels.push_back(Measurement());
    Export();
    ASSERT_TRUE(boxes.Texts().isEmpty());
    const QByteArray before = Hash();

    // The same measurement again.
    Export();
    EXPECT_EQ(boxes.Texts(), QStringList{Fmt(2706, {workbook})});
    EXPECT_EQ(Hash(), before);

    // Another code, date or time is another measurement; the same code in other letters too.
    // Declined questions: a missing card (173), a missing protocol (2200), the norm comparison off (2712).
    Person other;
    other.Code = QStringLiteral("77");
    struct Case {
        const char *What;
        std::function<void(TXlsMeasurement &)> Prepare;
        QString Question;
    } cases[] = {
        {"no card", [](TXlsMeasurement &) {}, T(173) + "\n" + T(2704)},
        {"no protocol",
         [&](TXlsMeasurement &) { WriteAll(QDir(archive).filePath("77.crd"), ""); },
         T(2200) + "\n" + T(2705) + " " + T(2704)},
        {"norm comparison off",
         [&](TXlsMeasurement &m) {
             WriteAll(QDir(archive).filePath("77.xml"), "<?xml version=\"1.0\"?><PROTOCOL/>");
             m.NormComparisonOn = false;
         },
         Fmt(2712, {2}) + "\n" + T(2704)},
    };
    for (const Case &c : cases) {
        TXlsMeasurement m = Measurement(other);
        c.Prepare(m);
        panels.resize(1);
        panels.push_back(m);
        boxes.Clear();
        boxes.Answer({2}); // each time the first question asked is the one declined
        Export(1);
        EXPECT_EQ(boxes.Texts(), QStringList{c.Question}) << c.What;
        EXPECT_EQ(Hash(), before) << c.What;
    }

    // A birth date that is none (day 0), and a measurement's record that names no date.
    TXlsMeasurement bad = Measurement(other);
    bad.Data.Header.BirthDay = 0;
    panels.resize(1);
    panels.push_back(bad);
    boxes.Clear();
    Export(1);
    EXPECT_EQ(boxes.Texts(), QStringList{Fmt(2607, {bad.FilePath})});
    EXPECT_EQ(Hash(), before);
}

// Eight measurements of two patients whose protocols were saved by PROTOCOL, without cards, exported in one
// go: the card is asked about once per patient, the protocol not at all; the protocol columns stay empty.
TEST_F(XlsBaseTest, ASavedProtocolCountsAndAPatientsQuestionsComeOncePerExport)
{
    const QString protocol = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROTOCOL><stCODE>x</stCODE></PROTOCOL>");
    ASSERT_TRUE(WriteAll(QDir(archive).filePath("123.xml"), protocol.toUtf8()));
    ASSERT_TRUE(WriteAll(QDir(archive).filePath("77.xml"), protocol.toUtf8()));
    for (int i = 0; i < 8; ++i) {
        Person p;
        p.Code = i % 2 ? QStringLiteral("77") : QStringLiteral("123.%1").arg(i);
        p.Measured = p.Measured.addSecs(60 * i);
        panels.push_back(Measurement(p));
    }
    const QString cardQuestion = T(173) + "\n" + T(2704);
    auto exportAll = [&] {
        xls.BeginExport();
        for (int i = 0; i < 8; ++i)
            Export(i);
        xls.FinishExport();
    };
    exportAll();
    EXPECT_EQ(boxes.Texts(), (QStringList{cardQuestion, cardQuestion}));
    CXlsWorkbook wb = Book();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(wb.GetAsString(0, 5 + i), QString::number(i + 1));
        EXPECT_EQ(wb.GetAsString(1, 5 + i), i % 2 ? QStringLiteral("77") : QStringLiteral("123.%1").arg(i));
        EXPECT_EQ(wb.GetAsString(6, 5 + i), QString()) << "no card";
        for (int c = 119; c < 133; ++c)
            EXPECT_EQ(wb.GetAsString(c, 5 + i), QString()) << "column " << c << ": the protocol columns stay empty";
    }

    // The next export asks again. A declined card question skips that patient's other measurements
    // without asking once more; the other patient's are written.
    ASSERT_TRUE(QFile::remove(workbook));
    boxes.Clear();
    boxes.Answer({2, 1});
    exportAll();
    EXPECT_EQ(boxes.Texts(), (QStringList{cardQuestion, cardQuestion}));
    wb = Book();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wb.GetAsString(1, 5 + i), QStringLiteral("77"));
    EXPECT_EQ(wb.GetAsString(0, 9), QString());
}

// The protocol question comes only when the patient has no protocol at all: no ".xml" of PROTOCOL and no
// protocol sections in the attachment list. Columns 119-132 come from the list's protocol sections only.
TEST_F(XlsBaseTest, TheProtocolQuestionOnlyWithoutAnyProtocol)
{
    const QString question = T(2200) + "\n" + T(2705) + " " + T(2704);
    const QByteArray phases = (T(163) + " 1 " + T(163) + " 2").toUtf8();
    const struct Case {
        const char *What;
        QByteArray Xml, List; // empty: no such file
        QStringList Boxes;
        QString Conclusion; // column 131
        QString Local;      // column 119
    } cases[] = {
        {"neither file", "", "", {question}, "", ""},
        {"a list without protocol sections", "", "[Attachment]\r\nFile1=a.jpg\r\n", {question}, "", T(1803)},
        {"a list of only empty protocol sections", "", "[" + T(2013).toUtf8() + "]\r\n", {question}, "", T(1803)},
        {"the protocol of PROTOCOL", "<PROTOCOL/>", "", {}, "", ""},
        {"the protocol of PROTOCOL and a list of attachments (no phase of a protocol to judge)", "<PROTOCOL/>",
         "[Attachment]\r\nFile1=a.jpg\r\n", {}, "", T(1803)},
        {"protocol sections in the list", "",
         "[Attachment]\r\n[" + T(401).toUtf8() + "]\r\n" + T(20003).toUtf8() + "=" + phases + "\r\n[" +
             T(161).toUtf8() + "]\r\n2ph_l_" + T(20018).toUtf8() + "=" + T(1825).toUtf8() + "\r\n[" +
             T(2013).toUtf8() + "]\r\n" + T(2013).toUtf8() + "=cyst;;left\r\n",
         {}, "cyst left", T(1804)},
        // A protocol in the list that does not cover the measurement's phase: reported, its columns empty.
        {"only a conclusion in the list", "",
         "[" + T(2013).toUtf8() + "]\r\n" + T(2013).toUtf8() + "=cyst;;left\r\n", {Fmt(2711, {7, T(163) + " 2"})},
         "", ""},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Person p;
        p.Code = QStringLiteral("50%1").arg(i);
        p.Measured = p.Measured.addSecs(60 * i);
        TXlsMeasurement m = Measurement(p);
        m.Data.Header.Phase1 = 0; // the second phase (21 days)
        ASSERT_TRUE(WriteAll(QDir(archive).filePath(p.Code + ".crd"), "[" + T(1207).toUtf8() + "]\r\n"));
        if (!c.Xml.isEmpty()) {
            ASSERT_TRUE(WriteAll(QDir(archive).filePath(p.Code + ".xml"), c.Xml));
        }
        if (!c.List.isEmpty()) {
            ASSERT_TRUE(WriteAll(QDir(archive).filePath(p.Code + ".prt"), c.List));
        }
        panels.push_back(m);
        boxes.Clear();
        xls.BeginExport();
        Export(i);
        xls.FinishExport();
        EXPECT_EQ(boxes.Texts().join('|').toStdString(), c.Boxes.join('|').toStdString());
        const CXlsWorkbook wb = Book();
        EXPECT_EQ(wb.GetAsString(0, 5 + i), QString::number(i + 1));
        EXPECT_EQ(wb.GetAsString(119, 5 + i), c.Local);
        EXPECT_EQ(wb.GetAsString(131, 5 + i), c.Conclusion);
        ++i;
    }
}

TEST_F(XlsBaseTest, StatisticsOverTheDiscAndFromTheLabels)
{
    PatientFiles();
    TXlsMeasurement m = Measurement();
    auto layer = [&](int l, std::function<float(int r, int c)> f) {
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                m.Data.LayerImages[l][r][c] = f(r, c);
    };
    // Layer 1: all 0.5 but one cell of the disc 0.9 (stored row 17, displayed row 18).
    layer(0, [](int r, int c) { return r == 17 && c == 18 ? 0.9f : 0.5f; });
    // Layer 2: every value above 1; layer 3: every value below 0.
    layer(1, [](int, int) { return 1.2f; });
    layer(2, [](int, int) { return -0.3f; });
    // Layer 4: two bins with equal counts; layer 5: values outside the disc do not count.
    layer(3, [](int, int c) { return c % 2 ? 0.6f : 0.2f; });
    layer(4, [](int r, int c) { return ElectrodeMask[size_t((r / 2) * 18 + c / 2)] != 0 ? 7.0f : 0.25f; });
    m.DiscrepancyLabels[0] = QStringLiteral("Dist. discr.=12.34%");
    m.DiscrepancyLabels[1] = Fmt(807, {5.0});
    m.DiscrepancyLabels[2] = QStringLiteral("no number");
    panels.push_back(m);
    Export();
    CXlsWorkbook wb = Book();
    struct Row {
        int Layer;
        const char *Mean, *Rmsd, *Min, *Max, *Extremum, *Discrepancy;
    } rows[] = {
        {0, "0.5", "0.01", "0.5", "0.9", "0.49", "12.34"},
        {1, "1.2", "0", "1", "1.2", "1", "5"},
        {2, "-0.3", "0", "-0.3", "0", "0", ""},
        {3, "0.4", "0.2", "0.2", "0.6", "0", "4.5"},
        {4, "0.25", "0", "0.25", "0.25", "0.24", "6"},
    };
    for (const Row &r : rows) {
        const int base = 77 + 6 * r.Layer;
        EXPECT_EQ(wb.GetAsString(base, 5), r.Mean) << "layer " << r.Layer;
        EXPECT_EQ(wb.GetAsString(base + 1, 5), r.Rmsd) << "layer " << r.Layer;
        EXPECT_EQ(wb.GetAsString(base + 2, 5), r.Min) << "layer " << r.Layer;
        EXPECT_EQ(wb.GetAsString(base + 3, 5), r.Max) << "layer " << r.Layer;
        EXPECT_EQ(wb.GetAsString(base + 4, 5), r.Extremum) << "layer " << r.Layer;
        EXPECT_EQ(wb.GetAsString(base + 5, 5), r.Discrepancy) << "layer " << r.Layer;
    }

    // The conductivity correction is added to every value before the statistics.
    ProgramSettings->ConductivityCorrection = 0.25;
    Person later;
    later.Measured = later.Measured.addSecs(60);
    TXlsMeasurement corrected = Measurement(later);
    panels = {corrected};
    Export();
    wb = Book();
    EXPECT_EQ(wb.GetAsString(77, 6), QStringLiteral("0.75"));
    ProgramSettings->ConductivityCorrection = 0;

    // A selection: the question, then the panel's labels (confirmed) or the disc (declined); the norm
    // comparison off leaves the discrepancy cells empty text.
    for (int answer : {1, 2}) {
        later.Measured = later.Measured.addSecs(60);
        TXlsMeasurement s = Measurement(later);
        s.Selection = {10, 20, 100, 90};
        s.NormComparisonOn = false;
        for (size_t k = 0; k < 7; ++k) {
            s.MeanLabels[k] = Fmt(802, {0.37});
            s.RmsdLabels[k] = Fmt(805, {0.05});
            s.MinLabels[k] = Fmt(803, {0.1});
            s.MaxLabels[k] = Fmt(806, {0.9});
            s.ExtremumLabels[k] = QStringLiteral("Extremum = ");
        }
        panels = {s};
        boxes.Clear();
        boxes.Answer({1, answer});
        Export();
        EXPECT_EQ(boxes.Texts(), (QStringList{Fmt(2712, {1}) + "\n" + T(2704), T(2707)}));
        wb = Book();
        const int row = answer == 1 ? 7 : 8;
        EXPECT_EQ(wb.GetAsString(77, row), answer == 1 ? "0.37" : "0.5");
        EXPECT_EQ(wb.GetAsString(78, row), answer == 1 ? "0.05" : "0");
        EXPECT_EQ(wb.GetAsString(79, row), answer == 1 ? "0.1" : "0.5");
        EXPECT_EQ(wb.GetAsString(80 + 6 * 6, row), answer == 1 ? "0.9" : "0.5");
        EXPECT_EQ(wb.GetAsString(81, row), answer == 1 ? "0" : "0.49");
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(wb.GetAsString(82 + 6 * k, row), QString());
            EXPECT_EQ(wb.GetCellType(82 + 6 * k, row), CXlsWorkbook::CellType::Text);
        }
    }
}

TEST_F(XlsBaseTest, GapRowsAreReusedWholeAndAFullSheetIsRefused)
{
    PatientFiles();
    // Rows 5-7 taken; row 6's number emptied by hand, its other cells still hold an earlier row.
    {
        CXlsWorkbook wb = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
        for (int r = 5; r <= 7; ++r) {
            wb.SetAsInteger(0, r, r - 4);
            for (int c : {1, 2, 3, 10, 40, 95, 100, 122, 130, 132})
                wb.SetAsString(c, r, QStringLiteral("stale %1").arg(r));
        }
        wb.SetAsString(0, 6, QString());
        QDir().mkpath(destination);
        ASSERT_TRUE(WriteAll(workbook, wb.ToBytes()));
    }
    TXlsMeasurement m = Measurement();
    m.NormComparisonOn = false;
    // No card, no protocol, the norm comparison off: the user goes on each time.
    QFile::remove(QDir(archive).filePath("123.crd"));
    QFile::remove(QDir(archive).filePath("123.prt"));
    FillLayers(m.Data, 0.5f);
    panels.push_back(m);
    Export();
    EXPECT_EQ(boxes.Texts().size(), 3);
    CXlsWorkbook wb = Book();
    EXPECT_EQ(wb.GetAsString(0, 6), QStringLiteral("2"));
    EXPECT_EQ(wb.GetAsString(1, 6), QStringLiteral("123.1"));
    for (int c : {10, 40, 100, 122, 130, 132})
        EXPECT_EQ(wb.GetAsString(c, 6), QString()) << "column " << c;
    EXPECT_EQ(wb.GetAsString(95, 6), QStringLiteral("0.5")); // the statistics of this measurement
    EXPECT_EQ(wb.GetAsString(10, 7), QStringLiteral("stale 7"));

    // Every row up to 65534 taken: row 65535 is the last one used; then the workbook is full.
    for (int r = 7; r <= 65534; ++r)
        wb.SetAsInteger(0, r, r - 4);
    ASSERT_TRUE(WriteAll(workbook, wb.ToBytes()));
    PatientFiles();
    Person p2;
    p2.Measured = p2.Measured.addDays(1);
    panels = {Measurement(p2)};
    boxes.Clear();
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    wb = Book();
    EXPECT_EQ(wb.GetAsString(0, 65535), QStringLiteral("65531"));
    EXPECT_EQ(wb.GetAsString(2, 65535), QStringLiteral("06.03.26"));
    const QByteArray full = Hash();
    p2.Measured = p2.Measured.addDays(1);
    panels = {Measurement(p2)};
    Export();
    EXPECT_EQ(boxes.Texts(), QStringList{Fmt(30120, {workbook})});
    EXPECT_EQ(Hash(), full);
}

TEST_F(XlsBaseTest, FailuresKeepTheWorkbookAndSayWhy)
{
    PatientFiles();
    panels.push_back(Measurement());
    Export();
    const QByteArray before = ReadAll(workbook);
    Person p2;
    p2.Measured = p2.Measured.addDays(1);
    panels = {Measurement(p2)};

    // A save that fails (a size limit): the old bytes stay, message 157 with the system's reason.
    {
        const FileSizeLimit limit(rlim_t(before.size() / 2));
        Export();
    }
    EXPECT_EQ(boxes.Texts(), QStringList{Fmt(157, {workbook}) + '\n' + SystemErrorReason(EFBIG)});
    EXPECT_EQ(ReadAll(workbook), before);
    EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{"Cyst.xls"});

    // A damaged workbook is never overwritten: message 156 with its path and the reason.
    struct Case {
        const char *What;
        QByteArray Bytes;
    } cases[] = {
        {"truncated", before.left(before.size() / 2)},
        {"not a workbook", QByteArray("just text\r\n")},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteAll(workbook, c.Bytes));
        boxes.Clear();
        Export();
        ASSERT_EQ(boxes.Texts().size(), 1) << c.What;
        EXPECT_TRUE(boxes.Texts()[0].startsWith(Fmt(156, {workbook}) + "\n")) << boxes.Texts()[0].toStdString();
        EXPECT_EQ(ReadAll(workbook), c.Bytes) << c.What;
    }
    // An empty file holds nothing: it is a creation that did not finish, made whole and written.
    ASSERT_TRUE(WriteAll(workbook, QByteArray()));
    boxes.Clear();
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_EQ(Book().GetAsString(1, XlsFirstDataRow), "123.1");

    // A folder that cannot be made (its parent is missing): 1507 with the system's reason; a FIFO in the
    // workbook's place: 156.
    boxes.Clear();
    ExportToXlsBase(xls, QDir(dirs.path()).filePath("missing/Deep"), 0);
    EXPECT_EQ(boxes.Texts(), QStringList{Fmt(1507, {QDir(dirs.path()).filePath("missing/Deep")}) + '\n' +
                                         SystemErrorReason(ENOENT)});
    QFile::remove(workbook);
    ASSERT_EQ(mkfifo(QFile::encodeName(workbook).constData(), 0600), 0);
    boxes.Clear();
    Export();
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_TRUE(boxes.Texts()[0].startsWith(Fmt(156, {workbook})));
}

// A failure that every band of an export meets (a damaged workbook, a folder that cannot be made, a save the
// medium refuses) is one box, however many bands; the next export tells it again, once.
TEST_F(XlsBaseTest, AFailureEveryBandMeetsIsOneBoxPerExport)
{
    PatientFiles();
    panels.push_back(Measurement());
    Export();
    const QByteArray sound = ReadAll(workbook);
    for (int i = 1; i <= 2; ++i) {
        Person p;
        p.Measured = p.Measured.addDays(i);
        panels.push_back(Measurement(p));
    }
    const QString missing = QDir(dirs.path()).filePath("missing/Deep");
    const struct {
        const char *What;
        std::function<void()> Before;
        QString Destination;
        QString Box; // the start of the one box
    } cases[] = {
        {"a damaged workbook", [&] { ASSERT_TRUE(WriteAll(workbook, "just text\r\n")); }, destination,
         Fmt(156, {workbook}) + "\n"},
        {"a folder that cannot be made", [] {}, missing, Fmt(1507, {missing}) + '\n' + SystemErrorReason(ENOENT)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        c.Before();
        for (int round = 0; round < 2; ++round) {
            boxes.Clear();
            xls.BeginExport();
            for (int band = 1; band <= 2; ++band)
                ExportToXlsBase(xls, c.Destination, band);
            xls.FinishExport();
            ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join("\n---\n").toStdString();
            EXPECT_TRUE(boxes.Texts()[0].startsWith(c.Box)) << boxes.Texts()[0].toStdString();
        }
    }
    // A save the medium refuses (a size limit): each band's save fails alike.
    ASSERT_TRUE(WriteAll(workbook, sound));
    boxes.Clear();
    {
        const FileSizeLimit limit(rlim_t(sound.size() / 2));
        xls.BeginExport();
        Export(1);
        Export(2);
        xls.FinishExport();
    }
    const QString refused = Fmt(157, {workbook}) + '\n' + SystemErrorReason(EFBIG);
    EXPECT_EQ(boxes.Texts(), QStringList{refused}) << "the second band met the same refusal";
}

// Another program holds the workbook's lock (its export on a slow disk, a stuck program): the export waits
// as long as a save waits, with the wait told (the wait cursor), writes nothing and says so in the words of
// COPYING, which runs it; once the lock is free it writes its row.
TEST_F(XlsBaseTest, AWorkbookAnotherProgramHoldsIsWaitedForOnlyAsLongAsASave)
{
    const TSaveLockWait bound(std::chrono::milliseconds(200));
    PatientFiles();
    panels.push_back(Measurement());
    Export();
    const QByteArray before = ReadAll(workbook);
    Person p2;
    p2.Measured = p2.Measured.addDays(1);
    panels = {Measurement(p2)};
    std::vector<bool> told;
    const TLockWaitNotice previous = SetLockWaitNotice([&](bool waiting) { told.push_back(waiting); });
    // Another program of this machine, or a file server for its network client.
    for (const THeldLock kind : {THeldLock::OpenFile, THeldLock::Record}) {
        SCOPED_TRACE(HeldLockName(kind));
        TLockHolder other(QFile::encodeName(workbook), kind);
        ASSERT_TRUE(other.Holding());
        boxes.Clear();
        Export();
        EXPECT_EQ(boxes.Texts(), QStringList{Fmt(30430, {workbook})});
        EXPECT_TRUE(boxes.Texts().value(0).contains(QLatin1String("Try COPYING again"))) << "the command that runs it";
        EXPECT_EQ(ReadAll(workbook), before);
        EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{"Cyst.xls"});
    }
    SetLockWaitNotice(previous);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
    boxes.Clear();
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_EQ(Book().GetAsString(1, XlsFirstDataRow + 1), "123.1");
}

TEST_F(XlsBaseTest, WorkbookPathOfTheDestination)
{
    EXPECT_EQ(XlsBaseWorkbookPath("/data/Base/Cyst"), "/data/Base/Cyst/Cyst.xls");
    EXPECT_EQ(XlsBaseWorkbookPath("/data/Base/Cyst/"), "/data/Base/Cyst/Cyst.xls");
    EXPECT_EQ(XlsBaseWorkbookPath("/data/Base/Cyst//"), "/data/Base/Cyst/Cyst.xls");
    EXPECT_EQ(XlsBaseWorkbookPath(Cn("/data/乳腺")), Cn("/data/乳腺/乳腺.xls"));
    // Through the export: a trailing '/' names the folder's own workbook, never a hidden ".xls".
    PatientFiles();
    panels.push_back(Measurement());
    ExportToXlsBase(xls, destination + "/", 0);
    EXPECT_TRUE(QFileInfo(workbook).isFile());
    EXPECT_FALSE(QFileInfo::exists(destination + "/.xls"));
}

namespace {
// The seam's stand-ins: a file system without hard links (FAT), another program that creates the
// workbook just before ours is published, and a creation stopped at a step to be killed there.
int NoLink(const char *, const char *)
{
    errno = EPERM;
    return -1;
}
int NoPermissionBits(int, mode_t)
{
    errno = ENOSYS;
    return -1;
}
int NoRenameNoReplace(const char *, const char *)
{
    errno = EINVAL; // NFS, FUSE file systems
    return -1;
}
// The way the file system gives a new file its name: a rename that replaces nothing (ext4, tmpfs, the
// kernel's FAT), a hard link (NFS), or a claim of the name renamed over (FAT through FUSE).
enum class TNaming { RenameNoReplace, Link, Claim };
QByteArray ForeignBytes;
TNaming ForeignNaming = TNaming::RenameNoReplace;
void ForeignCreates(const char *to)
{
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        (void)!::write(fd, ForeignBytes.constData(), size_t(ForeignBytes.size()));
        ::close(fd);
    }
}
int ForeignFirstRename(const char *from, const char *to)
{
    ForeignCreates(to);
    if (ForeignNaming != TNaming::RenameNoReplace)
        return NoRenameNoReplace(from, to);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int ForeignFirstLink(const char *from, const char *to)
{
    ForeignCreates(to);
    return ForeignNaming == TNaming::Link ? ::link(from, to) : NoLink(from, to);
}
int StopPipe = -1;
void StopHere()
{
    (void)!::write(StopPipe, "s", 1);
    for (;;)
        ::pause();
}
ssize_t StopAtWrite(int fd, const void *data, size_t size)
{
    const ssize_t n = ::write(fd, data, size / 2);
    StopHere();
    return n;
}
int StopAtWorkbookRename(const char *from, const char *to)
{
    if (QByteArray(to).endsWith(".xls"))
        StopHere();
    return ::rename(from, to);
}

} // namespace

// On FAT there are no hard links and no permission bits (and through FUSE no rename that replaces nothing):
// the workbook is created over a claim of its name and appended all the same, and nothing is left beside it.
TEST_F(XlsBaseTest, CreationAndAppendsWithoutHardLinksOrPermissionBits)
{
    PatientFiles();
    TFileCallHooks fat;
    fat.Link = NoLink;
    fat.RenameNoReplace = NoRenameNoReplace; // FAT through FUSE
    fat.Fchmod = NoPermissionBits;
    const TInstalledFileCallHooks seam(fat);
    for (int i = 0; i < 3; ++i) {
        Person p;
        p.Measured = p.Measured.addDays(i);
        panels = {Measurement(p)};
        Export();
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    const CXlsWorkbook wb = Book();
    for (int r = XlsFirstDataRow; r < XlsFirstDataRow + 3; ++r)
        EXPECT_EQ(wb.GetAsString(1, r), "123.1") << r;
    EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{"Cyst.xls"});
}

// Another program creates the workbook while ours is being made: with hard links or without, its
// workbook stays and our row goes below its own.
TEST_F(XlsBaseTest, AWorkbookCreatedMeanwhileIsNeverReplaced)
{
    PatientFiles();
    Person other;
    other.Code = QStringLiteral("77");
    panels = {Measurement(other)};
    PatientFiles("77");
    Export();
    ForeignBytes = ReadAll(workbook);
    ASSERT_EQ(CXlsWorkbook::FromBytes(ForeignBytes).GetAsString(1, XlsFirstDataRow), "77");
    const struct {
        const char *What;
        TNaming Naming;
    } ways[] = {{"renamed without replacing", TNaming::RenameNoReplace},
                {"with hard links", TNaming::Link},
                {"without hard links", TNaming::Claim}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.What);
        ASSERT_TRUE(QFile::remove(workbook));
        ForeignNaming = way.Naming;
        TFileCallHooks race;
        race.RenameNoReplace = ForeignFirstRename;
        race.Link = ForeignFirstLink;
        {
            const TInstalledFileCallHooks seam(race);
            panels = {Measurement()};
            Export();
        }
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
        const CXlsWorkbook wb = Book();
        EXPECT_EQ(wb.GetAsString(1, XlsFirstDataRow), "77");
        EXPECT_EQ(wb.GetAsString(1, XlsFirstDataRow + 1), "123.1");
        EXPECT_EQ(wb.GetAsString(0, XlsFirstDataRow + 1), "2") << "numbered below the other's row";
        EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{"Cyst.xls"});
    }
}

// A creation killed half-way (a real SIGKILL of a child process): while writing the template, or on FAT
// after the name was claimed and before the whole workbook was renamed over it. The next export
// succeeds and the workbook is whole.
TEST_F(XlsBaseTest, AKilledCreationThenAnExportGivesAWholeWorkbook)
{
    PatientFiles();
    struct Case {
        const char *Where;
        TFileCallHooks Hooks;
    };
    TFileCallHooks atWrite, atRename;
    atWrite.Write = StopAtWrite;
    atRename.Link = NoLink;
    atRename.RenameNoReplace = NoRenameNoReplace;
    atRename.Rename = StopAtWorkbookRename;
    for (const Case &c : {Case{"writing", atWrite}, Case{"renaming on FAT", atRename}}) {
        SCOPED_TRACE(c.Where);
        QDir(destination).removeRecursively();
        int stopped[2];
        ASSERT_EQ(::pipe(stopped), 0);
        panels = {Measurement()};
        const pid_t child = ::fork();
        if (child == 0) {
            StopPipe = stopped[1];
            SetFileCallHooks(c.Hooks);
            Export();
            ::_exit(1);
        }
        ::close(stopped[1]);
        char s = 0;
        const bool reached = ::read(stopped[0], &s, 1) == 1;
        ::close(stopped[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(reached);
        if (QFileInfo::exists(workbook)) {
            EXPECT_EQ(QFileInfo(workbook).size(), 0) << "never a torn workbook";
        }
        boxes.Clear();
        Export();
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
        const CXlsWorkbook wb = Book();
        EXPECT_EQ(wb.GetAsString(1, XlsFirstDataRow), "123.1");
        EXPECT_TRUE(wb.GetAsString(1, XlsFirstDataRow + 1).isEmpty());
    }
}

// An export into a folder that has no workbook yet, failing at each step of the new workbook's save: one
// band alone, and two bands in one export. Nothing is left where there was nothing: no workbook (not even
// the empty template), no temporary, and the folder the export made goes again; one box tells the failure,
// however many bands met it.
TEST_F(XlsBaseTest, AFailedExportIntoANewFolderLeavesNothing)
{
    PatientFiles();
    Person p2;
    p2.Measured = p2.Measured.addDays(1);
    panels = {Measurement(), Measurement(p2)};
    const QString failed157 = Fmt(157, {workbook});
    const struct {
        const char *What;
        TFileCallHooks Hooks;
        QString Alone;       // the box of one band alone
        QStringList InExport; // the boxes of the export of both
    } cases[] = {
        {"its write fails", {.Write = WriteRefusedWithEio}, failed157 + '\n' + SystemErrorReason(EIO),
         {failed157 + '\n' + SystemErrorReason(EIO)}},
        {"its flush fails", {.Fsync = FlushFailsWithEio}, failed157 + '\n' + SystemErrorReason(EIO),
         {failed157 + '\n' + SystemErrorReason(EIO)}},
        {"the medium is full", {.Write = WriteRefusedForSpace}, failed157, {}},
        {"its rename fails", kFailingSaves[1].Hooks,
         failed157 + '\n' + SystemErrorReason(EIO), {failed157 + '\n' + SystemErrorReason(EIO)}},
        {"on FAT, its rename over the claim of its name fails",
         {.Link = NoLink, .Rename = RenameFailsWithEio, .RenameNoReplace = NoRenameNoReplace},
         failed157 + '\n' + SystemErrorReason(EIO), {failed157 + '\n' + SystemErrorReason(EIO)}},
    };
    const QString base = QFileInfo(destination).path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        for (const bool inExport : {false, true}) {
            SCOPED_TRACE(inExport ? "two bands in one export" : "one band alone");
            ASSERT_TRUE(QDir(base).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
            boxes.Clear();
            {
                const TInstalledFileCallHooks failing(c.Hooks);
                if (inExport) {
                    xls.BeginExport();
                    Export(0);
                    Export(1);
                    xls.FinishExport();
                } else {
                    Export(0);
                }
            }
            if (!inExport) {
                EXPECT_EQ(boxes.Texts(), QStringList{c.Alone});
            } else if (c.InExport.isEmpty()) {
                // The full destination: one message with the counts, nothing written.
                ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('\n').toStdString();
                EXPECT_TRUE(boxes.Texts()[0].startsWith(
                    FormatNumberedText(LoadText(30661), {workbook, 0, 2, QStringLiteral("X")}).section("X", 0, 0)))
                    << boxes.Texts()[0].toStdString();
            } else {
                EXPECT_EQ(boxes.Texts(), c.InExport);
            }
            EXPECT_FALSE(QFileInfo::exists(workbook)) << "a workbook where there was none";
            EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList())
                << "the folder made for the workbook, or a temporary, stays";
        }
    }
    // On a sound medium the same export makes the folder and its workbook with both rows.
    boxes.Clear();
    xls.BeginExport();
    Export(0);
    Export(1);
    xls.FinishExport();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_EQ(Book().GetAsString(1, XlsFirstDataRow + 1), "123.1");
    EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{"Cyst.xls"});
}

// The destination is the user's own folder (a home folder, a stick's root): aged hidden files of the user
// stay through an export; only abandoned temporaries of this folder's workbook go, and one whose writer
// still holds it stays.
TEST_F(XlsBaseTest, AnExportRemovesOnlyTheWorkbooksOwnLeftovers)
{
    PatientFiles();
    ASSERT_TRUE(QDir().mkpath(destination));
    const long long old = kStaleFileAgeSeconds + 60;
    auto age = [old](const QString &path) {
        const time_t when = ::time(nullptr) - time_t(old);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    // A person's files, and temporaries of other folders' files (another workbook, a measurement).
    // The person's ".Cyst.xls.backup" and ".Cyst.xls.a1B2c3" name this folder's workbook without our mark.
    const QStringList users = {".notes.backup",        ".bashrc.backup",   ".project.config", ".notes.old123",
                               ".Workbook.xls.backup", ".Base.xls.Ab12Cd", ".100.tdb.a1B2c3", ".Cyst.xls.bak",
                               ".Cyst.xls.backup",     ".Cyst.xls.a1B2c3"};
    for (const QString &name : users) {
        ASSERT_TRUE(WriteAll(QDir(destination).filePath(name), "the user's"));
        age(QDir(destination).filePath(name));
    }
    // Temporaries as a killed save or creation of the workbook leaves them; the last one's writer lives on.
    QStringList ours;
    int held = -1;
    for (int i = 0; i < 3; ++i) {
        QByteArray temp = SaveTempPattern(QFile::encodeName(workbook));
        const int fd = CreateLockedFile(temp);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "half", 4), 4);
        age(QFile::decodeName(temp));
        ours << QFileInfo(QFile::decodeName(temp)).fileName();
        if (i < 2)
            ::close(fd);
        else
            held = fd;
    }
    panels = {Measurement()};
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_EQ(Book().GetAsString(1, XlsFirstDataRow), "123.1");
    QStringList expected = users;
    expected << ours.last();
    expected.sort();
    QStringList left = QDir(destination).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("Cyst.xls"));
    left.sort();
    EXPECT_EQ(left, expected);
    ::close(held);
}

namespace {
// A save of the program killed while it writes its temporary file: a child process writes half of the
// bytes and ends there.
ssize_t WriteHalfAndExit(int fd, const void *data, size_t size)
{
    (void)!::write(fd, data, size / 2);
    ::_exit(0);
}

void KillSaveHalfWay(const QString &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        TFileCallHooks hooks;
        hooks.Write = WriteHalfAndExit;
        SetFileCallHooks(hooks);
        ReplaceFileBytes(QFile::encodeName(path), QByteArray(4096, 'x'));
        ::_exit(1);
    }
    ::waitpid(child, nullptr, 0);
}

// A film whose recording the program never finished (the child process ends while the film is open).
void KillFilmHalfWay(const QString &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        CAviFile film(path, 10, 8, 8, 32);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

void Age(const QString &path) { ASSERT_TRUE(SetFileAge(path, kStaleFileAgeSeconds + 60)) << path.toStdString(); }
} // namespace

// A person's hidden backups of files the program writes (a protocol, a 3D-view list, a measurement, the
// exported workbook) lie in a patients base that is also the export's destination, beside aged
// temporaries the program's own saves and film left when they were killed. A whole-base copy takes the
// person's files and none of ours; an export into the folder and a scan of it remove ours only.
TEST_F(XlsBaseTest, APersonsBackupsStayThroughExportAndScanAndGoWithTheBaseCopy)
{
    PatientFiles();
    destination = QDir(dirs.path()).filePath(QStringLiteral("dest"));
    workbook = destination + QStringLiteral("/dest.xls");
    ASSERT_TRUE(QDir().mkpath(destination + QStringLiteral("/3DView")));
    const QStringList persons = {".dest.xls.backup", ".photos.att.backup", ".report.xml.backup",
                                 ".tax2025.tdb.backup"};
    for (const QString &name : persons) {
        ASSERT_TRUE(WriteAll(QDir(destination).filePath(name), "a person's own"));
        Age(QDir(destination).filePath(name));
    }
    const QStringList targets = {"dest.xls", "photos.att", "report.xml", "tax2025.tdb", "3DView/1000.jpg"};
    for (const QString &target : targets)
        KillSaveHalfWay(QDir(destination).filePath(target));
    KillFilmHalfWay(QDir(destination).filePath(QStringLiteral("3DView/1000.avi")));
    QStringList ours;
    for (const QString &name : FilesBelow(destination)) {
        if (persons.contains(name))
            continue;
        Age(QDir(destination).filePath(name));
        ours << name;
        // Each one our mark tells for ours, naming the file its writer was saving.
        const QFileInfo temp(name);
        const QString target =
            QDir::cleanPath(temp.path() + '/' + FileNameFromBytes(SaveTempTarget(QFile::encodeName(temp.fileName()))));
        EXPECT_TRUE(targets.contains(target) || target == QStringLiteral("3DView/1000.avi")) << name.toStdString();
    }
    ASSERT_EQ(ours.size(), targets.size() + 1) << ours.join(' ').toStdString();

    // The whole-base copy: the person's files, none of the program's temporaries.
    const QString copy = QDir(dirs.path()).filePath(QStringLiteral("copy"));
    const TTreeCopyResult copied = CopyPatientsBase(destination, copy);
    EXPECT_TRUE(copied.Failed.isEmpty());
    EXPECT_EQ(FilesBelow(copy), persons);
    for (const QString &name : persons)
        EXPECT_EQ(ReadAll(QDir(copy).filePath(name)), "a person's own") << name.toStdString();

    // The export removes its workbook's own leftovers only.
    panels = {Measurement()};
    Export();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_EQ(Book().GetAsString(1, XlsFirstDataRow), "123.1");
    QStringList expected = persons;
    for (const QString &name : ours)
        if (!name.startsWith(QStringLiteral(".dest.xls.")))
            expected << name;
    expected << QStringLiteral("dest.xls");
    expected.sort();
    EXPECT_EQ(FilesBelow(destination), expected);

    // The scan of the base removes the rest of ours, in the base and in its 3D-view folder.
    TPatientsList list;
    list.ScanFolder(destination, 0);
    expected = persons;
    expected << QStringLiteral("dest.xls");
    expected.sort();
    EXPECT_EQ(FilesBelow(destination), expected);
    for (const QString &name : persons)
        EXPECT_EQ(ReadAll(QDir(destination).filePath(name)), "a person's own") << name.toStdString();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// A row's save into the workbook (named like its folder, up to the longest name a folder takes) killed at each
// step: the workbook before the row or with it, whole; the next export into the folder removes the temporary
// once it is abandoned.
TEST(XlsBaseKilledSave, AKillAtEachStepOfARowsSaveLeavesTheWorkbookBeforeOrWithTheRowWhole)
{
    QTemporaryDir archive;
    ASSERT_TRUE(archive.isValid());
    ScriptedMessages boxes; // the questions of missing cards and protocols answered yes
    const auto exportBand = [&](const QString &folder, const QByteArray &name, int band) {
        CXLSBaseFile xls;
        TakeBandsFrom(xls, archive.path());
        ExportToXlsBase(xls, QDir(folder).filePath(QString::fromLatin1(name)), band);
    };
    TKilledSave kind;
    // The workbook's folder: the workbook's name has 9, 237 and 255 bytes.
    kind.Names = {"Book", NameOfBytes(233, ""), NameOfBytes(251, "")};
    kind.Prepare = [&](const QString &folder, const QByteArray &name) {
        exportBand(folder, name, 0);
        return XlsBaseWorkbookPath(QDir(folder).filePath(QString::fromLatin1(name)));
    };
    kind.Save = [&](const QString &folder, const QByteArray &name) { exportBand(folder, name, 1); };
    kind.Next = [&](const QString &folder, const QByteArray &name) { exportBand(folder, name, 2); };
    kind.AgeLeftovers = true;
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
}

// An export of two bands into a folder without a workbook killed at each step of the new workbook's save (its
// temporary written, flushed, named, the folder flushed): no workbook, or the workbook with both rows whole;
// never the empty template. The next export removes the temporary once it is abandoned.
TEST(XlsBaseKilledSave, AKillAtEachStepOfANewWorkbooksSaveLeavesNoneOrTheWholeWorkbook)
{
    QTemporaryDir archive;
    ASSERT_TRUE(archive.isValid());
    ScriptedMessages boxes; // the questions of missing cards and protocols answered yes
    const auto exportBands = [&](const QString &folder, const QByteArray &name, std::initializer_list<int> bands) {
        CXLSBaseFile xls;
        TakeBandsFrom(xls, archive.path());
        xls.BeginExport();
        for (const int band : bands)
            ExportToXlsBase(xls, QDir(folder).filePath(QString::fromLatin1(name)), band);
        xls.FinishExport();
    };
    TKilledSave kind;
    kind.Names = {"Book", NameOfBytes(233, ""), NameOfBytes(251, "")};
    kind.Prepare = [&](const QString &folder, const QByteArray &name) {
        return XlsBaseWorkbookPath(QDir(folder).filePath(QString::fromLatin1(name)));
    };
    kind.Save = [&](const QString &folder, const QByteArray &name) { exportBands(folder, name, {0, 1}); };
    kind.Next = [&](const QString &folder, const QByteArray &name) { exportBands(folder, name, {2}); };
    kind.AgeLeftovers = true;
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
}
