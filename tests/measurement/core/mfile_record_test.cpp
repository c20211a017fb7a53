/*
 * Checks the measurement record's byte layout, its text and image accessors, the conversion of
 * time stamps and the file name made from a patient code. The record tests go both ways: bytes are
 * laid over the struct and read through its fields, then values are set through the fields and the
 * whole record is compared byte for byte. Offsets are written out as numbers, so a changed field
 * size or added padding shows up as a failure here. The stamp tests treat a stamp as a wall-clock
 * reading, with no time zone applied when it is converted.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <vector>

#include "measurement/codefilename.h"
#include "measurement/izmerdata.h"
#include "tests/measurement/mfile_fixtures.h"

// A hand-made header: the numbers sit at their odd offsets as little-endian bytes.
TEST(MfileRecord, FieldsReadTheirBytesAtTheFileOffsets)
{
    std::vector<uint8_t> bytes(kIzmerDataSize, 0);
    // Eleven characters and their terminating zero fill bytes 0 to 11, so 12 bytes are copied.
    std::memcpy(bytes.data(), "ZIRUDO v2.0", 12);
    bytes[110] = 7;                                            // BirthMonth
    bytes[111] = 0x1F; bytes[112] = 0x01;                      // BirthDay 0x011F
    // The top byte 0x80 sets the sign bit: the four bytes read as 0x800007B2, a negative int32_t,
    // which shows that the field keeps all 32 bits.
    bytes[113] = 0xB2; bytes[114] = 0x07; bytes[115] = 0; bytes[116] = 0x80; // BirthYear
    std::memcpy(&bytes[117], "K-42", 5);                       // PatientCode
    bytes[302] = 2;                                            // Side
    bytes[306] = 0x00; bytes[307] = 0x00; bytes[308] = 0xC0; bytes[309] = 0x3F; // FindingMean 1.5f
    bytes[350] = 1;                                            // Births
    bytes[353] = 0x10; bytes[354] = 0x27;                      // LastMensesDate 10,000
    bytes[385] = 0x78; bytes[386] = 0x56; bytes[387] = 0x34; bytes[388] = 0x12; // stamp
    bytes[389] = 1;                                            // DataPresent
    // The last of the 18 x 18 flags, at 5574 + 323 = 5897; a wrong row length or start would miss
    // it.
    bytes[5574 + 17 * 18 + 17] = 9;                            // ElectrodeFlags[17][17]
    // LayerImages[6][35][35] = -2.0f at the last four bytes of the record.
    bytes[42182] = 0; bytes[42183] = 0; bytes[42184] = 0; bytes[42185] = 0xC0;

    IZMER_DATA data;
    std::memcpy(static_cast<void *>(&data), bytes.data(), bytes.size());
    const IZMER_HEADER &h = data.Header;
    EXPECT_TRUE(HasIzmerMagic(h));
    EXPECT_EQ(h.BirthMonth, 7);
    EXPECT_EQ(h.BirthDay.Get(), 0x011F);
    EXPECT_EQ(h.BirthYear.Get(), int32_t(0x800007B2));
    EXPECT_EQ(FieldText(h.PatientCode), QByteArray("K-42"));
    EXPECT_EQ(h.Side, 2);
    EXPECT_EQ(h.FindingMean.Get(), 1.5f);
    EXPECT_EQ(h.Births.Get(), 1);
    EXPECT_EQ(h.LastMensesDate.Get(), 10000);
    EXPECT_EQ(h.MeasurementStamp.Get(), 0x12345678u);
    EXPECT_EQ(h.DataPresent, 1);
    EXPECT_EQ(data.ElectrodeFlags[17][17], 9);
    EXPECT_EQ(data.LayerImages[6][35][35].Get(), -2.0f);

    // Writing through the fields puts the bytes back where they came from.
    IZMER_DATA copy;
    // The comparison below covers the whole record, so every byte that no field sets must already
    // be zero.
    copy.Clear();
    SetIzmerMagic(copy.Header);
    copy.Header.BirthMonth = 7;
    copy.Header.BirthDay = 0x011F;
    copy.Header.BirthYear = int32_t(0x800007B2);
    SetFieldText(copy.Header.PatientCode, QByteArray("K-42"));
    copy.Header.Side = 2;
    copy.Header.FindingMean = 1.5f;
    copy.Header.Births = 1;
    copy.Header.LastMensesDate = 10000;
    copy.Header.MeasurementStamp = 0x12345678u;
    copy.Header.DataPresent = 1;
    copy.ElectrodeFlags[17][17] = 9;
    copy.LayerImages[6][35][35] = -2.0f;
    EXPECT_EQ(0, std::memcmp(copy.Bytes(), bytes.data(), bytes.size()));
}

TEST(MfileRecord, FloatArraysMatchTheStoredGrid)
{
    IZMER_DATA data;
    FillPatternRecord(data, 3);
    std::vector<float> all(kLayerCount * kLayerCells), one(kLayerCells), preview(kLayerCells);
    // The three getters fill flat row by row arrays. With 36 cells a side, a layer has 1296
    // floats, so cell [4][1][0] is at 4 * 1296 + 36 = 5220 in the array of all layers and at 36 in
    // the single one.
    data.GetLayers(all.data());
    data.GetLayer(4, one.data());
    data.GetPreview(preview.data());
    for (int r = 0; r < kLayerSide; ++r)
        for (int c = 0; c < kLayerSide; ++c) {
            const float v = data.LayerImages[4][r][c];
            const int i = r * kLayerSide + c;
            // Compare bit patterns: the pattern holds NaNs too.
            EXPECT_EQ(std::bit_cast<uint32_t>(one[i]), std::bit_cast<uint32_t>(v));
            EXPECT_EQ(std::bit_cast<uint32_t>(all[4 * kLayerCells + i]), std::bit_cast<uint32_t>(v));
        }
    uint32_t first;
    std::memcpy(&first, data.PreviewImage, 4); // the test host is little-endian
    EXPECT_EQ(std::bit_cast<uint32_t>(preview[0]), first);

    // Setting the arrays back leaves the record byte for byte as it was.
    IZMER_DATA copy = data;
    copy.SetLayers(all.data());
    copy.SetLayer(4, one.data());
    copy.SetPreview(preview.data());
    EXPECT_EQ(0, std::memcmp(copy.Bytes(), data.Bytes(), kIzmerDataSize));
    // Cell [3][35][35] sits directly before [4][0][0] in the record, so a write that starts one
    // cell early would change it.
    one[0] = 0.25f;
    copy.SetLayer(4, one.data());
    EXPECT_EQ(copy.LayerImages[4][0][0].Get(), 0.25f);
    EXPECT_EQ(std::bit_cast<uint32_t>(copy.LayerImages[3][35][35].Get()),
              std::bit_cast<uint32_t>(data.LayerImages[3][35][35].Get()));
}

TEST(MfileRecord, TextFieldsKeepTheirZeroAndWholeCharacters)
{
    IZMER_HEADER h;
    // The non-zero fill makes sure that the zero found at the end of the text was written by
    // SetFieldText, and that a write past the field would show in Comment.
    std::memset(static_cast<void *>(&h), 0x55, sizeof h);
    // Sixteen letters go into a 12-byte field: 11 are kept and the last byte holds the zero.
    SetFieldText(h.PatientCode, QByteArray("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(FieldText(h.PatientCode), QByteArray("ABCDEFGHIJK"));
    EXPECT_EQ(h.PatientCode[11], 0);
    EXPECT_EQ(h.Comment[0], 0x55); // the neighbour is untouched

    // Ten ASCII bytes and a double-byte character do not fit into 11: the character is left out whole.
    const QByteArray name = QByteArray("0123456789") + "\xD5\xC5";
    // 10 + 2 bytes exceed the 11 available. Cutting at 11 would leave the lead byte 0xD5 without
    // its second half.
    SetFieldText(h.PatientCode, name);
    EXPECT_EQ(FieldText(h.PatientCode), QByteArray("0123456789"));
    EXPECT_EQ(h.PatientCode[10], 0);

    // A field without its zero is read to the field's end, never beyond.
    std::memset(h.PatientCode, 'Z', sizeof h.PatientCode);
    EXPECT_EQ(FieldText(h.PatientCode), QByteArray(12, 'Z'));
}

TEST(MfileRecord, PatientKeyCopiesTheHeaderBytes)
{
    IZMER_DATA data;
    FillPatternRecord(data, 9);
    PATIENT_KEY key;
    key.FromHeader(data.Header);
    const uint8_t *k = reinterpret_cast<const uint8_t *>(&key);
    // The key holds header bytes 12 to 256 in one run, then the four stamp bytes from 385, without
    // padding between them. A field in the run sits 12 bytes earlier than in the header: BirthDay
    // moves from 111 to 99.
    EXPECT_EQ(0, std::memcmp(k, data.Bytes() + 12, 117));
    EXPECT_EQ(0, std::memcmp(k + 117, data.Bytes() + 129, 128));
    EXPECT_EQ(0, std::memcmp(k + 245, data.Bytes() + 385, 4));
    EXPECT_EQ(key.BirthDay.Get(), data.Header.BirthDay.Get());
    EXPECT_EQ(key.BirthYear.Get(), data.Header.BirthYear.Get());
    EXPECT_EQ(key.MeasurementStamp.Get(), data.Header.MeasurementStamp.Get());
}

// Days of the week count from Sunday as 0, so day 0, a Thursday, gives 4. Stamp 951782400 is 11016
// whole days, and (11016 + 4) % 7 = 2, a Tuesday. The largest stamp reaches 2106 only if it is
// handled as unsigned.
TEST(MfileStamp, StampsAreCalendarSecondsFrom1970)
{
    struct Case {
        uint32_t stamp;
        int y, mo, d, h, mi, s, dow;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {86400, 1970, 1, 2, 0, 0, 0, 5},
        {86399, 1970, 1, 1, 23, 59, 59, 4},
        {951782400, 2000, 2, 29, 0, 0, 0, 2},
        {1711846800, 2024, 3, 31, 1, 0, 0, 0}, // a night of a daylight-saving change in many zones
        {0xFFFFFFFFu, 2106, 2, 7, 6, 28, 15, 0},
    };
    for (const Case &c : cases) {
        const SYSTEMTIME t = StampToSystemTime(c.stamp);
        EXPECT_EQ(t.wYear, c.y) << c.stamp;
        EXPECT_EQ(t.wMonth, c.mo) << c.stamp;
        EXPECT_EQ(t.wDay, c.d) << c.stamp;
        EXPECT_EQ(t.wHour, c.h) << c.stamp;
        EXPECT_EQ(t.wMinute, c.mi) << c.stamp;
        EXPECT_EQ(t.wSecond, c.s) << c.stamp;
        EXPECT_EQ(t.wDayOfWeek, c.dow) << c.stamp;
        EXPECT_EQ(t.wMilliseconds, 0) << c.stamp;
        EXPECT_EQ(StampFromWallClock(t.Date(), t.Time()), c.stamp);
    }
    // A time before 1970 gives 0; the difference of -1 second must not wrap round to 0xFFFFFFFF.
    EXPECT_EQ(StampFromWallClock(QDate(1969, 12, 31), QTime(23, 59, 59)), 0u);
}

TEST(MfileStamp, NowStampIsTheLocalWallClock)
{
    // The stamp is taken between two clock readings, since its exact value can't be known
    // beforehand.
    const QDateTime before = QDateTime::currentDateTime();
    const uint32_t now = NowStamp();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(StampFromWallClock(before.date(), before.time()), now);
    EXPECT_GE(StampFromWallClock(after.date(), after.time()), now);
    // The stamp is ahead of universal seconds by the zone's offset (0 on a UTC machine).
    const int64_t shift = int64_t(now) - after.toSecsSinceEpoch();
    // On a machine at UTC+8 the shift is about 28800. The tolerance covers the second that may
    // tick over between taking the stamp and the later reading.
    EXPECT_NEAR(double(shift), double(after.offsetFromUtc()), 2.0);
}

// The stem ends at the first dot, so a code that starts with one gives an empty stem, and
// "../../etc/passwd" leaves nothing of its path. Slashes, backslashes and zero characters become
// underscores, while characters outside ASCII stay.
TEST(MfileCodeFileName, CodesBecomeOneSafeNameStem)
{
    const struct {
        QString code, stem;
    } cases[] = {
        {"A123", "A123"},
        {"A1.2.3", "A1"},
        {".hidden", ""},
        {"../../etc/passwd", ""},
        {"a/b\\c", "a_b_c"},
        {QString("x") + QChar(0) + "y", "x_y"},
        {"", ""},
        {QString::fromUtf8("张1"), QString::fromUtf8("张1")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PatientCodeFileStem(c.code), c.stem) << c.code.toStdString();
}
