// The XLS base export of several bands onto a destination that becomes full: the export stops writing at the
// first write the disk refuses, asks nothing more, and tells in one message how many measurements went into
// the workbook and how many did not, as the copies do; the workbook keeps what was written before. A
// destination that refuses writing altogether (a read-only medium) stops the export alike after its box.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "export/Base.h"
#include "platform/xls.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/fulldisk.h"
#include "tests/common/scriptedmessages.h"
#include "tests/export/xlsband.h"
#include "tests/platform/testfiles.h"
#include "platform/filecopy.h"

#include <cerrno>
#include <sys/mount.h>

using TakeBands = std::function<std::optional<TXlsMeasurement>(int index)>;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kBands = 5;

// The message of a full destination with these counts, whatever space it names (in KB or MB).
QRegularExpression FullMessage(const QString &workbook, int written, int notWritten)
{
    const QString text = FormatNumberedText(LoadText(30661), {workbook, written, notWritten, QStringLiteral("SPACE")});
    QString pattern = QRegularExpression::escape(text);
    pattern.replace(QStringLiteral("SPACE"), QStringLiteral("[1-9]\\d* (KB|MB)"));
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'));
}

// The codes of the workbook's rows, in order.
QStringList RowCodes(const QString &workbook)
{
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes(ReadAll(workbook));
    QStringList codes;
    for (int r = XlsFirstDataRow; !wb.GetAsString(0, r).isEmpty(); ++r)
        codes << wb.GetAsString(1, r);
    return codes;
}

// An export onto the folder "Book" of a small disk of its own, its bands measurements of an archive of its own;
// the questions of missing cards and protocols answered yes.
struct TExportOntoSmallDisk {
    TFullDisk disk;
    QTemporaryDir archive;
    const QString destination = disk.Path + "/Book", workbook = destination + "/Book.xls";
    CXLSBaseFile xls;
    ScriptedMessages boxes;
    TExportOntoSmallDisk() { TakeBandsFrom(xls, archive.path()); }
};

} // namespace

TEST(XlsBaseFullDestination, StopsAtOnceAndTellsTheCountsOnce)
{
    if (!TFullDisk().Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const struct {
        const char *What;
        int FullBefore; // the band before which the disk is filled
    } cases[] = {{"full before the workbook is made", 0}, {"full after the first row", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TExportOntoSmallDisk onto;
        auto &[disk, archive, destination, workbook, xls, boxes] = onto;
        ASSERT_TRUE(disk.Mounted);
        xls.BeginExport();
        for (int i = 0; i < kBands; ++i) {
            if (i == c.FullBefore) {
                ASSERT_TRUE(disk.Fill());
            }
            const qsizetype asked = boxes.Texts().size();
            ExportToXlsBase(xls, destination, i);
            if (i > c.FullBefore) {
                EXPECT_EQ(boxes.Texts().size(), asked) << "nothing is asked or shown once the destination is full";
            }
        }
        EXPECT_TRUE(xls.DestinationFull());
        boxes.Clear();
        xls.FinishExport();
        ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('\n').toStdString();
        EXPECT_TRUE(FullMessage(workbook, c.FullBefore, kBands - c.FullBefore).match(boxes.Texts()[0]).hasMatch())
            << boxes.Texts()[0].toStdString();
        // What was written stays, and nothing half-written is left beside it.
        if (c.FullBefore > 0) {
            EXPECT_EQ(RowCodes(workbook), QStringList{QStringLiteral("c0")});
            EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Book.xls")});
        }

        // The export is over: with room again the next export writes, and says nothing.
        ASSERT_TRUE(disk.Free());
        boxes.Clear();
        xls.BeginExport();
        ExportToXlsBase(xls, destination, kBands - 1);
        xls.FinishExport();
        EXPECT_FALSE(xls.Exporting());
        EXPECT_EQ(RowCodes(workbook).last(), QStringLiteral("c%1").arg(kBands - 1));
        for (const QString &text : boxes.Texts())
            EXPECT_FALSE(text.contains(QStringLiteral("full"))) << text.toStdString();
    }
}

// An export onto a medium that refuses writing (mounted read-only), however it meets the refusal (making
// the workbook after the questions, locking the workbook there, making the folder): one box tells it, and
// nothing more is asked or shown for the measurements left, though each would have its own questions (a
// missing card and protocol, the norm comparison off). The next export, once the medium takes writing
// again, writes.
TEST(XlsBaseFullDestination, AnExportThatCannotWriteStopsAsking)
{
    if (!TFullDisk().Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const struct {
        const char *What;
        bool FolderThere, WorkbookThere;
        const char *Failed; // the file or folder the box names, in the medium
        int Text;
    } cases[] = {{"no workbook yet", true, false, "Book/Book.xls", 157},
                 {"the workbook there", true, true, "Book/Book.xls", 157},
                 {"no folder yet", false, false, "Book", 1507}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TExportOntoSmallDisk onto;
        auto &[disk, archive, destination, workbook, xls, boxes] = onto;
        ASSERT_TRUE(disk.Mounted);
        const TakeBands bands = xls.PanelSource;
        xls.PanelSource = [bands](int i) {
            std::optional<TXlsMeasurement> m = bands(i);
            m->NormComparisonOn = false; // a question of its own for each measurement
            return m;
        };
        if (c.WorkbookThere) {
            ExportToXlsBase(xls, destination, kBands);
        } else if (c.FolderThere) {
            ASSERT_TRUE(QDir().mkpath(destination));
        }
        const QByteArray at = QFile::encodeName(disk.Path);
        ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        const QString refused = FormatNumberedText(LoadText(c.Text), {QDir(disk.Path).filePath(c.Failed)}) +
                                QLatin1Char('\n') + SystemErrorReason(EROFS);
        boxes.Clear();
        xls.BeginExport();
        for (int i = 0; i < kBands; ++i)
            ExportToXlsBase(xls, destination, i);
        xls.FinishExport();
        const QStringList shown = boxes.Texts();
        ASSERT_EQ(shown.filter(refused).size(), 1) << shown.join("\n---\n").toStdString();
        EXPECT_EQ(shown.last(), refused) << "nothing asked or shown after the refusal:\n"
                                         << shown.join("\n---\n").toStdString();
        EXPECT_LE(shown.size(), 4) << "the first measurement's questions and the refusal at most";

        ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
        boxes.Clear();
        xls.BeginExport();
        ExportToXlsBase(xls, destination, 1);
        xls.FinishExport();
        EXPECT_EQ(boxes.Texts().filter(QStringLiteral("Book")), QStringList());
        EXPECT_EQ(RowCodes(workbook).last(), QStringLiteral("c1"));
    }
}

// One band alone (no export begun) onto a full destination says so in its own message, as every failed
// save does.
TEST(XlsBaseFullDestination, OneBandAloneShowsItsFailure)
{
    TExportOntoSmallDisk onto;
    auto &[disk, archive, destination, workbook, xls, boxes] = onto;
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ExportToXlsBase(xls, destination, 0);
    ASSERT_TRUE(disk.Fill());
    boxes.Clear();
    ExportToXlsBase(xls, destination, 1);
    // After the questions of the missing card and protocol, the one failure.
    ASSERT_FALSE(boxes.Texts().isEmpty());
    EXPECT_EQ(boxes.Texts().last(), FormatNumberedText(LoadText(157), {workbook}));
    EXPECT_EQ(boxes.Texts().filter(QStringLiteral("Book.xls")).size(), 1);
    EXPECT_EQ(RowCodes(workbook), QStringList{QStringLiteral("c0")});
}

// The space a full destination asks for is what the export really writes there: given exactly that much,
// the same export goes through. Counted with the measurements' rows in the workbook: a workbook still to be
// made needs its own room only (its rows go into it in one file), one that is there the room of the
// workbook with the row written beside it.
TEST(XlsBaseFullDestination, GivenTheSpaceAskedForTheExportGoesThrough)
{
    if (!TFullDisk().Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const struct {
        const char *What;
        bool WorkbookThere; // a workbook with one row is there before the disk is filled
        QList<int> Bands;   // the bands exported
    } cases[] = {{"the workbook still to be made", false, {1}},
                 {"two measurements into the workbook still to be made", false, {1, 2}},
                 {"a workbook with a row there", true, {1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TExportOntoSmallDisk onto;
        auto &[disk, archive, destination, workbook, xls, boxes] = onto;
        ASSERT_TRUE(disk.Mounted);
        if (c.WorkbookThere)
            ExportToXlsBase(xls, destination, 0);
        ASSERT_TRUE(disk.Fill());
        auto exportBands = [&] {
            boxes.Clear();
            xls.BeginExport();
            for (const int band : c.Bands)
                ExportToXlsBase(xls, destination, band);
            xls.FinishExport();
            return boxes.Texts().filter(QStringLiteral("is full")).join('\n');
        };
        const QString full = exportBands();
        static const QRegularExpression asked(QStringLiteral(" (\\d+) KB more free space is needed"));
        const QRegularExpressionMatch m = asked.match(full);
        ASSERT_TRUE(m.hasMatch()) << full.toStdString();
        const qint64 room = m.captured(1).toLongLong() * 1024;
        ASSERT_TRUE(disk.Free());
        ASSERT_TRUE(disk.Fill(room));
        EXPECT_EQ(exportBands(), QString()) << "given " << room << " bytes";
        EXPECT_EQ(RowCodes(workbook).last(), QStringLiteral("c%1").arg(c.Bands.last()));
        EXPECT_EQ(RowCodes(workbook).size(), c.Bands.size() + (c.WorkbookThere ? 1 : 0));
    }
}

// A medium with room for the finished workbook (its whole blocks) and no more takes an export of two
// measurements into a folder without a workbook: nothing but the finished workbook is written there, and
// nothing is asked for besides.
TEST(XlsBaseFullDestination, AMediumThatHoldsTheFinishedWorkbookTakesIt)
{
    if (!TFullDisk().Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The finished workbook, as an export onto a roomy disk writes it.
    QByteArray finished;
    {
        QTemporaryDir roomy, from;
        ASSERT_TRUE(roomy.isValid() && from.isValid());
        ScriptedMessages boxes;
        CXLSBaseFile xls;
        TakeBandsFrom(xls, from.path());
        xls.BeginExport();
        ExportToXlsBase(xls, roomy.path() + "/Book", 0);
        ExportToXlsBase(xls, roomy.path() + "/Book", 1);
        xls.FinishExport();
        finished = ReadAll(roomy.path() + "/Book/Book.xls");
        ASSERT_EQ(RowCodes(roomy.path() + "/Book/Book.xls"), (QStringList{"c0", "c1"}));
    }
    TExportOntoSmallDisk onto;
    auto &[disk, archive, destination, workbook, xls, boxes] = onto;
    ASSERT_TRUE(disk.Mounted);
    constexpr qint64 kBlock = 4096; // tmpfs gives files whole pages
    const qint64 room = (finished.size() + kBlock - 1) / kBlock * kBlock;
    ASSERT_TRUE(disk.Fill(room));
    boxes.Clear();
    xls.BeginExport();
    ExportToXlsBase(xls, destination, 0);
    ExportToXlsBase(xls, destination, 1);
    xls.FinishExport();
    EXPECT_EQ(boxes.Texts().filter(QStringLiteral("is full")), QStringList()) << "given " << room << " bytes";
    EXPECT_EQ(RowCodes(workbook), (QStringList{"c0", "c1"}));
    EXPECT_EQ(ReadAll(workbook).size(), finished.size());
    EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Book.xls")});
}
