/*
 * Makes the capture station's decisions that need no window: where each command sits in the
 * column, which controls are shown and enabled, and how a patient card becomes the header of a
 * record. One command table feeds both the column layout and the enabled flags, so a single index
 * means the same command in both. The functions keep no state between calls and work only on what
 * they are given. A card that cannot be used is reported through a status, which CardPickupMessage
 * then turns into the text to show.
 */
#include "capture/capturelogic.h"

#include "platform/codepage.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace capture {

namespace {
// Indexed by the numeric value of Command, so the entries must stay in the order of the
// enumerators. If the two orders differed, a button would get another command's name, caption and
// Working flag.
const CommandInfo Commands[CommandCount] = {
    {"rzbnPatientList", 100, true},
    {"rzbnPatientSearch", 101, false},
    {"rzbnPatientNew", 102, false},
    {"rzbnMedCard", 103, false},
    {"rzbnPatientArchive", 104, false},
    {"rzbnMeasuring", 105, true},
    {"rzbnMeasuringInformation", 106, false},
    {"rzbnPatientEdit", 107, false},
    {"rzbnMultiWindowMode", 109, false},
    {"rzbnSelectRegion", 110, false},
    {"rzbnContrast", 111, true},
    {"rzbnColorScale", 113, false},
    {"rzbnShowParemeters", 114, false},
    {"rzbnHistogrStat", 115, false},
    {"rzbnHistogrammSettings", 116, false},
    {"rzbnCompareNorma", 117, false},
    {"rzbnCompare", 118, false},
    {"rzbnProto", 119, false},
    {"rzbnPrint", 120, false},
    {"rzbnOtchet", 245, false},
    {"rzbnCopy", 121, false},
    {"rzbnCopyNorma", 122, false},
    {"rzbnClosePatients", 123, false},
    {"rzbnExit", 124, true},
};
} // namespace

const CommandInfo &CommandInfoOf(Command c) { return Commands[int(c)]; }

std::array<CommandPlace, CommandCount> LayoutCaptureColumn(int screenHeight, const std::function<QString(int)> &text)
{
    std::array<CommandPlace, CommandCount> places{};
    int row = 0;
    for (int i = 0; i < CommandCount; ++i) {
        const Command c = Command(i);
        // The extra step leaves the empty row above a group: HistogrStat has index 13 but lands in
        // row 14, Proto goes from 17 to 19, ClosePatients from 22 to 25, and Exit from 23 to 26.
        if (c == Command::HistogrStat || c == Command::Proto || c == Command::ClosePatients)
            ++row;
        places[size_t(i)].Row = row;
        places[size_t(i)].Tag = row * 10 + 1;
        places[size_t(i)].Caption = text(Commands[i].TextId);
        ++row;
    }
    // Exit is the last command, so its tag gives the row count: 261 / 10 + 1 = 27. A command
    // placed below Exit would not be counted here.
    const int rows = places[size_t(Command::Exit)].Tag / 10 + 1;
    const int h = (screenHeight - TopBarHeight) / rows;
    for (CommandPlace &p : places) {
        p.Top = ((p.Tag + 1) / 10) * h + TopBarHeight;
        p.Height = h;
    }
    CommandPlace &exit = places[size_t(Command::Exit)];
    // The row height is rounded down, so some pixels can remain at the bottom, and Exit takes
    // them. With 1000 pixels below the top bar a row is 37 high; Exit starts 962 below the bar and
    // becomes 38 high.
    exit.Height = screenHeight - exit.Top;
    return places;
}

CaptureModeResult ComputeCaptureApplyMode(const CaptureModeState &s)
{
    CaptureModeResult r;
    if (s.PanelCount == 0) {
        r.LayerCaptionsVisible = false;
        r.IntegralVisible = false;
        r.ClearSelectedCode = true;
        r.AboutSettingsVisible = true;
    } else {
        r.LayerCaptionsVisible = s.AnyPlainRow;
        r.IntegralVisible = s.AnyPlainRow && s.ShowIntegralImage;
        // The settings area and the layer captions exclude each other: one is visible exactly when
        // the other is not, also in the branch without panels.
        r.AboutSettingsVisible = !s.AnyPlainRow;
    }
    r.BackgroundVisible = s.PanelCount == 0;
    r.BandListVisible = s.PanelCount > 0;
    for (int i = 0; i < CommandCount; ++i)
        r.Enabled[size_t(i)] = Commands[i].Working;
    return r;
}

namespace {
void CopyField(char *field, const QByteArray &bytes)
{
    // No length is checked here: the field must have room for the bytes and the closing zero. The
    // callers ensure it with MaxCodeBytes and MaxNameBytes.
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    field[bytes.size()] = '\0';
}
} // namespace

CardPickupResult PickUpPatientCard(const QString &folder, IZMER_DATA &record)
{
    CardPickupResult r;
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isDir()) {
        r.Status = CardPickupStatus::NoWorkFolder;
        return r;
    }
    const QDir dir(folder);
    // The mask matches in any case, as the file system of the card's makers does.
    QStringList entries;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                      QDir::NoDotAndDotDot, QDir::Name))
        if (name.endsWith(QLatin1String(".crd"), Qt::CaseInsensitive))
            entries.append(name);
    // Two cards are as useless as none, since nothing tells which patient is meant. Hidden entries
    // count too.
    if (entries.size() != 1) {
        r.Status = CardPickupStatus::NoCard;
        return r;
    }
    const QString name = entries.first();
    r.CardPath = dir.filePath(name);
    // The suffix is four characters in any case, so "A12.CRD" gives the code "A12", and a file
    // named just ".crd" gives an empty code, refused below.
    r.Code = name.left(name.size() - 4);
    const QByteArray code = cp936::FromUnicode(r.Code);
    // A cut code would name another patient, an empty one none: such a card is refused like a missing one.
    if (code.isEmpty() || code.size() > MaxCodeBytes) {
        r.Status = CardPickupStatus::NoCard;
        return r;
    }

    // Only a plain file is read (a folder, a pipe or a device named like a card gives empty values).
    QString surname, given, other, day, month, year;
    const QFileInfo cardInfo(r.CardPath);
    if (cardInfo.isFile()) {
        const CIniFile card(r.CardPath);
        const QString section = LoadText(1200);
        surname = card.ReadString(section, LoadText(12000), QString());
        given = card.ReadString(section, LoadText(12001), QString());
        other = card.ReadString(section, LoadText(12002), QString());
        day = card.ReadString(section, LoadText(12003), QString());
        month = card.ReadString(section, LoadText(12004), QString());
        year = card.ReadString(section, LoadText(12005), QString());
    }
    QString patientName = surname;
    if (!given.isEmpty())
        patientName += QLatin1Char(' ') + given;
    if (!other.isEmpty())
        patientName += QLatin1Char(' ') + other;

    // Cleared only after the folder and the card are accepted, so NoWorkFolder and NoCard leave
    // the caller's record untouched.
    record.Clear();
    CopyField(record.Header.PatientCode, code);
    CopyField(record.Header.PatientName, cp936::Cut(cp936::FromUnicode(patientName), MaxNameBytes));

    // Day, month and year in this order; the first that is no whole number stops the pick-up there.
    auto toInt = [&r](const QString &text, int &value) {
        bool ok = false;
        // The base is fixed at 10, so "08" reads as 8 and is not taken for an octal number. Blanks
        // around the number are ignored, but BadValue keeps the text as the card had it.
        value = text.trimmed().toInt(&ok, 10);
        if (!ok) {
            r.Status = CardPickupStatus::BadBirthField;
            r.BadValue = text;
        }
        return ok;
    };
    int v = 0;
    // An empty field is no error: it is skipped and the cleared value stays. The same holds for
    // month and year.
    if (!day.isEmpty()) {
        if (!toInt(day, v))
            return r;
        record.Header.BirthDay = uint16_t(v);
    }
    if (!month.isEmpty()) {
        if (!toInt(month, v))
            return r;
        record.Header.BirthMonth = uint8_t(v);
    }
    if (!year.isEmpty()) {
        if (!toInt(year, v))
            return r;
        record.Header.BirthYear = int32_t(v);
    }
    return r;
}

QString CardPickupMessage(const CardPickupResult &r)
{
    switch (r.Status) {
    case CardPickupStatus::Done: return QString();
    case CardPickupStatus::NoWorkFolder: return LoadText(134);
    case CardPickupStatus::NoCard: return LoadText(173);
    case CardPickupStatus::BadBirthField: return FormatNumberedText(LoadText(2306), {r.BadValue});
    }
    return QString();
}

} // namespace capture
