// The computerized result file: grading against the layer's thresholds, the file's bytes and its name.
#include "tests/platform/testfiles.h"

#include "capture/computerizedresult.h"
#include "measurement/patientslist.h"
#include "tests/common/killedsave.h"
#include "measurement/layertables.h"
#include "settings/oserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
QString Fixture(const char *name)
{
    return QStringLiteral(ZIRA_CAPTURE_TEST_DIR "/data/") + QLatin1String(name);
}

IZMER_DATA EmptyRecord(uint8_t side = 1, uint32_t stamp = 1765700000)
{
    IZMER_DATA d;
    d.Clear();
    d.Header.Side = side;
    d.Header.MeasurementStamp = stamp;
    d.Header.DataPresent = 1;
    return d;
}

// Every stored cell of every layer set to v.
void Fill(IZMER_DATA &d, float v)
{
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                d.LayerImages[l][r][c] = v;
}
} // namespace

TEST(ComputerizedResult, GoldenFileFromTheIndependentScript)
{
    // result_golden.py beside this test makes both files: side 1, correction 0.05, cells graded 0, 1 and 2,
    // a layer whose key lies above the table and a cell that is not a number.
    const QByteArray layers = ReadAll(Fixture("result_layers.bin"));
    ASSERT_EQ(layers.size(), kLayerCount * kLayerCells * 4);
    IZMER_DATA d = EmptyRecord(1);
    std::memcpy(&d.LayerImages[0][0][0], layers.constData(), size_t(layers.size()));
    const QByteArray golden = ReadAll(Fixture("result_golden.xml"));
    ASSERT_EQ(golden.size(), 9373);
    const QByteArray bytes = ComputerizedResultBytes(d, 0.05);
    EXPECT_EQ(bytes.size(), 9373);
    EXPECT_TRUE(bytes == golden);
    EXPECT_TRUE(bytes.contains("<Layer6>") && golden.count('0') > 0 && golden.count('1') > 0);
}

TEST(ComputerizedResult, ThresholdsOfTheLayerKey)
{
    struct Case {
        float key;
        float lower, upper;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.01f, 1.3f, 1.3f},  // 0.0099999998 lies below 0.01
        {0.29f, 0.59f, 0.72f}, // 0.28999999 selects row 28
        {0.89f, 1.17f, 1.32f}, // row 88: row 89 is never used
        {0.5f, 0.82f, 0.92f},
        {0.9f, 1.3f, 1.3f},
        {nan, 1.3f, 1.3f},
    };
    for (const Case &c : cases) {
        const ThresholdBounds b = LayerThresholds(c.key);
        EXPECT_EQ(b.Lower, c.lower) << c.key;
        EXPECT_EQ(b.Upper, c.upper) << c.key;
    }
}

TEST(ComputerizedResult, CellsOnTheBoundsAndOutsideTheDisc)
{
    // Every cell 0.25: key 0.25 exactly (row 25: 0.56 .. 0.70), all cells below the lower bound.
    IZMER_DATA d = EmptyRecord();
    Fill(d, 0.25f);
    ComputerizedGrades g = GradeLayers(d, 0.0);
    EXPECT_EQ(g.Ones + g.Twos, 0);
    EXPECT_EQ(g.Onco(), '0');
    // Display cell (0, 0) is stored row 35, column 0 and lies outside the disc: graded all the same.
    const float upper = ThresholdTable[24].Upper;
    d.LayerImages[2][35][0] = upper;
    d.LayerImages[2][35][1] = std::nextafter(upper, 2.0f);
    d.LayerImages[2][35][2] = std::numeric_limits<float>::quiet_NaN();
    d.LayerImages[2][35][3] = ThresholdTable[24].Lower;
    g = GradeLayers(d, 0.0);
    // The four cells lie outside the disc, so the key stays 0.25.
    EXPECT_EQ(g.Layers[2].left(5), QByteArray("12010"));
    EXPECT_EQ(g.Ones, 2);
    EXPECT_EQ(g.Twos, 1);
    EXPECT_EQ(g.Onco(), '2');
    for (const QByteArray &layer : g.Layers)
        EXPECT_EQ(layer.size(), kLayerCells);
    // The display order: stored row 0 is the last display row.
    d.LayerImages[4][0][35] = 5.0f;
    g = GradeLayers(d, 0.0);
    EXPECT_EQ(g.Layers[4].at(kLayerCells - 1), '2');
}

TEST(ComputerizedResult, BreastAndNameOfTheFile)
{
    EXPECT_EQ(BreastText(0), QByteArray(" "));
    EXPECT_EQ(BreastText(1), QByteArray("L"));
    EXPECT_EQ(BreastText(2), QByteArray("R"));
    EXPECT_EQ(BreastText(7), QByteArray(" "));
    IZMER_DATA d = EmptyRecord(0);
    Fill(d, 0.25f);
    const QByteArray bytes = ComputerizedResultBytes(d, 0.0);
    EXPECT_TRUE(bytes.contains("\r\n  <Breast> </Breast>\r\n  <Onco>0</Onco>\r\n"));
    EXPECT_TRUE(bytes.endsWith("</Computerized_Result_file>\r\n"));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.size(), 9373);
    // From 2038 on a stamp needs all 32 bits: it still names its file.
    EXPECT_EQ(QFileInfo(ComputerizedResultPath(QStringLiteral("/w"), 2147483648u)).fileName(),
              QStringLiteral("2147483648.xml"));
    EXPECT_EQ(QFileInfo(ComputerizedResultPath(QStringLiteral("/w"), 4294967295u)).fileName(),
              QStringLiteral("4294967295.xml"));
}

TEST(ComputerizedResult, WriteReplacesTheFileOrFailsWithoutTouchingIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    IZMER_DATA d = EmptyRecord(2, 2147483648u);
    Fill(d, 0.25f);
    const QString path = dir.filePath(QStringLiteral("2147483648.xml"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older, longer result file ....................................................");
    }
    WriteComputerizedResult(d, 0.0, dir.path());
    EXPECT_EQ(ReadAll(path), ComputerizedResultBytes(d, 0.0));
    // No work folder: the save fails with the recording error and writes nothing.
    const QString missing = dir.filePath(QStringLiteral("gone"));
    EXPECT_THROW(WriteComputerizedResult(d, 0.0, missing), EOSError);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The result file killed at each step of its save, as a new file beside a new measurement and over the stored
// measurement's result: no file or the old one whole, or the new one whole; the station's next start (the scan
// of its folder) removes the temporary once it is abandoned.
TEST(ComputerizedResult, AKillAtEachStepOfTheSaveLeavesNoFileOrAWholeOne)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "over the stored result" : "a new result");
        TKilledSave kind;
        kind.Names = {"1765700000.xml"};
        kind.Prepare = [stored](const QString &folder, const QByteArray &name) {
            const QString path = QDir(folder).filePath(QString::fromLatin1(name));
            if (stored) {
                IZMER_DATA d = EmptyRecord(1);
                Fill(d, 0.5f);
                EXPECT_TRUE(WriteAll(path, ComputerizedResultBytes(d, 0.0)));
            }
            return path;
        };
        kind.Save = [stored](const QString &folder, const QByteArray &) {
            IZMER_DATA d = EmptyRecord(2);
            Fill(d, 0.25f);
            QObject band;
            CComputerizedResults results;
            results.Write(&band, d, 0.0, folder, stored);
        };
        kind.Next = [](const QString &folder, const QByteArray &) {
            TPatientsList list;
            list.ScanFolder(folder, 0);
        };
        kind.AgeLeftovers = true;
        ExpectAKillAtEachStepLeavesAWholeFile(kind);
    }
}
