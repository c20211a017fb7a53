// The pick-up of the one patient card of the work folder into record 1.
#include "capture/capturelogic.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>

using namespace capture;

namespace {
// Writes a card in code page 936: keys in the order given, an absent value (null) leaves the key out.
void WriteCard(const QString &path, const char *surname, const char *given, const char *other, const char *day,
               const char *month, const char *year)
{
    // The card is put together as bytes: the section and key names are plain ASCII, and only the
    // values pass through the code page encoder. The CR LF ends are written out because the file
    // is opened without text translation.
    QByteArray text = "[Personal data]\r\n";
    const char *keys[] = {"surname", "given name", "other name", "birth date", "birth month", "birth year"};
    // Null and "" differ here. A null drops the whole line, while "" writes "surname=" with
    // nothing after it, which the "empty surname" case below relies on.
    const char *values[] = {surname, given, other, day, month, year};
    for (int i = 0; i < 6; ++i)
        if (values[i])
            text += QByteArray(keys[i]) + '=' + cp936::FromUnicode(QString::fromUtf8(values[i])) + "\r\n";
    QFile f(path);
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void; a
    // failure here is recorded but does not stop the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The record the A17.crd example must give, made by hand: zeros, the code at 117, the name at 12, month at
// 110, day at 111 (2 bytes), year at 113 (4 bytes, little-endian).
QByteArray HandMadeA17()
{
    // The whole record is spelled out, so the later comparison covers every byte, including those
    // the card has no value for.
    QByteArray r(42186, '\0');
    std::memcpy(r.data() + 117, "A17", 3);
    std::memcpy(r.data() + 12, "ABC DEF", 7);
    r[110] = 11;
    r[111] = 5;
    // 1970 is 0x07B2: 0xB2 goes to 113 and 0x07 to 114, and the two upper bytes of the year stay
    // zero.
    r[113] = char(1970 & 0xFF);
    r[114] = char(1970 >> 8);
    return r;
}

// The explicit length matters: the record is full of zero bytes, and a copy made without it would
// end at the first of them.
QByteArray Bytes(const IZMER_DATA &d) { return QByteArray(reinterpret_cast<const char *>(d.Bytes()), 42186); }
} // namespace

TEST(CardPickup, TheExampleCardGivesTheHandMadeRecord)
{
    QTemporaryDir work;
    WriteCard(work.filePath("A17.crd"), "ABC", "DEF", nullptr, "5", "11", "1970");
    IZMER_DATA record;
    // A non-zero fill makes each byte the pick-up fails to overwrite show up in the comparison
    // with the hand-made record.
    std::memset(record.Bytes(), 0x5A, sizeof record); // what was there before goes
    const CardPickupResult r = PickUpPatientCard(work.path(), record);
    EXPECT_EQ(r.Status, CardPickupStatus::Done);
    EXPECT_EQ(r.Code, QStringLiteral("A17"));
    EXPECT_TRUE(Bytes(record) == HandMadeA17());
    EXPECT_TRUE(CardPickupMessage(r).isEmpty());
}

// Each row builds its own folder, runs the pick-up once and compares status, code, name and birth
// date. NoCard covers both no usable card and more than one.
TEST(CardPickup, TableOfWorkFolders)
{
    struct Case {
        const char *what;
        std::function<void(QTemporaryDir &)> make;
        CardPickupStatus status;
        const char *code;
        const char *name; // UTF-8, as stored in code page 936
        int day, month, year;
    };
    // These arrays must outlive the table: its rows keep bare pointers from constData(), and two
    // of its lambdas capture the arrays by reference.
    const QByteArray name100(100, 'N');
    // The split name is 96 N, a character of two bytes in code page 936, and one more N: 99 bytes.
    // A plain cut at 97 would keep only the first half of that character, so 96 N are expected.
    const QByteArray cut97(97, 'N'), cut96(96, 'N'), split = QByteArray(96, 'N') + "李N";
    const Case cases[] = {
        {"no card", [](QTemporaryDir &) {}, CardPickupStatus::NoCard, "", "", 0, 0, 0},
        {"two cards",
         [](QTemporaryDir &d) {
             WriteCard(d.filePath("A1.crd"), "A", nullptr, nullptr, nullptr, nullptr, nullptr);
             WriteCard(d.filePath("B2.crd"), "B", nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         CardPickupStatus::NoCard, "", "", 0, 0, 0},
        {"a folder named like a card", [](QTemporaryDir &d) { QDir(d.path()).mkdir("X.crd"); },
         CardPickupStatus::Done, "X", "", 0, 0, 0},
        {"extension in capitals",
         [](QTemporaryDir &d) { WriteCard(d.filePath("A17.CRD"), "ABC", nullptr, nullptr, "1", "2", "1980"); },
         CardPickupStatus::Done, "A17", "ABC", 1, 2, 1980},
        {"code with dots, other name",
         [](QTemporaryDir &d) { WriteCard(d.filePath("12.5.crd"), "A", "B", "C", nullptr, nullptr, nullptr); },
         CardPickupStatus::Done, "12.5", "A B C", 0, 0, 0},
        {"empty surname",
         [](QTemporaryDir &d) { WriteCard(d.filePath("E1.crd"), "", "DEF", nullptr, nullptr, nullptr, nullptr); },
         CardPickupStatus::Done, "E1", " DEF", 0, 0, 0},
        {"card without the section",
         [](QTemporaryDir &d) {
             // Written by hand because WriteCard puts the "[Personal data]" section into each card
             // it makes.
             QFile f(d.filePath("S1.crd"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Other]\r\nsurname=Z\r\n");
         },
         CardPickupStatus::Done, "S1", "", 0, 0, 0},
        {"month in letters",
         [](QTemporaryDir &d) { WriteCard(d.filePath("M1.crd"), "ABC", nullptr, nullptr, "5", "XI", "1970"); },
         CardPickupStatus::BadBirthField, "M1", "ABC", 5, 0, 0},
        {"a 100-byte name is cut at 97 bytes",
         [&name100](QTemporaryDir &d) {
             WriteCard(d.filePath("L1.crd"), name100.constData(), nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         CardPickupStatus::Done, "L1", cut97.constData(), 0, 0, 0},
        {"the cut does not split a character",
         [&split](QTemporaryDir &d) {
             WriteCard(d.filePath("L2.crd"), split.constData(), nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         CardPickupStatus::Done, "L2", cut96.constData(), 0, 0, 0},
        {"an 11-byte code", [](QTemporaryDir &d) { WriteCard(d.filePath("ABCDEFGHIJK.crd"), "A", 0, 0, 0, 0, 0); },
         CardPickupStatus::Done, "ABCDEFGHIJK", "A", 0, 0, 0},
        {"a 12-byte code", [](QTemporaryDir &d) { WriteCard(d.filePath("ABCDEFGHIJKL.crd"), "A", 0, 0, 0, 0, 0); },
         CardPickupStatus::NoCard, "", "", 0, 0, 0},
        {"a card named .crd", [](QTemporaryDir &d) { WriteCard(d.filePath(".crd"), "A", 0, 0, 0, 0, 0); },
         CardPickupStatus::NoCard, "", "", 0, 0, 0},
        {"a pipe named like a card",
         [](QTemporaryDir &d) { ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath("P1.crd")).constData(), 0600), 0); },
         CardPickupStatus::Done, "P1", "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir work;
        c.make(work);
        IZMER_DATA record;
        record.Clear();
        // The pipe of the last row has no writer, so a pick-up that opened it for blocking reading
        // would hang here instead of returning Done.
        const CardPickupResult r = PickUpPatientCard(work.path(), record);
        EXPECT_EQ(r.Status, c.status);
        // Without a card there are no values to compare, so such a row checks only the message.
        if (c.status == CardPickupStatus::NoCard) {
            EXPECT_EQ(CardPickupMessage(r), LoadText(173));
            continue;
        }
        // Code and name are read up to their terminating zero, so a name cut at 97 bytes must also
        // be terminated to compare equal.
        EXPECT_EQ(QByteArray(record.Header.PatientCode), QByteArray(c.code));
        EXPECT_EQ(QByteArray(record.Header.PatientName), cp936::FromUnicode(QString::fromUtf8(c.name)));
        // In the "XI" row the day 5 is kept although the month fails, and month and year stay 0: a
        // bad field does not undo what was taken before it.
        EXPECT_EQ(int(record.Header.BirthDay), c.day);
        EXPECT_EQ(int(record.Header.BirthMonth), c.month);
        EXPECT_EQ(int(record.Header.BirthYear), c.year);
        if (c.status == CardPickupStatus::BadBirthField) {
            EXPECT_EQ(CardPickupMessage(r), QStringLiteral("'XI' is not a valid integer value."));
        }
    }
}

TEST(CardPickup, MissingWorkFolder)
{
    QTemporaryDir work;
    IZMER_DATA record;
    record.Clear();
    // The path lies inside the temporary folder but is never created.
    const CardPickupResult r = PickUpPatientCard(work.filePath("gone"), record);
    EXPECT_EQ(r.Status, CardPickupStatus::NoWorkFolder);
    EXPECT_EQ(CardPickupMessage(r), LoadText(134));
    // A file where the folder should be is no work folder either.
    QFile f(work.filePath("file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(PickUpPatientCard(work.filePath("file"), record).Status, CardPickupStatus::NoWorkFolder);
}
