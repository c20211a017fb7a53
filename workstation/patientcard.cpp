/*
 * Turns a patient's card between its INI file and an array of values, one per row of CardEntries,
 * with that table driving both directions. Loading decodes each row into a value; saving encodes
 * the value again and touches a line only when its meaning changes. For a card shared between
 * programs, three copies are compared: the one read earlier, the window's and the one on disk.
 * SavePatientCardChanges takes the lock, reads the file again, merges and writes, and reports a
 * collision instead of overwriting unless told to. Entries are compared by their stored text, not
 * by the values in memory.
 */
#include "workstation/patientcard.h"

#include "measurement/codefilename.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/storabletext.h"
#include "settings/texthelpers.h"

#include <QFileInfo>

#include <cstring>

using K = TCardKind;

// Section 166 "Lactation" sits between Obstetric and Diseases; keys 12014 to 12015 and 12064 to 12066
// recur in several sections.
const std::array<TCardEntry, CardEntryCount> CardEntries = {{
    {1200, 12000, K::Line, "ntedSurname"}, // 1
    {1200, 12001, K::Line, "ntedName"}, // 2
    {1200, 12002, K::Line, "ntedFatherName"}, // 3
    {1200, 12003, K::Digits, "aledBirthDateDay"}, // 4
    {1200, 12004, K::Digits, "aledBirthDateMonth"}, // 5
    {1200, 12005, K::Digits, "aledBirthDateYear"}, // 6
    {1200, 12006, K::Digits, "aledRegistrationDateDay"}, // 7
    {1200, 12007, K::Digits, "aledRegistrationDateMonth"}, // 8
    {1200, 12008, K::Digits, "aledRegistrationDateYear"}, // 9
    {1200, 12009, K::Line, "ntedAddress"}, // 10
    {1200, 12066, K::Lines, "ntmemPassportComment"}, // 11
    {1207, 12010, K::Flag, "alchbxComplaintPain"}, // 12
    {1207, 12011, K::Flag, "alchbxComplaintMolozivo"}, // 13
    {1207, 12012, K::Flag, "alchbxComplaintSeroznVydelen"}, // 14
    {1207, 12013, K::Flag, "alchbxComplaintKrovVydelen"}, // 15
    {1207, 12014, K::Flag, "alchbxComplaintOther"}, // 16
    {1207, 12015, K::Lines, "ntmemComplaintOther"}, // 17
    {1207, 12016, K::Flag, "alchbxComplaintPregnancy"}, // 18
    {1207, 12017, K::Digits, "aledComplaintPregnancyPeriod"}, // 19
    {1207, 12018, K::Flag, "alchbxComplaintLactation"}, // 20
    {1216, 12019, K::Flag, "alchbxAnamnezMenstrNarushMenstrCikl"}, // 21
    {1216, 12020, K::Lines, "ntmemAnamnezMenstrNarushMenstrCikl"}, // 22
    {1216, 12021, K::Flag, "alchbxAnamnezMenstrPostmenopauza"}, // 23
    {1216, 12022, K::Lines, "ntmemAnamnezMenstrPostmenopauza"}, // 24
    {1216, 12023, K::Flag, "alchbxAnamnezAnamnezMenstrGormonKontrazeptiv"}, // 25
    {1216, 12024, K::Lines, "ntmemAnamnezMenstrNazvGormKontr"}, // 26
    {1216, 12025, K::Lines, "ntmemAnamnezMenstrPeriodPriemGormKontr"}, // 27
    {1223, 12026, K::Flag, "alchbxAnamnezSomatichOzhiren"}, // 28
    {1223, 12027, K::Flag, "alchbxAnamnezSomatichGiperton"}, // 29
    {1223, 12028, K::Lines, "ntmemAnamnezSomatichGiperton"}, // 30
    {1223, 12029, K::Flag, "alchbxAnamnezSomatichSaharnDiabet"}, // 31
    {1223, 12030, K::Lines, "ntmemAnamnezSomatichSaharnDiabet"}, // 32
    {1223, 12031, K::Flag, "alchbxAnamnezSomatichShitovidn"}, // 33
    {1223, 12032, K::Lines, "ntmemAnamnezSomatichShitovidn"}, // 34
    {1223, 12014, K::Flag, "alchbxAnamnezSomatichOther"}, // 35
    {1223, 12015, K::Lines, "ntmemAnamnezSomatichOther"}, // 36
    {1230, 12033, K::Flag, "alchbxAnamnezGinekologBesplodie"}, // 37
    {1230, 12034, K::Lines, "ntmemAnamnezGinekologBesplodie"}, // 38
    {1230, 12035, K::Flag, "alchbxAnamnezGinekologYaichnVospalenie"}, // 39
    {1230, 12036, K::Flag, "alchbxAnamnezGinekologYaichnKista"}, // 40
    {1230, 12037, K::Flag, "alchbxAnamnezGinekologYaichnRak"}, // 41
    {1230, 12038, K::Flag, "alchbxAnamnezGinekologYaichnEndometrioz"}, // 42
    {1230, 12039, K::Flag, "alchbxAnamnezGinekologYaichnOther"}, // 43
    {1230, 12040, K::Lines, "ntmemAnamnezGinekologYaichnOther"}, // 44
    {1230, 12041, K::Flag, "alchbxAnamnezGinekologMatkaVospalen"}, // 45
    {1230, 12042, K::Flag, "alchbxAnamnezGinekologMatkaMioma"}, // 46
    {1230, 12043, K::Flag, "alchbxAnamnezGinekologMatkaRak"}, // 47
    {1230, 12044, K::Flag, "alchbxAnamnezGinekologMatkaEndometrioz"}, // 48
    {1230, 12045, K::Flag, "alchbxAnamnezGinekologMatkaOther"}, // 49
    {1230, 12046, K::Lines, "ntmemAnamnezGinekologMatkaOther"}, // 50
    {1230, 12014, K::Flag, "alchbxAnamnezGinekologOther"}, // 51
    {1230, 12015, K::Lines, "ntmemAnamnezGinekologOther"}, // 52
    {1237, 12047, K::Flag, "alchbxAnamnezAkusherskAbort"}, // 53
    {1237, 12048, K::Digits, "aledAnamnezAkusherskAbort"}, // 54
    {1237, 12049, K::Flag, "alchbxAnamnezAkusherskRody"}, // 55
    {1237, 12050, K::Digits, "aledAnamnezAkusherskRody"}, // 56
    {166, 12051, K::Flag, "alchbxAnamnezLactatiyaDo1Mes"}, // 57
    {166, 12052, K::Flag, "alchbxAnamnezLactatiyaBolee1Mes"}, // 58
    {166, 12053, K::Flag, "alchbxAnamnezLactatiyaBolee1God"}, // 59
    {1243, 12054, K::Flag, "alchbxZabolevanTravma"}, // 60
    {1243, 12055, K::Lines, "ntmemZabolevanTravma"}, // 61
    {1243, 12056, K::Flag, "alchbxZabolevanMastit"}, // 62
    {1243, 12057, K::Lines, "ntmemZabolevanMastit"}, // 63
    {1243, 12058, K::Flag, "alchbxZabolevanFibrKistMastopatiya"}, // 64
    {1243, 12059, K::Lines, "ntmemZabolevanFibrKistMastopatiya"}, // 65
    {1243, 12060, K::Flag, "alchbxZabolevanKistyi"}, // 66
    {1243, 12061, K::Lines, "ntmemZabolevanKistyi"}, // 67
    {1243, 12062, K::Flag, "alchbxZabolevanRak"}, // 68
    {1243, 12063, K::Lines, "ntmemZabolevanRak"}, // 69
    {1243, 12014, K::Flag, "alchbxZabolevanOther"}, // 70
    {1243, 12015, K::Lines, "ntmemZabolevanOther"}, // 71
    {1248, 12064, K::Flag, "alchbxIssledovPalppaciyaIzmenDiffuzn"}, // 72
    {1248, 12065, K::Flag, "alchbxIssledovPalppaciyaIzmenOchag"}, // 73
    {1248, 12066, K::Lines, "ntmemIssledovPalppaciyaComment"}, // 74
    {1252, 12064, K::Flag, "alchbxUZIIzmenDiffuzn"}, // 75
    {1252, 12065, K::Flag, "alchbxUZIIzmenOchag"}, // 76
    {1252, 12066, K::Lines, "ntmemUZIComment"}, // 77
    {1253, 12064, K::Flag, "alchbxMammografIzmenDiffuzn"}, // 78
    {1253, 12065, K::Flag, "alchbxMammografIzmenOchag"}, // 79
    {1253, 12066, K::Lines, "ntmemMammografComment"}, // 80
    {1254, 12064, K::Flag, "alchbxBiopsiyaIzmenDiffuzn"}, // 81
    {1254, 12065, K::Flag, "alchbxBiopsiyaIzmenOchag"}, // 82
    {1254, 12062, K::Flag, "alchbxBiopsiyaDiagnozRak"}, // 83
    {1254, 12067, K::Flag, "alchbxBiopsiyaDiagnozProliferaziya"}, // 84
    {1254, 12068, K::Flag, "alchbxBiopsiyaDiagnozDisplaziya"}, // 85
    {1254, 12069, K::Degree, "alrbnBiopsiyaDiagnozDisplaziya"}, // 86
    {1254, 12070, K::Flag, "alchbxBiopsiyaDiagnozVnutripotokPapil"}, // 87
    {1254, 12071, K::Flag, "alchbxBiopsiyaDiagnozFibrodeanoma"}, // 88
    {1254, 12014, K::Flag, "alchbxBiopsiyaDiagnozOther"}, // 89
    {1254, 12015, K::Lines, "ntmemBiopsiyaDiagnozOther"}, // 90
    {1261, 12064, K::Flag, "alchbxGistologiyaIzmenDiffuzn"}, // 91
    {1261, 12065, K::Flag, "alchbxGistologiyaIzmenOchag"}, // 92
    {1261, 12058, K::Flag, "alchbxGistologiyaDiagnozFibroznKistoznMastopat"}, // 93
    {1261, 12071, K::Flag, "alchbxGistologiyaDiagnozFibroadenoma"}, // 94
    {1261, 12072, K::Flag, "alchbxGistologiyaDiagnozLipoma"}, // 95
    {1261, 12070, K::Flag, "alchbxGistologiyaDiagnozVnutripotokPapilloma"}, // 96
    {1261, 12073, K::Flag, "alchbxGistologiyaDiagnozAdenokarz"}, // 97
    {1261, 12074, K::Flag, "alchbxGistologiyaDiagnozDolkRak"}, // 98
    {1261, 12075, K::Flag, "alchbxGistologiyaDiagnozVnutripotokRak"}, // 99
    {1261, 12076, K::Flag, "alchbxGistologiyaDiagnozZhelezRak"}, // 100
    {1261, 12077, K::Flag, "alchbxGistologiyaDiagnozSkirr"}, // 101
    {1261, 12078, K::Flag, "alchbxGistologiyaDiagnozSolidnRak"}, // 102
    {1261, 12079, K::Flag, "alchbxGistologiyaDiagnozNedifferenzRak"}, // 103
    {1261, 12056, K::Flag, "alchbxGistologiyaDiagnozMastit"}, // 104
    {1261, 12080, K::Flag, "alchbxGistologiyaDiagnozPosttravmFiboz"}, // 105
    {1261, 12081, K::Flag, "alchbxGistologiyaDiagnozAdenoz"}, // 106
    {1261, 12014, K::Flag, "alchbxGistologiyaDiagnozOther"}, // 107
    {1261, 12015, K::Lines, "ntmemGistologiyaDiagnozOther"}, // 108
}};

// The names are matched exactly, letter case included, and control must not be null. The result is
// also the position in a TPatientCard; test for -1 before using it as an index.
int CardEntryIndex(const char *control)
{
    for (int i = 0; i < CardEntryCount; ++i)
        if (std::strcmp(CardEntries[i].Control, control) == 0)
            return i;
    return -1;
}

namespace {
// Line breaks of the window ('\n') and of the stored form (CR LF before ";;").
QString ToCrLf(const QString &text)
{
    // Existing CR LF pairs shrink to LF first. Without that step "a\r\nb" would come out as
    // "a\r\r\nb", with a stray CR in front of the break.
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\n', QLatin1String("\r\n"));
    return t;
}

QString FromCrLf(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}
} // namespace

// Text that does not fit the kind is not reported but falls back to a fixed value: a flag stored
// as 5 is checked, one stored as abc is not. Digits are taken as they stand, without a check that
// they are digits.
TCardValue CardValueFromIni(TCardKind kind, const std::optional<QString> &stored)
{
    TCardValue v;
    switch (kind) {
    case K::Flag: v.Checked = stored && ParseInteger(*stored).value_or(0) != 0; break;
    case K::Digits:
    case K::Line: v.Text = stored.value_or(QString()); break;
    case K::Lines: v.Text = FromCrLf(IniToText(stored.value_or(QString()))); break;
    case K::Degree: {
        // A missing key and unusable text differ here: nothing stored gives 0, a stored 2 gives 2,
        // while 3 or text that is no integer gives -1, which stands for none of the three buttons.
        const int d = stored ? ParseInteger(*stored).value_or(-1) : 0;
        v.Degree = d >= 0 && d <= 2 ? d : -1;
        break;
    }
    }
    return v;
}

// Different values can give the same text: degree -1 and degree 0 both become 0. The comparisons
// further down build on this text, so such a difference does not count as a change.
QString CardValueToIni(TCardKind kind, const TCardValue &value)
{
    switch (kind) {
    case K::Flag: return value.Checked ? QStringLiteral("1") : QStringLiteral("0");
    // Written bare: blanks and tabs at both ends would not come back from the file.
    case K::Digits:
    case K::Line: return StoredBare(value.Text);
    case K::Lines: return StoredBare(TextToIni(ToCrLf(value.Text)));
    case K::Degree: return QString::number(value.Degree >= 0 && value.Degree <= 2 ? value.Degree : 0);
    }
    return QString();
}

QString CardSectionName(const TCardEntry &e) { return LoadText(e.Section); }
QString CardKeyName(const TCardEntry &e) { return LoadText(e.Key); }

TCardValue ReadCardEntry(const CIniFile &ini, int index)
{
    const TCardEntry &e = CardEntries[size_t(index)];
    const QString section = CardSectionName(e), key = CardKeyName(e);
    // A missing key stays nullopt instead of becoming an empty text, because CardValueFromIni
    // takes a missing degree as 0 but text that is no integer as -1. The index must already lie in
    // 0 to CardEntryCount - 1, as operator[] does not check it.
    std::optional<QString> stored;
    // A language without the names has no entry to read.
    if (!section.isEmpty() && !key.isEmpty() && ini.KeyExists(section, key))
        stored = ini.ReadString(section, key, QString());
    return CardValueFromIni(e.Kind, stored);
}

TPatientCard DefaultPatientCard()
{
    TPatientCard card;
    for (int i = 0; i < CardEntryCount; ++i)
        card[size_t(i)] = CardValueFromIni(CardEntries[size_t(i)].Kind, std::nullopt);
    return card;
}

TPatientCard ReadPatientCard(const CIniFile &ini)
{
    TPatientCard card;
    for (int i = 0; i < CardEntryCount; ++i)
        card[size_t(i)] = ReadCardEntry(ini, i);
    return card;
}

void WritePatientCard(CIniFile &ini, const TPatientCard &card)
{
    for (int i = 0; i < CardEntryCount; ++i) {
        const TCardEntry &e = CardEntries[size_t(i)];
        const QString section = CardSectionName(e), key = CardKeyName(e);
        // A language without one of the names skips the entry: its value is not saved, and no line
        // with an empty name appears.
        if (section.isEmpty() || key.isEmpty())
            continue;
        const TCardValue &value = card[size_t(i)];
        // The comparison below uses stored text on both sides: a flag line reading 5 and a checked
        // value both give "1", so the 5 stays. KeyExists has to be asked as well, since a missing
        // key reads as the default and a default value would then never be added to the file.
        const QString stored = CardValueToIni(e.Kind, value);
        // An entry that already reads as this value keeps its line, spelling and all.
        if (ini.KeyExists(section, key) && CardValueToIni(e.Kind, ReadCardEntry(ini, i)) == stored)
            continue;
        ini.WriteString(section, key, stored);
    }
}

QString PatientCardPath(const QString &patientsBase, const QString &code)
{
    return PatientCodeFilePath(patientsBase, code, QStringLiteral(".crd"));
}

// An empty path returns at once with a default card and Exists false, and no file is opened for
// it. Exists and Unreadable tell an absent card from one that is there but cannot be read, since
// both carry default values.
TCardLoad LoadPatientCard(const QString &path)
{
    TCardLoad load;
    load.Path = path;
    if (path.isEmpty())
        return load;
    // A card that is a link is not read (a link to a system file would have its lines copied into the
    // patients base): it counts as unreadable, and saving replaces the link by a regular file.
    const CIniFile ini(path, TIniLinks::ArchiveFile);
    load.Exists = ini.FileExisted();
    load.Unreadable = ini.Unreadable() || (load.Exists && !ini.FileExisted());
    load.Card = load.Unreadable ? DefaultPatientCard() : ReadPatientCard(ini);
    return load;
}

// Writes every entry of card with no comparison against an earlier reading: what another program
// saved meanwhile gives way to this card's values. SavePatientCardChanges merges instead.
void SavePatientCard(const QString &path, const TPatientCard &card)
{
    CIniFile ini(path, TIniLinks::ArchiveFile);
    if (path.isEmpty())
        throw EOSError(QStringLiteral("Unable to write to %1").arg(path));
    WritePatientCard(ini, card);
    ini.UpdateFile();
}

namespace {
// Two values of an entry compare as they are stored.
bool SameStored(int i, const TCardValue &a, const TCardValue &b)
{
    // The == of TCardValue would see degree -1 and 0, or "a\r\nb" and "a\nb", as different,
    // although each pair gives the same line in the file.
    const TCardKind kind = CardEntries[size_t(i)].Kind;
    return CardValueToIni(kind, a) == CardValueToIni(kind, b);
}

// This window changed the entry, and the other program changed it to something else.
bool EntryCollides(int i, const TPatientCard &read, const TPatientCard &mine, const TPatientCard &disk)
{
    // All three stored texts must differ from one another. Read A, mine B, disk C collides; read
    // A, mine B, disk B does not, as both made the same change. A flag has only two stored texts
    // and therefore never collides.
    const size_t n = size_t(i);
    return !SameStored(i, mine[n], read[n]) && !SameStored(i, disk[n], read[n]) && !SameStored(i, disk[n], mine[n]);
}
} // namespace

bool MergePatientCard(const TPatientCard &read, const TPatientCard &mine, TPatientCard &disk, bool overwrite)
{
    // The full check comes before the first assignment, so a return of false leaves disk untouched
    // instead of half merged.
    if (!overwrite)
        for (int i = 0; i < CardEntryCount; ++i)
            if (EntryCollides(i, read, mine, disk))
                return false;
    // An entry this window left alone keeps the disk's value, even if another program changed it.
    // With read A, mine B, disk C this step is reached only with overwrite, and B wins.
    for (int i = 0; i < CardEntryCount; ++i)
        if (!SameStored(i, mine[size_t(i)], read[size_t(i)]))
            disk[size_t(i)] = mine[size_t(i)];
    return true;
}

TPatientCard KeepOtherProgramsEntries(const TPatientCard &read, const TPatientCard &mine, const TPatientCard &disk)
{
    // Starting from the disk's card, only entries changed by this window without a collision need
    // copying. Read A, mine B, disk A gives B; read A, mine B, disk C keeps C.
    TPatientCard kept = disk;
    for (int i = 0; i < CardEntryCount; ++i)
        if (!SameStored(i, mine[size_t(i)], read[size_t(i)]) && !EntryCollides(i, read, mine, disk))
            kept[size_t(i)] = mine[size_t(i)];
    return kept;
}

bool CardsStoreAlike(const TPatientCard &a, const TPatientCard &b)
{
    for (int i = 0; i < CardEntryCount; ++i)
        if (!SameStored(i, a[size_t(i)], b[size_t(i)]))
            return false;
    return true;
}

// Ends as Written with the merged card in OnDisk, as Collided with the disk's state there and
// nothing written, or with an exception. The lock object lives until the return, so it covers
// reading, merging and writing.
TCardSave SavePatientCardChanges(const QString &path, bool readExisted, const TPatientCard &read,
                                 const TPatientCard &mine, bool overwrite)
{
    if (path.isEmpty())
        throw EOSError(QStringLiteral("Unable to write to %1").arg(path));
    // Every save of the card takes its lock: the card read below is the one the rename replaces.
    CFileReplaceLock lock;
    const RegularFileStatus locked = lock.AcquireForSave(FileNameBytes(path));
    if (locked == RegularFileStatus::Busy)
        throw EOSError(FormatNumberedText(LoadText(30292), {path}));
    // A card this user may not write (another account's, a read-only mark) is never replaced: the window
    // keeps its entries, and the user hears why.
    if (locked == RegularFileStatus::Failed)
        throw EOSError(QStringLiteral("Unable to write to %1").arg(path) + QLatin1Char('\n') + SystemErrorReason(errno));
    // Opened only after the lock is held. Opened earlier, it could hold a card that another
    // program replaced during the wait, and the merge would undo that save.
    CIniFile ini(path, TIniLinks::ArchiveFile);
    TCardSave result;
    result.Exists = ini.FileExisted();
    if (!ini.FileExisted()) {
        result.OnDisk = DefaultPatientCard();
        // A card that was read and has since vanished is not written back unasked, as that would
        // undo its removal. With overwrite, or when there was none at reading, mine goes in whole,
        // since there is nothing to merge with.
        if (readExisted && !overwrite) {
            result.Collided = true;
            return result;
        }
        result.OnDisk = mine;
    } else if (ini.Unreadable()) {
        result.OnDisk = mine; // never replaced, except a link (UpdateFile decides)
    } else {
        result.OnDisk = ReadPatientCard(ini);
        if (!MergePatientCard(read, mine, result.OnDisk, overwrite)) {
            result.Collided = true;
            return result;
        }
    }
    // OnDisk is written here, not mine: after a merge it also holds the entries another program
    // saved, and writing mine would drop them.
    WritePatientCard(ini, result.OnDisk);
    // Only EFileNotOnDisk is caught, because the card already has its new content then and Written
    // has to become true. Other exceptions pass to the caller before Written is set.
    try {
        UpdateProfileFile(ini);
    } catch (const EFileNotOnDisk &e) {
        result.NotOnDisk = e.Text;
    }
    result.Written = true;
    result.Exists = true;
    return result;
}
