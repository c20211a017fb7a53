// The heterogeneity index and its map: the plain rules, and the map window opened from a band.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>
#include <sys/stat.h>

#include "measurement/Ufmin.h"
#include "platform/electrodemask.h"
#include "measurement/heterogeneity.h"
#include "measurement/layerrender.h"
#include "settings/ALControls.h"
#include "settings/oserror.h"
#include "tests/common/scriptedmessages.h"
#include "tests/measurement/panel_fixture.h"

namespace {

// Flags of a record with every electrode in contact but those listed (row, column).
std::array<uint8_t, 324> AllInContact(std::initializer_list<std::pair<int, int>> without = {})
{
    std::array<uint8_t, 324> f{};
    f.fill(1);
    for (auto [r, c] : without)
        f[size_t(r * 18 + c)] = 0;
    return f;
}

// A reciprocal matrix: raw[k][m] = raw[m][k] = 1000 + k + m off the diagonal.
std::unique_ptr<RawBlock> Reciprocal()
{
    auto raw = std::make_unique<RawBlock>();
    for (int k = 0; k < 256; ++k)
        for (int m = 0; m < 256; ++m)
            (*raw)[size_t(k * 256 + m)] = k == m ? 0 : uint16_t(1000 + k + m);
    return raw;
}

int ElectrodeAt(int r, int c)
{
    for (int k = 0; k < 256; ++k)
        if (ElectrodeRows[size_t(k)] == r && ElectrodeColumns[size_t(k)] == c)
            return k;
    return -1;
}

std::string Text(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EOSError &e) {
        return e.Text.toStdString();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(HeterogeneityIndex, ReciprocityDeparturesPerElectrode)
{
    const auto flags = AllInContact();
    auto raw = Reciprocal();
    auto index = HeterogeneityIndexes(*raw, flags.data());
    for (float v : index)
        ASSERT_EQ(v, 0.0f);

    // One pair measured 1000 one way and 900 the other adds 0.1 at both its electrodes.
    (*raw)[5 * 256 + 10] = 1000;
    (*raw)[10 * 256 + 5] = 900;
    index = HeterogeneityIndexes(*raw, flags.data());
    // Each electrode has 255 partners: 0.1 * 100 / 255.
    EXPECT_EQ(index[5], 0.0392156877f);
    EXPECT_EQ(index[10], 0.0392156877f);
    EXPECT_EQ(index[6], 0.0f);
    // Raw values are unsigned: 0xFFFF is 65535, not -1.
    (*raw)[5 * 256 + 10] = 0xFFFF;
    (*raw)[10 * 256 + 5] = 0x7FFF;
    index = HeterogeneityIndexes(*raw, flags.data());
    EXPECT_NEAR(index[5], 0.196081, 1e-5); // (65535 - 32767) / 65535 * 100 / 255; read as -1 it would be 0.392

    // A pair with no signal either way is left out of the count.
    (*raw)[5 * 256 + 10] = 1000;
    (*raw)[10 * 256 + 5] = 900;
    (*raw)[5 * 256 + 20] = 0;
    (*raw)[20 * 256 + 5] = 0;
    index = HeterogeneityIndexes(*raw, flags.data());
    EXPECT_EQ(index[5], 0.0393700786f); // 0.1 * 100 / 254
    // ... and one-sided zero is a full departure.
    (*raw)[5 * 256 + 20] = 500;
    index = HeterogeneityIndexes(*raw, flags.data());
    EXPECT_EQ(index[20], 0.392156869f); // 1 * 100 / 255
}

TEST(HeterogeneityIndex, ElectrodesWithoutContactAndStatistics)
{
    const int r = 9, c = 4;
    const int k = ElectrodeAt(r, c);
    ASSERT_GE(k, 0);
    auto flags = AllInContact({{r, c}});
    auto raw = Reciprocal();
    // k departs from everyone, but has no contact: index 0, and it is no partner of the others.
    for (int m = 0; m < 256; ++m)
        if (m != k)
            (*raw)[size_t(k * 256 + m)] = 1;
    (*raw)[0 * 256 + 1] = 2000; // electrode 0 and 1: one departure of 0.4 to 0.5
    auto index = HeterogeneityIndexes(*raw, flags.data());
    EXPECT_EQ(index[size_t(k)], 0.0f);
    const float e0 = index[0], e1 = index[1];
    EXPECT_GT(e0, 0.0f);
    EXPECT_EQ(e0, e1);
    EXPECT_EQ(e0, 0.196653545f); // (2000 - 1001) / 2000 * 100 / 254 partners in contact

    const IndexStatistics s = IndexStatisticsOf(index);
    EXPECT_EQ(s.Count, 2);
    EXPECT_EQ(s.Min, e0);
    EXPECT_EQ(s.Max, e0);
    EXPECT_EQ(s.Mean, 0.196653545f);
    // Nothing indexed: mean 0, the extremes keep their starting values.
    const IndexStatistics none = IndexStatisticsOf({});
    EXPECT_EQ(none.Count, 0);
    EXPECT_EQ(none.Mean, 0.0f);
    EXPECT_EQ(none.Min, 100.0f);
    EXPECT_EQ(none.Max, 0.0f);

    const auto grid = IndexGridOf(index);
    EXPECT_EQ(grid[size_t(ElectrodeRows[0] * 18 + ElectrodeColumns[0])], e0);
    EXPECT_EQ(grid[0], 0.0f); // outside the disc

    // The map: the cell without contact is white with the electrode dot, outside cells are white.
    std::vector<float> image(288 * 288, 0.3f);
    std::array<int32_t, 8> bands{};
    for (int j = 0; j < 8; ++j)
        bands[size_t(j)] = 0x000010 * (j + 1); // red 0x10 .. 0x80
    const QImage map = PaintIndexMapImage(image.data(), flags.data(), bands);
    ASSERT_EQ(map.size(), QSize(288, 288));
    EXPECT_EQ(map.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(map.pixel(16 * 9 + 8, 16 * 9 + 8) & 0xFFFFFF, 0x200000u) << "band 1 of an electrode in contact";
    QImage blank(288, 288, QImage::Format_RGB32);
    blank.fill(Qt::white);
    DrawElectrodeDots(blank, flags.data());
    for (int y = 16 * r; y < 16 * r + 16; ++y)
        for (int x = 16 * c; x < 16 * c + 16; ++x)
            ASSERT_EQ(map.pixel(x, y), blank.pixel(x, y)) << x << "," << y;
    EXPECT_NE(blank.pixel(16 * c + 8, 16 * r + 8) & 0xFFFFFF, 0xFFFFFFu) << "the dot is drawn";
}

TEST(HeterogeneityIndex, BandsAndTexts)
{
    const struct {
        float value;
        int band;
    } bands[] = {{0.0f, 0}, {0.2499f, 0}, {0.25f, 1}, {0.5f, 2}, {1.0f, 4}, {1.7499f, 6},
                 {1.75f, 7}, {2.0f, 7}, {50.0f, 7}, {-0.01f, 0}, {-5.0f, 0}, {std::nanf(""), 0},
                 {INFINITY, 7}};
    for (const auto &b : bands)
        EXPECT_EQ(IndexBand(b.value), b.band) << b.value;

    std::array<float, 324> grid{};
    grid[size_t(12 * 18 + 6)] = 1.234f;
    EXPECT_EQ(IndexCursorText(0, 0, grid), QStringLiteral("Cursor: X=0.0 cm, Y=12.2 cm, HI=0.00"));
    // (100, 200) lies in the cell with corner (96, 192): row 12, column 6.
    EXPECT_EQ(IndexCursorText(100, 200, grid), QStringLiteral("Cursor: X=4.3 cm, Y=3.6 cm, HI=1.23"));
    EXPECT_EQ(IndexCursorText(287, 287, grid), QStringLiteral("Cursor: X=12.2 cm, Y=0.0 cm, HI=0.00"));

    EXPECT_EQ(IndexMapTitle(1, QStringLiteral("C7"), QStringLiteral("01.02.2026 10:00")),
              QStringLiteral("Date: 01.02.2026 10:00"));
    EXPECT_EQ(IndexMapTitle(2, QStringLiteral("C7"), QStringLiteral("01.02.2026 10:00")),
              QStringLiteral("Code: C7. Date: 01.02.2026 10:00"));
}

TEST(HeterogeneityIndex, RawBlockCheckAndReading)
{
    RawBlock zero{};
    EXPECT_FALSE(RawBlockUsable(zero));
    auto raw = Reciprocal();
    EXPECT_TRUE(RawBlockUsable(*raw));
    (*raw)[77 * 256 + 77] = 1;
    EXPECT_FALSE(RawBlockUsable(*raw));

    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("1.tdb"));
    EXPECT_EQ(Text([&] { ReadRawBlock(missing, zero); }), "File " + missing.toStdString() + " opening error.");
    const QString shortFile = dir.filePath(QStringLiteral("2.tdb"));
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(40000, '\1'));
    }
    EXPECT_EQ(Text([&] { ReadRawBlock(shortFile, zero); }), "Reading file " + shortFile.toStdString() + " error.");
    // A FIFO where the file should be: refused at once, never waited on.
    const QString fifo = dir.filePath(QStringLiteral("3.tdb"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(Text([&] { ReadRawBlock(fifo, zero); }), "File " + fifo.toStdString() + " opening error.");

    // The block of a written file comes back, little-endian and unsigned.
    IZMER_DATA d = MakeRecord("R1", 1700000000);
    std::vector<int16_t> samples(256 * 256);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            samples[size_t(i * 256 + j)] = int16_t(i == j ? 0 : -2 - i);
    const QString path = dir.filePath(QStringLiteral("1700000000.tdb"));
    const char version[16] = "v";
    WriteMeasurementFile(path, d, reinterpret_cast<const AcquisitionSlot *>(samples.data()), version);
    ReadRawBlock(path, zero);
    EXPECT_EQ(zero[1], uint16_t(0xFFFE));
    EXPECT_EQ(zero[3 * 256 + 1], uint16_t(0xFFFB));
}
