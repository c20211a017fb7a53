// The medical card file: its table, the value forms, the exact bytes of a new card, an existing card kept
// byte for byte, failed writes, the language of the names and where the card of a code lies.
#include "platform/filecopy.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "tests/common/lockholder.h"
#include "tests/platform/testfiles.h"
#include "tests/workstation/card_print.h"
#include "workstation/patientcard.h"

#include <cerrno>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace {

// Every card path lies inside the test's own QTemporaryDir, whose destructor removes the directory
// with its contents, so tests share no files.
QString Crd(const QTemporaryDir &dir, const char *name) { return dir.filePath(QLatin1String(name)); }

// A card with a value in every entry, different from the defaults wherever the kind allows.
TPatientCard FullCard()
{
    // The values depend only on the entry's index, so two calls give equal cards and a test can
    // compare a loaded card with a fresh FullCard().
    TPatientCard card = DefaultPatientCard();
    for (int i = 0; i < CardEntryCount; ++i) {
        TCardValue &v = card[size_t(i)];
        switch (CardEntries[size_t(i)].Kind) {
        // Indexes divisible by 3 stay unchecked, so both states occur: entry 11 is checked because
        // 11 % 3 is 2, entry 12 is not.
        case TCardKind::Flag: v.Checked = i % 3 != 0; break;
        // The remainder keeps the number to at most two digits: entry 8 gets "8", entry 53 gets
        // "3".
        case TCardKind::Digits: v.Text = QString::number(i % 50); break;
        // The character outside ASCII sends every single-line entry through the code page
        // conversion, and the index makes a value that lands in a wrong entry visible. Entry 0
        // becomes "张 0", which the language test looks for in the file.
        case TCardKind::Line: v.Text = QStringLiteral("张 %1").arg(i); break;
        case TCardKind::Lines: v.Text = QStringLiteral("line %1\nsecond;third\n").arg(i); break;
        // Degree 2 differs from 0, which is what a missing or zero entry reads as, so a lost
        // degree shows up in the comparison.
        case TCardKind::Degree: v.Degree = 2; break;
        }
    }
    return card;
}

// Gives the kind the word used in the rows of the expected table and in the failure labels of the
// value test.
const char *KindName(TCardKind k)
{
    switch (k) {
    case TCardKind::Flag: return "flag";
    case TCardKind::Digits: return "digits";
    case TCardKind::Line: return "line";
    case TCardKind::Lines: return "lines";
    case TCardKind::Degree: return "degree";
    }
    // A kind outside the switch gets a word that no expected row contains, so the table test would
    // fail on it.
    return "?";
}

} // namespace

// The table is repeated here as literal text because its order is the order of the file and its
// numbers select the names written there. Changing a row changes the cards on disk, so it has to
// be changed in both places knowingly.
TEST(PatientCardTable, TheWholeTable)
{
    // section key kind control, in the order of writing.
    const char *const expected[CardEntryCount] = {
        "1200 12000 line ntedSurname", "1200 12001 line ntedName", "1200 12002 line ntedFatherName",
        "1200 12003 digits aledBirthDateDay", "1200 12004 digits aledBirthDateMonth",
        "1200 12005 digits aledBirthDateYear", "1200 12006 digits aledRegistrationDateDay",
        "1200 12007 digits aledRegistrationDateMonth", "1200 12008 digits aledRegistrationDateYear",
        "1200 12009 line ntedAddress", "1200 12066 lines ntmemPassportComment",
        "1207 12010 flag alchbxComplaintPain", "1207 12011 flag alchbxComplaintMolozivo",
        "1207 12012 flag alchbxComplaintSeroznVydelen", "1207 12013 flag alchbxComplaintKrovVydelen",
        "1207 12014 flag alchbxComplaintOther", "1207 12015 lines ntmemComplaintOther",
        "1207 12016 flag alchbxComplaintPregnancy", "1207 12017 digits aledComplaintPregnancyPeriod",
        "1207 12018 flag alchbxComplaintLactation", "1216 12019 flag alchbxAnamnezMenstrNarushMenstrCikl",
        "1216 12020 lines ntmemAnamnezMenstrNarushMenstrCikl", "1216 12021 flag alchbxAnamnezMenstrPostmenopauza",
        "1216 12022 lines ntmemAnamnezMenstrPostmenopauza",
        "1216 12023 flag alchbxAnamnezAnamnezMenstrGormonKontrazeptiv",
        "1216 12024 lines ntmemAnamnezMenstrNazvGormKontr", "1216 12025 lines ntmemAnamnezMenstrPeriodPriemGormKontr",
        "1223 12026 flag alchbxAnamnezSomatichOzhiren", "1223 12027 flag alchbxAnamnezSomatichGiperton",
        "1223 12028 lines ntmemAnamnezSomatichGiperton", "1223 12029 flag alchbxAnamnezSomatichSaharnDiabet",
        "1223 12030 lines ntmemAnamnezSomatichSaharnDiabet", "1223 12031 flag alchbxAnamnezSomatichShitovidn",
        "1223 12032 lines ntmemAnamnezSomatichShitovidn", "1223 12014 flag alchbxAnamnezSomatichOther",
        "1223 12015 lines ntmemAnamnezSomatichOther", "1230 12033 flag alchbxAnamnezGinekologBesplodie",
        "1230 12034 lines ntmemAnamnezGinekologBesplodie", "1230 12035 flag alchbxAnamnezGinekologYaichnVospalenie",
        "1230 12036 flag alchbxAnamnezGinekologYaichnKista", "1230 12037 flag alchbxAnamnezGinekologYaichnRak",
        "1230 12038 flag alchbxAnamnezGinekologYaichnEndometrioz", "1230 12039 flag alchbxAnamnezGinekologYaichnOther",
        "1230 12040 lines ntmemAnamnezGinekologYaichnOther", "1230 12041 flag alchbxAnamnezGinekologMatkaVospalen",
        "1230 12042 flag alchbxAnamnezGinekologMatkaMioma", "1230 12043 flag alchbxAnamnezGinekologMatkaRak",
        "1230 12044 flag alchbxAnamnezGinekologMatkaEndometrioz", "1230 12045 flag alchbxAnamnezGinekologMatkaOther",
        "1230 12046 lines ntmemAnamnezGinekologMatkaOther", "1230 12014 flag alchbxAnamnezGinekologOther",
        "1230 12015 lines ntmemAnamnezGinekologOther", "1237 12047 flag alchbxAnamnezAkusherskAbort",
        "1237 12048 digits aledAnamnezAkusherskAbort", "1237 12049 flag alchbxAnamnezAkusherskRody",
        "1237 12050 digits aledAnamnezAkusherskRody", "166 12051 flag alchbxAnamnezLactatiyaDo1Mes",
        "166 12052 flag alchbxAnamnezLactatiyaBolee1Mes", "166 12053 flag alchbxAnamnezLactatiyaBolee1God",
        "1243 12054 flag alchbxZabolevanTravma", "1243 12055 lines ntmemZabolevanTravma",
        "1243 12056 flag alchbxZabolevanMastit", "1243 12057 lines ntmemZabolevanMastit",
        "1243 12058 flag alchbxZabolevanFibrKistMastopatiya", "1243 12059 lines ntmemZabolevanFibrKistMastopatiya",
        "1243 12060 flag alchbxZabolevanKistyi", "1243 12061 lines ntmemZabolevanKistyi",
        "1243 12062 flag alchbxZabolevanRak", "1243 12063 lines ntmemZabolevanRak",
        "1243 12014 flag alchbxZabolevanOther", "1243 12015 lines ntmemZabolevanOther",
        "1248 12064 flag alchbxIssledovPalppaciyaIzmenDiffuzn", "1248 12065 flag alchbxIssledovPalppaciyaIzmenOchag",
        "1248 12066 lines ntmemIssledovPalppaciyaComment", "1252 12064 flag alchbxUZIIzmenDiffuzn",
        "1252 12065 flag alchbxUZIIzmenOchag", "1252 12066 lines ntmemUZIComment",
        "1253 12064 flag alchbxMammografIzmenDiffuzn", "1253 12065 flag alchbxMammografIzmenOchag",
        "1253 12066 lines ntmemMammografComment", "1254 12064 flag alchbxBiopsiyaIzmenDiffuzn",
        "1254 12065 flag alchbxBiopsiyaIzmenOchag", "1254 12062 flag alchbxBiopsiyaDiagnozRak",
        "1254 12067 flag alchbxBiopsiyaDiagnozProliferaziya", "1254 12068 flag alchbxBiopsiyaDiagnozDisplaziya",
        "1254 12069 degree alrbnBiopsiyaDiagnozDisplaziya", "1254 12070 flag alchbxBiopsiyaDiagnozVnutripotokPapil",
        "1254 12071 flag alchbxBiopsiyaDiagnozFibrodeanoma", "1254 12014 flag alchbxBiopsiyaDiagnozOther",
        "1254 12015 lines ntmemBiopsiyaDiagnozOther", "1261 12064 flag alchbxGistologiyaIzmenDiffuzn",
        "1261 12065 flag alchbxGistologiyaIzmenOchag", "1261 12058 flag alchbxGistologiyaDiagnozFibroznKistoznMastopat",
        "1261 12071 flag alchbxGistologiyaDiagnozFibroadenoma", "1261 12072 flag alchbxGistologiyaDiagnozLipoma",
        "1261 12070 flag alchbxGistologiyaDiagnozVnutripotokPapilloma",
        "1261 12073 flag alchbxGistologiyaDiagnozAdenokarz", "1261 12074 flag alchbxGistologiyaDiagnozDolkRak",
        "1261 12075 flag alchbxGistologiyaDiagnozVnutripotokRak", "1261 12076 flag alchbxGistologiyaDiagnozZhelezRak",
        "1261 12077 flag alchbxGistologiyaDiagnozSkirr", "1261 12078 flag alchbxGistologiyaDiagnozSolidnRak",
        "1261 12079 flag alchbxGistologiyaDiagnozNedifferenzRak", "1261 12056 flag alchbxGistologiyaDiagnozMastit",
        "1261 12080 flag alchbxGistologiyaDiagnozPosttravmFiboz", "1261 12081 flag alchbxGistologiyaDiagnozAdenoz",
        "1261 12014 flag alchbxGistologiyaDiagnozOther", "1261 12015 lines ntmemGistologiyaDiagnozOther",
    };
    // Sets drop repetitions, which are legitimate here: key 12014 stands in several sections, for
    // example 1207 and 1223, and must count once.
    QSet<int> sections, keys;
    for (int i = 0; i < CardEntryCount; ++i) {
        const TCardEntry &e = CardEntries[size_t(i)];
        // The two numbers fill %1 and %2 first; the last call then puts both strings into the
        // remaining places %3 and %4 in one go.
        EXPECT_EQ(QStringLiteral("%1 %2 %3 %4").arg(e.Section).arg(e.Key).arg(QLatin1String(KindName(e.Kind)),
                                                                            QLatin1String(e.Control)),
                  QLatin1String(expected[i]))
            << "entry " << i + 1;
        // The lookup by control name has to lead back to the same row. This also proves the
        // control names unique, since two rows with one name could not both get their own index.
        EXPECT_EQ(CardEntryIndex(e.Control), i);
        sections << e.Section;
        keys << e.Key;
        // No key twice in one section.
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(CardEntries[size_t(j)].Section == e.Section && CardEntries[size_t(j)].Key == e.Key) << i;
    }
    // The section count is a constant of its own, so it is checked against the sections that
    // really occur in the rows.
    EXPECT_EQ(sections.size(), CardSectionCount);
    EXPECT_EQ(keys.size(), 82);
    // 12000 to 12081 are 82 numbers. With the set size of 82 checked above, finding each of them
    // leaves no room for a gap or for a key outside the range.
    for (int k = 12000; k <= 12081; ++k)
        EXPECT_TRUE(keys.contains(k)) << k;
    // An unknown control gives -1, which must not be used as an index: converted to size_t it
    // becomes a huge number.
    EXPECT_EQ(CardEntryIndex("nothing"), -1);
    // The English names as they stand, blanks and spelling included.
    EXPECT_EQ(LoadText(12035), QStringLiteral("ovary diseases "));
    // These texts are the keys inside the card file, so even a corrected spelling would stop
    // entries of existing cards from being found.
    EXPECT_EQ(LoadText(12061), QStringLiteral("cysts descriptuin"));
    EXPECT_EQ(LoadText(12058), QStringLiteral("fibrous- cystic mastopathy"));
}

TEST(PatientCardValues, StoredFormsBothWays)
{
    using K = TCardKind;
    // Each row goes one way and back. The way back need not return the original: a flag stored as
    // "2" reads as checked and is written as "1", and degree "7" reads as -1 and is written as
    // "0". In ";;;" the first two semicolons become the line break and the third stays a
    // character, giving "\n;".
    const struct {
        K Kind;
        // No value means that the key is missing from the file, while an empty string means a key
        // with nothing after the equals sign. For a flag both read as unchecked.
        std::optional<QString> Stored;
        // The braces fill text, checked state and degree in that order; whatever is left out keeps
        // its default.
        TCardValue Read;
        QString Written; // what the read value is stored as again
    } cases[] = {
        {K::Lines, QStringLiteral("a;;b"), {QStringLiteral("a\nb")}, QStringLiteral("a;;b")},
        {K::Lines, QStringLiteral("a;;"), {QStringLiteral("a\n")}, QStringLiteral("a;;")},
        {K::Lines, QStringLiteral(";;;"), {QStringLiteral("\n;")}, QStringLiteral(";;;")},
        {K::Lines, std::nullopt, {}, QString()},
        {K::Line, QStringLiteral("张三;;"), {QStringLiteral("张三;;")}, QStringLiteral("张三;;")},
        {K::Digits, QStringLiteral("19800"), {QStringLiteral("19800")}, QStringLiteral("19800")},
        {K::Digits, std::nullopt, {}, QString()},
        {K::Flag, QStringLiteral("1"), {{}, true}, QStringLiteral("1")},
        {K::Flag, QStringLiteral("2"), {{}, true}, QStringLiteral("1")},
        {K::Flag, QStringLiteral("0"), {}, QStringLiteral("0")},
        {K::Flag, QStringLiteral("yes"), {}, QStringLiteral("0")},
        {K::Flag, QString(), {}, QStringLiteral("0")},
        {K::Flag, std::nullopt, {}, QStringLiteral("0")},
        {K::Degree, std::nullopt, {{}, false, 0}, QStringLiteral("0")},
        {K::Degree, QStringLiteral("0"), {{}, false, 0}, QStringLiteral("0")},
        {K::Degree, QStringLiteral("1"), {{}, false, 1}, QStringLiteral("1")},
        {K::Degree, QStringLiteral("2"), {{}, false, 2}, QStringLiteral("2")},
        {K::Degree, QStringLiteral("7"), {{}, false, -1}, QStringLiteral("0")},
        {K::Degree, QStringLiteral("x"), {{}, false, -1}, QStringLiteral("0")},
    };
    for (const auto &c : cases) {
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(KindName(c.Kind)), c.Stored.value_or("<none>"));
        EXPECT_EQ(CardValueFromIni(c.Kind, c.Stored), c.Read) << label.toStdString();
        // The input is the expected value and not the result of the reading above, so a fault in
        // one direction does not hide or cause a failure in the other.
        EXPECT_EQ(CardValueToIni(c.Kind, c.Read), c.Written) << label.toStdString();
    }
    // A line break as the memo of another system gives it (CR LF) is stored the same way; a typed ";;"
    // comes back as a line break.
    EXPECT_EQ(CardValueToIni(K::Lines, {QStringLiteral("a\r\nb")}), QStringLiteral("a;;b"));
    EXPECT_EQ(CardValueFromIni(K::Lines, CardValueToIni(K::Lines, {QStringLiteral("x;;y")})).Text,
              QStringLiteral("x\ny"));
}

TEST(PatientCardFile, NewCardBytesAndRoundTripOfEveryEntry)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "12.crd");
    TPatientCard card = FullCard();
    // A surname of one character makes the start of the file short enough to be spelled out below
    // as bytes: in code page 936 this character is D5 C5.
    card[0].Text = QStringLiteral("张");
    SavePatientCard(path, card);

    // 13 sections in table order, each "[name]" and its "key=value" lines in table order, CR LF, one empty
    // line between sections.
    QByteArray expected;
    // No section has this number, so the first entry opens a section, and the check for a negative
    // value keeps an empty line from appearing before it.
    int section = -1;
    for (int i = 0; i < CardEntryCount; ++i) {
        const TCardEntry &e = CardEntries[size_t(i)];
        // A heading is due whenever the section number changes. That gives one heading per section
        // only because the rows of a section stand together in the table.
        if (e.Section != section) {
            if (section >= 0)
                expected += "\r\n";
            expected += cp936::FromUnicode(u'[' + LoadText(e.Section) + u']') + "\r\n";
            section = e.Section;
        }
        // The expected text uses the same name and value functions as the program, so this
        // comparison proves order, line ends and separators. The literal bytes further down pin
        // the names and the encoding independently.
        expected += cp936::FromUnicode(LoadText(e.Key) + u'=' + CardValueToIni(e.Kind, card[size_t(i)])) + "\r\n";
    }
    const QByteArray bytes = ReadAll(path);
    EXPECT_EQ(bytes.toStdString(), expected.toStdString());
    EXPECT_TRUE(bytes.startsWith("[Personal data]\r\nsurname=\xD5\xC5\r\n"));
    // The blank before the equals sign belongs to the key. The value is 1 because this is entry 38
    // and 38 % 3 is 2.
    EXPECT_TRUE(bytes.contains("\r\novary diseases =1\r\n"));
    EXPECT_TRUE(bytes.contains("\r\ndysplasia degrees=2\r\n"));
    // An empty line stands only between sections, so there is one fewer than there are sections:
    // 12 for 13.
    EXPECT_EQ(bytes.count("\r\n\r\n["), CardSectionCount - 1);

    const TCardLoad load = LoadPatientCard(path);
    EXPECT_TRUE(load.Exists);
    EXPECT_FALSE(load.Unreadable);
    // Entries are compared one at a time so that a failure names the control concerned.
    for (int i = 0; i < CardEntryCount; ++i)
        EXPECT_EQ(load.Card[size_t(i)], card[size_t(i)]) << CardEntries[size_t(i)].Control;

    // The histology entries and dysplasia without a degree.
    card[size_t(CardEntryIndex("alchbxGistologiyaDiagnozAdenoz"))].Checked = false;
    // -1 stands for no degree chosen. The file has no form for it and gets "0", so the card loaded
    // again has degree 0 and not -1.
    card[size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"))].Degree = -1;
    // The file exists by now, so this save updates lines in place: the degree line goes from "=2"
    // to "=0".
    SavePatientCard(path, card);
    const TPatientCard again = LoadPatientCard(path).Card;
    EXPECT_FALSE(again[size_t(CardEntryIndex("alchbxGistologiyaDiagnozAdenoz"))].Checked);
    // Entry 106 was checked in the full card, as 106 % 3 is 1, and saving over the existing file
    // must leave it so.
    EXPECT_TRUE(again[size_t(CardEntryIndex("alchbxGistologiyaDiagnozOther"))].Checked);
    EXPECT_EQ(again[size_t(CardEntryIndex("alrbnBiopsiyaDiagnozDisplaziya"))].Degree, 0);
    EXPECT_TRUE(ReadAll(path).contains("\r\ndysplasia degrees=0\r\n"));
}

TEST(PatientCardFile, ExistingCardKeepsItsBytesAndOnlyAChangedLineDiffers)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "7.crd");
    // A whole card, then edited by hand: a comment, an unknown section and key, other spacing and letter
    // case, a flag "01", a quoted value, the ovary key without its blank.
    SavePatientCard(path, DefaultPatientCard());
    // The comment line stands before the first section and the foreign section after the last one,
    // so text at both ends of the file has to survive a save.
    QByteArray edited = "; card of patient 7\r\n" + ReadAll(path) + "\r\n[Private notes]\r\nanything=kept\r\n";
    // Each pair is a piece of the default card and its hand-edited replacement. The pieces include
    // line ends, so a pattern cannot match merely part of a longer line.
    const std::pair<const char *, const char *> edits[] = {
        {"[Personal data]\r\nsurname=\r\n", "[PERSONAL DATA]\r\n Surname = Smith \r\nshoe size=38\r\n"},
        {"ovary diseases =0\r\n", "ovary diseases=01\r\n"},
        {"infertility-description=\r\n", "INFERTILITY-DESCRIPTION=\"quoted\"\r\n"},
        {"birth date=\r\n", "birth date=7\r\n"},
    };
    for (const auto &[from, to] : edits) {
        // QByteArray::replace does nothing when the text is absent. Without this check a changed
        // name or default would quietly remove the edit and the test would prove less than it
        // seems to.
        ASSERT_TRUE(edited.contains(from)) << from;
        edited.replace(from, to);
    }
    ASSERT_TRUE(WriteAll(path, edited));
    const QByteArray start = ReadAll(path);
    const TCardLoad load = LoadPatientCard(path);
    // Reading strips the blanks around name and value and ignores letter case in both section and
    // key; the quotes further down are dropped as well.
    EXPECT_EQ(load.Card[0].Text, QStringLiteral("Smith"));
    EXPECT_TRUE(load.Card[size_t(CardEntryIndex("alchbxAnamnezGinekologYaichnVospalenie"))].Checked);
    EXPECT_EQ(load.Card[size_t(CardEntryIndex("ntmemAnamnezGinekologBesplodie"))].Text, QStringLiteral("quoted"));

    // Nothing was changed, so nothing may be rewritten. The flag shows why values must be compared
    // by meaning: "01" reads as checked, and writing it afresh would turn it into "1".
    SavePatientCard(path, load.Card);
    EXPECT_EQ(ReadAll(path), start);
    // The second save shows that saving settles at once and does not add lines each time.
    SavePatientCard(path, load.Card);
    EXPECT_EQ(ReadAll(path), start);
    // The table's key ends in a blank and the file's key does not. Had the save failed to match
    // them, a second ovary line would have been appended.
    EXPECT_EQ(start.count("ovary diseases"), 1);

    TPatientCard changed = load.Card;
    changed[size_t(CardEntryIndex("aledBirthDateDay"))].Text = QStringLiteral("8");
    SavePatientCard(path, changed);
    // The expected file is the edited one with a single digit exchanged, so any other line tidied
    // up by the save would show as a difference.
    QByteArray expected = start;
    expected.replace("birth date=7\r\n", "birth date=8\r\n");
    EXPECT_EQ(ReadAll(path).toStdString(), expected.toStdString());
}

// The counterpart of the hand-edited card: here the program itself wrote the key with the blank at
// its end. The first save creates the line with 1, the second has to find it and set 0, and the
// third changes nothing.
TEST(PatientCardFile, OvaryKeyWithItsBlankIsWrittenOnce)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "1.crd");
    TPatientCard card = DefaultPatientCard();
    const size_t ovary = size_t(CardEntryIndex("alchbxAnamnezGinekologYaichnVospalenie"));
    card[ovary].Checked = true;
    SavePatientCard(path, card);
    card[ovary].Checked = false;
    SavePatientCard(path, card);
    SavePatientCard(path, card);
    const QByteArray bytes = ReadAll(path);
    // The search text lacks the final blank, so it counts the key in both spellings and would
    // catch a second line of either.
    EXPECT_EQ(bytes.count("ovary diseases"), 1);
    EXPECT_FALSE(LoadPatientCard(path).Card[ovary].Checked);
}

TEST(PatientCardFile, FailedWriteLeavesTheCardAsItWas)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "5.crd");
    SavePatientCard(path, DefaultPatientCard());
    const QByteArray before = ReadAll(path);
    TPatientCard card = FullCard();
    QString error;
    try {
        // The limit is destroyed at the end of the try block, before the file is read back. A full
        // card has over a hundred lines and cannot fit into 512 bytes, so the write is bound to
        // fail.
        FileSizeLimit limit(512);
        SavePatientCard(path, card);
    } catch (const EOSError &e) {
        // If no exception comes, the text stays empty and the comparison below fails, so a save
        // that wrongly succeeds is noticed.
        error = e.Text;
    }
    EXPECT_EQ(error, QStringLiteral("Unable to write to ") + path + '\n' + SystemErrorReason(EFBIG)); // the reason: the size limit
    EXPECT_EQ(ReadAll(path), before);
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("5.crd")});
}

TEST(PatientCardFile, SomethingOtherThanACardIsUnreadableAndNeverReplaced)
{
    QTemporaryDir dir;
    // Three things that bear a card's name without being a regular file: a pipe, a directory and a
    // link whose target does not exist.
    const QString fifo = Crd(dir, "1.crd"), folder = Crd(dir, "2.crd"), dangling = Crd(dir, "3.crd");
    // An ordinary open of a pipe for reading waits until somebody opens it for writing. The load
    // therefore has to recognise the pipe beforehand, or this test would hang.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(folder));
    // QFileInfo::exists follows links and would call this one absent. The load must still report
    // that something exists, because the name is taken.
    ASSERT_TRUE(QFile::link(Crd(dir, "nowhere"), dangling));
    for (const QString &path : {fifo, folder, dangling}) {
        const TCardLoad load = LoadPatientCard(path);
        EXPECT_TRUE(load.Exists) << path.toStdString();
        EXPECT_TRUE(load.Unreadable) << path.toStdString();
        // An unreadable card still yields a complete set of default values; only the two flags
        // tell it from a real card with such values.
        EXPECT_EQ(load.Card, DefaultPatientCard());
    }
    // The link is left out of this loop because saving to it succeeds, as shown below.
    for (const QString &path : {fifo, folder})
        EXPECT_THROW(SavePatientCard(path, FullCard()), EOSError) << path.toStdString();
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A link is not read, and saving replaces it by a regular card: nothing is created where it led.
    SavePatientCard(dangling, FullCard());
    // Reading through the link would not prove enough, so the name itself is checked to be a link
    // no longer.
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(LoadPatientCard(dangling).Card, FullCard());
    EXPECT_FALSE(QFileInfo::exists(Crd(dir, "nowhere")));
    // A name that is not there at all sets neither flag, which separates a new card from one that
    // cannot be read.
    const TCardLoad none = LoadPatientCard(Crd(dir, "4.crd"));
    EXPECT_FALSE(none.Exists);
    EXPECT_FALSE(none.Unreadable);
}

TEST(PatientCardFile, CardOfACodeInThePatientsBase)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    // The code is cut at its first dot, so "123.1" and "123.2" share the card 123.crd. A slash
    // becomes an underscore, since it would otherwise lead into a subdirectory.
    const std::map<QString, QString> cases = {
        {QStringLiteral("12.A"), QStringLiteral("12.crd")},   {QStringLiteral("1234"), QStringLiteral("1234.crd")},
        {QStringLiteral("123.1"), QStringLiteral("123.crd")}, {QStringLiteral("123.2"), QStringLiteral("123.crd")},
        {QStringLiteral("a/b"), QStringLiteral("a_b.crd")},   {QStringLiteral("*"), QStringLiteral("*.crd")},
    };
    for (const auto &[code, name] : cases)
        EXPECT_EQ(PatientCardPath(base, code), base + u'/' + name) << code.toStdString();
    // With nothing before the dot there is no name to build, and an empty path is returned instead
    // of one ending in a bare ".crd".
    EXPECT_TRUE(PatientCardPath(base, QString()).isEmpty());
    EXPECT_TRUE(PatientCardPath(base, QStringLiteral(".5")).isEmpty());

    // A card named in other letters is found; the exact name wins; a wildcard code matches no other card.
    ASSERT_TRUE(WriteAll(base + QStringLiteral("/77.CRD"), "[x]\r\n"));
    EXPECT_EQ(PatientCardPath(base, QStringLiteral("77.9")), base + QStringLiteral("/77.CRD"));
    // 77.CRD already lies in the directory, so a lookup that took the star as a pattern would
    // return that patient's card here.
    EXPECT_EQ(PatientCardPath(base, QStringLiteral("*")), base + QStringLiteral("/*.crd"));
    // Both spellings now exist side by side, which needs a file system that distinguishes letter
    // case.
    ASSERT_TRUE(WriteAll(base + QStringLiteral("/77.crd"), "[x]\r\n"));
    EXPECT_EQ(PatientCardPath(base, QStringLiteral("77")), base + QStringLiteral("/77.crd"));
}

TEST(PatientCardFile, NamesFollowTheLanguageBothWays)
{
    QTemporaryDir program;
    const QString module = program.filePath(QStringLiteral("Language.CHN"));
    // The settings are a global object shared with other tests, so the pointer is kept aside and
    // put back at the end.
    CProgramSettings *previous = ProgramSettings;
    // The language is taken up when the settings object is built, so after adding or removing the
    // module the object has to be made anew.
    auto settings = [&] {
        delete ProgramSettings;
        ProgramSettings = new CProgramSettings(program.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    };
    // The lambda deletes whatever the global points to; setting it to null first keeps the saved
    // object alive.
    ProgramSettings = nullptr;
    const QString english = program.filePath(QStringLiteral("en.crd")), chinese = program.filePath(QStringLiteral("cn.crd"));
    const TPatientCard card = FullCard();

    settings(); // English
    SavePatientCard(english, card);
    // The module is copied only after the English card is written, because its presence in the
    // program directory is what switches the names.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZIRA_FIXTURE_DIR "/lang_card.dll"), module));
    settings(); // the module's names
    // Without a loaded module the rest would run with English names and prove nothing about the
    // second language.
    ASSERT_NE(ProgramSettings->LanguageModule, nullptr);
    EXPECT_EQ(LoadText(1200), QStringLiteral("病历1200"));
    SavePatientCard(chinese, card);
    const QByteArray bytes = ReadAll(chinese);
    EXPECT_TRUE(bytes.startsWith(cp936::FromUnicode(QStringLiteral("[病历1200]\r\n键12000=张 0\r\n"))));
    EXPECT_FALSE(bytes.contains("surname"));
    EXPECT_EQ(LoadPatientCard(chinese).Card, card);
    // Names are the only link between a line and its entry. Under the module's names none of the
    // English keys is found, so the whole card reads as default although the file is full.
    EXPECT_EQ(LoadPatientCard(english).Card, DefaultPatientCard());

    ASSERT_TRUE(QFile::remove(module));
    settings(); // English again
    // The same in the other direction: the files have not changed, only the names used to look
    // into them.
    EXPECT_EQ(LoadPatientCard(chinese).Card, DefaultPatientCard());
    EXPECT_EQ(LoadPatientCard(english).Card, card);

    // The test's own object is deleted before the saved pointer returns, so that neither is leaked
    // or deleted twice.
    delete ProgramSettings;
    ProgramSettings = previous;
}

// ---- two workstations on one archive: each window saves what it changed into the card as it is now

namespace {
// A control missing from the table is reported under its name, which is easier to trace than a
// wrong index later on.
int Entry(const char *control)
{
    const int i = CardEntryIndex(control);
    EXPECT_GE(i, 0) << control;
    return i;
}
// Only the text is set; checked state and degree keep their defaults, as they do in a text entry
// that was read from a file.
TCardValue Text(const char *text) { return TCardValue{QString::fromUtf8(text)}; }
} // namespace

TEST(PatientCardMerge, EntriesChangedOnOneSideMergeAndTheSameEntryChangedOnBothCollides)
{
    // The card both programs started from. What counts as a change on either side is decided by
    // comparison with it, not by comparing the two sides with each other.
    const TPatientCard read = FullCard();
    const int other = Entry("ntedFatherName"), address = Entry("ntedAddress"), pain = Entry("alchbxComplaintPain");
    struct Case {
        const char *what;
        // Each side is described only by its changes, as pairs of entry index and new value that
        // are laid over the common card.
        std::vector<std::pair<int, TCardValue>> mine, theirs;
        // Only two different new values for one entry collide; the same value entered on both
        // sides does not.
        bool collides;
        std::vector<int> theirsKept; // entries that keep the other program's value when the user says NO
    } const cases[] = {
        {"different entries", {{address, Text("Street 1")}}, {{other, Text("Petrovna")}}, false, {}},
        {"one entry, the same value", {{address, Text("Street 1")}}, {{address, Text("Street 1")}}, false, {}},
        {"one entry, two values", {{address, Text("Street 1")}}, {{address, Text("Street 2")}}, true, {address}},
        {"one entry both, another here", {{address, Text("Street 1")}, {other, Text("Ivanovna")}},
         {{address, Text("Street 2")}}, true, {address}},
        {"a flag both ways", {{pain, TCardValue{{}, !read[size_t(pain)].Checked}}},
         {{pain, TCardValue{{}, !read[size_t(pain)].Checked}}}, false, {}},
        {"nothing here", {}, {{address, Text("Street 2")}}, false, {}},
    };
    for (const Case &c : cases) {
        TPatientCard mine = read, disk = read;
        for (const auto &[i, v] : c.mine)
            mine[size_t(i)] = v;
        for (const auto &[i, v] : c.theirs)
            disk[size_t(i)] = v;
        // The merge writes its result into the disk card, so the state before it is kept for the
        // comparisons.
        const TPatientCard before = disk;
        // NO: the other program's value where both changed an entry, this window's other changes.
        TPatientCard kept = before;
        // In the case with two changes here, the address stays "Street 2" from the other program
        // while the father's name still becomes "Ivanovna": refusing to overwrite gives up the
        // disputed entry only.
        for (const auto &[i, v] : c.mine)
            if (std::find(c.theirsKept.begin(), c.theirsKept.end(), i) == c.theirsKept.end())
                kept[size_t(i)] = v;
        EXPECT_EQ(KeepOtherProgramsEntries(read, mine, before), kept) << c.what;
        // Storing alike and being equal coincide in these cases because none of them involves an
        // unchosen degree; the difference between the two is tested after the loop.
        EXPECT_EQ(CardsStoreAlike(kept, before), kept == before) << c.what;
        EXPECT_EQ(MergePatientCard(read, mine, disk, false), !c.collides) << c.what;
        if (c.collides) {
            EXPECT_EQ(disk, before) << c.what << ": a collision changes nothing";
            // With the last argument true this window's value wins in the disputed entries, and
            // the merge reports success.
            EXPECT_TRUE(MergePatientCard(read, mine, disk, true)) << c.what;
        }
        // Both ways end in the same result, the other program's card with all changes of this
        // window laid over it. For the disputed address above that is "Street 1".
        TPatientCard expected = before;
        for (const auto &[i, v] : c.mine)
            expected[size_t(i)] = v;
        EXPECT_EQ(disk, expected) << c.what;
    }
    // Cards compare as they are stored: no degree chosen is stored as the first.
    TPatientCard none = read, first = read;
    // Both -1 and 0 are written as "0", so an unchosen degree alone must not make a card look
    // changed.
    none[size_t(Entry("alrbnBiopsiyaDiagnozDisplaziya"))].Degree = -1;
    first[size_t(Entry("alrbnBiopsiyaDiagnozDisplaziya"))].Degree = 0;
    EXPECT_TRUE(CardsStoreAlike(none, first));
    first[size_t(address)] = Text("Street 9");
    EXPECT_FALSE(CardsStoreAlike(none, first));
}

// Both programs have the card open; one saves other names, then the other saves the address.
TEST(PatientCardMerge, TwoWindowsSavingDifferentEntriesBothKeepTheirChanges)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "9013.crd");
    SavePatientCard(path, FullCard());
    // Both readings are taken before either save, so the second window works from a card that is
    // out of date by the time it saves.
    const TCardLoad a = LoadPatientCard(path), b = LoadPatientCard(path);
    const int other = Entry("ntedFatherName"), address = Entry("ntedAddress");

    TPatientCard aCard = a.Card;
    aCard[size_t(other)] = Text("Petrovna");
    // The call gets what the window found, what it read and what it shows now, and compares these
    // with the file as it stands. The last argument allows overwriting the other side's values.
    TCardSave saved = SavePatientCardChanges(path, a.Exists, a.Card, aCard, false);
    EXPECT_TRUE(saved.Written);
    EXPECT_FALSE(saved.Collided);

    TPatientCard bCard = b.Card;
    bCard[size_t(address)] = Text("Street 1");
    // Window b still holds the old father's name. It did not change that entry, so its outdated
    // value must not go back into the file.
    saved = SavePatientCardChanges(path, b.Exists, b.Card, bCard, false);
    EXPECT_TRUE(saved.Written);
    const TPatientCard now = LoadPatientCard(path).Card;
    EXPECT_EQ(now[size_t(other)].Text, "Petrovna") << "the first window's change stays";
    EXPECT_EQ(now[size_t(address)].Text, "Street 1");
    // The save hands back the merged card, so the window can show the other program's change
    // without another load.
    EXPECT_EQ(saved.OnDisk, now);

    // The same entry saved again from the window's old reading: nothing is written unasked.
    const QByteArray before = ReadAll(path);
    // Three different names now meet: the one b read, "Petrovna" in the file and "Ivanovna" here.
    // The address does not collide, because the file already holds the same "Street 1".
    bCard[size_t(other)] = Text("Ivanovna");
    saved = SavePatientCardChanges(path, b.Exists, b.Card, bCard, false);
    EXPECT_TRUE(saved.Collided);
    EXPECT_FALSE(saved.Written);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(saved.OnDisk, now) << "the card the window shows when the user keeps the other version";
    // The same call with overwriting allowed, as after the user's consent, now puts the window's
    // name into the file.
    saved = SavePatientCardChanges(path, b.Exists, b.Card, bCard, true);
    EXPECT_TRUE(saved.Written);
    EXPECT_EQ(LoadPatientCard(path).Card[size_t(other)].Text, "Ivanovna");
    EXPECT_EQ(LoadPatientCard(path).Card[size_t(address)].Text, "Street 1");
}

TEST(PatientCardMerge, ACardThatAppearedIsMergedAndOneThatWentIsNotMadeAgainUnasked)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "7.crd");
    const int address = Entry("ntedAddress"), other = Entry("ntedFatherName");
    // Neither window found a card; the first one saves it, the second one's save merges into it.
    const TPatientCard shown = DefaultPatientCard();
    // Where no card was found, the default card serves as the common starting point, so only
    // filled-in entries count as changes.
    TPatientCard first = shown, second = shown;
    first[size_t(other)] = Text("Petrovna");
    second[size_t(address)] = Text("Street 1");
    EXPECT_TRUE(SavePatientCardChanges(path, false, shown, first, false).Written);
    // The window still says that it found no card, although the file exists by now. The save has
    // to go by the file, or the first window's entry would be lost.
    EXPECT_TRUE(SavePatientCardChanges(path, false, shown, second, false).Written);
    TPatientCard now = LoadPatientCard(path).Card;
    EXPECT_EQ(now[size_t(other)].Text, "Petrovna");
    EXPECT_EQ(now[size_t(address)].Text, "Street 1");

    // The card moved away (another program changed the patient's code) while a window had it open.
    const TCardLoad open = LoadPatientCard(path);
    // Renaming stands in for the other program: the card lives on under the new code and the old
    // path is empty.
    ASSERT_TRUE(QFile::rename(path, Crd(dir, "8.crd")));
    TPatientCard edited = open.Card;
    edited[size_t(address)] = Text("Street 2");
    // The window had found a card and the file is gone. This counts as a collision even though no
    // entry was changed by anyone else.
    const TCardSave refused = SavePatientCardChanges(path, open.Exists, open.Card, edited, false);
    EXPECT_TRUE(refused.Collided);
    EXPECT_FALSE(QFile::exists(path)) << "no second card of the patient under the old code";
    // With no file to read, the card on disk is reported as the default one.
    EXPECT_EQ(refused.OnDisk, DefaultPatientCard());
    EXPECT_TRUE(SavePatientCardChanges(path, open.Exists, open.Card, edited, true).Written);
    // There is nothing left to merge into, so every entry is written, not only the changed
    // address.
    EXPECT_EQ(LoadPatientCard(path).Card, edited) << "saved over: the window's whole card";
}

// Another program holds the card's lock for longer than a save waits: the save gives up with its message and
// the card stays as it was; once the lock is free the same save merges.
TEST(PatientCardMerge, ACardAnotherProgramKeepsLockedIsLeftAsItIsAfterTheBound)
{
    QTemporaryDir dir;
    const QString path = Crd(dir, "9013.crd");
    SavePatientCard(path, FullCard());
    const QByteArray before = ReadAll(path);
    const TCardLoad open = LoadPatientCard(path);
    TPatientCard edited = open.Card;
    edited[size_t(Entry("ntedAddress"))] = Text("Street 1");
    // Another program of this machine, or a file server for its network client.
    for (const THeldLock kind : {THeldLock::OpenFile, THeldLock::Record}) {
        // Names the kind of lock in every failure message of this round, since both rounds run the
        // same checks.
        SCOPED_TRACE(HeldLockName(kind));
        // The lock is held until the end of the loop body, so it covers the save and the checks
        // after it and is gone before the next round.
        TLockHolder other(QFile::encodeName(path), kind);
        // If the lock was not obtained, the save would succeed and the failure would point at the
        // wrong place.
        ASSERT_TRUE(other.Holding());
        // A bound of 100 milliseconds keeps both rounds short; it ends with this round too.
        TSaveLockWait shortWait(std::chrono::milliseconds(100));
        try {
            // Overwriting is allowed here on purpose: that consent settles disputed entries but
            // does not get past a held lock.
            SavePatientCardChanges(path, open.Exists, open.Card, edited, true);
            // Reached only when no exception was thrown, as a silent return would tell the user
            // that the card was saved.
            ADD_FAILURE() << "the save reported success";
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, FormatNumberedText(LoadText(30292), {path}));
        }
        EXPECT_EQ(ReadAll(path), before);
        // Giving up must leave neither a temporary file nor a separate lock file beside the card.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"9013.crd"});
    }
    // Both locks are released and the file is still as it was read, so the unchanged edit goes
    // through without permission to overwrite.
    const TCardSave saved = SavePatientCardChanges(path, open.Exists, open.Card, edited, false);
    EXPECT_TRUE(saved.Written);
    EXPECT_TRUE(saved.Exists);
    EXPECT_EQ(LoadPatientCard(path).Card, edited);
}
