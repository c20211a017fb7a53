/*
 * Keeps the user's settings in an ini file beside the program file and hands out numbered texts,
 * either from the language module or from the built-in table. The constructor settles the language
 * module first, because the ini file's section names and most of its key names are numbered texts
 * themselves: another module means other keys. LoadFromIni fills the fields and replaces values
 * out of range; SaveToIni writes them back under the same keys. Both take the key names through
 * the global ProgramSettings, so it has to point to the object before either runs. ScreeningMode
 * must be set by then too, as it picks the suffix of the mode-dependent keys.
 */
#include "settings/Ucommon.h"
#include "settings/wholetext.h"

#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/peresource.h"
#include "platform/version.h"
#include "settings/fileerror.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"
#include "settings/texts_en.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>

// While this is null the free LoadText and LoadWholeText answer from the built-in table. The
// constructor does not set it; whoever creates the object does.
CProgramSettings *ProgramSettings = nullptr;

namespace {
// Shared by all settings objects and by the free LoadText. The relaxed read in CutTo254 is enough
// because no other data is published through the flag.
std::atomic<bool> g_wholeTexts{false};
// Empty means no override. It has no lock, so it must not be changed while another thread may call
// ProgramFilePath.
QString g_programFileOverride;

// Counted in bytes of code page 936, not in characters: a text of two-byte Chinese characters is
// cut after 127 of them.
constexpr int MaxTextBytes = 254;
// Used for both writing and reading the archive date, so a saved date reads back the same under
// any system locale.
constexpr const char *DateFormat = "dd.MM.yyyy";

const char *OwnTableText(int id)
{
    const TextEntry *e = FindTextEntry(id);
    return e ? e->Text : nullptr;
}

// The text as the system code page holds it in a 255-byte buffer.
QString CutTo254(const QString &text)
{
    // Tested at each call, so the flag also governs texts requested later from a module that is
    // already loaded.
    if (g_wholeTexts.load(std::memory_order_relaxed))
        return text;
    // The limit is in code page bytes, so the text has to be encoded before the cut and decoded
    // after it; cutting the QString itself would count UTF-16 units.
    return cp936::ToUnicode(cp936::Cut(cp936::FromUnicode(text), MaxTextBytes));
}

QString OwnText(int id, bool whole = false)
{
    // An id the table lacks ends as an empty string, so callers need no check of their own.
    const char *t = OwnTableText(id);
    if (!t)
        return QString();
    return whole ? QString::fromUtf8(t) : CutTo254(QString::fromUtf8(t));
}

// ---- value formats of the settings file ----

// The decimal number at the start of the text: blanks, sign, digits, point and digits, exponent; the rest
// is ignored; no number gives 0. Always with '.', whatever the locale.
double ParseDecimalPrefix(const QString &text)
{
    // One byte per character keeps the index arithmetic simple; a character outside Latin-1 cannot
    // turn into a digit and so ends the number.
    const QByteArray s = text.toLatin1();
    int i = 0;
    const int n = int(s.size());
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    // The sign is taken off here because std::from_chars accepts no leading '+'. For "-0.15" the
    // conversion sees "0.15" and the last line negates it.
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const int numberStart = i;
    // Counts the digits on both sides of the point together, so ".5" and "5." are numbers while
    // "." alone is not.
    int digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    // The exponent is looked at ahead with j and taken over only if a digit follows: "2e3" gives
    // 2000, but "2e" and "2e+" leave i at the 'e' and give 2.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        int j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < n && s[j] >= '0' && s[j] <= '9') {
            while (j < n && s[j] >= '0' && s[j] <= '9')
                ++j;
            i = j;
        }
    }
    double v = 0;
    // from_chars does not depend on the locale. When the result is out of range it leaves v
    // unchanged, so the block below has to supply a value.
    const auto [end, ec] = std::from_chars(s.constData() + numberStart, s.constData() + i, v);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double ("1e999") is infinite, and so out of every range; too small is 0.
        const QByteArray number = s.mid(numberStart, i - numberStart).toLower();
        // The sign of the exponent tells the two cases apart: in "1e-999" a '-' follows the 'e',
        // so v becomes 0. Without an 'e' the index is -1 and the number counts as too large.
        const int e = int(number.indexOf('e'));
        const bool tiny = e >= 0 && e + 1 < number.size() && number[e + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -v : v;
}

// Two decimals with '.' in any locale. Further decimals are lost on saving: 0.126 is written as
// "0.13" and comes back as 0.13.
QString DecimalText(double v) { return QString::number(v, 'f', 2); }

// Typed reads on top of the ini file, each with its own fallback. It keeps a reference, so the
// CIniFile must outlive the reader.
class CSettingsReader {
public:
    explicit CSettingsReader(const CIniFile &ini) : Ini(ini) {}
    QString Text(const QString &sec, const QString &key, const QString &def) const
    {
        return Ini.ReadString(sec, key, def);
    }
    int Integer(const QString &sec, const QString &key, int def) const
    {
        // A missing key and a value without a usable integer both give def. Ranges are not checked
        // here; the callers do that.
        if (!Ini.KeyExists(sec, key))
            return def;
        return ParseInteger(Text(sec, key, QString())).value_or(def);
    }
    // Nonzero is true, so "2" counts as set as well as "1".
    bool Flag(const QString &sec, const QString &key, bool def) const { return Integer(sec, key, def ? 1 : 0) != 0; }
    double Decimal(const QString &sec, const QString &key, const QString &def) const
    {
        // The default passes through the same parser as a stored value. It covers a missing key
        // only: a stored "abc" gives 0, not the default. At most the first 20 characters are
        // looked at.
        return ParseDecimalPrefix(Text(sec, key, def).left(20));
    }
    // Changes colour only when a value was read; otherwise the caller's variable keeps what it
    // held before the call.
    void Colour(const QString &sec, const QString &key, const QString &def, int &colour) const
    {
        const QString v = Text(sec, key, def);
        // The prefix is matched with a small x, as ColourText writes it; "0X80ffff" is not taken.
        if (!v.startsWith(QLatin1String("0x")))
            return;
        int digits = 0;
        auto isHex = [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        };
        // Takes at most six hex digits, which keeps the result within 24 bits: "0x80ffff12" gives
        // 0x80ffff and "0x8g" gives 8.
        while (digits < 6 && 2 + digits < v.size() && isHex(v[2 + digits]))
            ++digits;
        if (digits > 0)
            colour = int(v.mid(2, digits).toUInt(nullptr, 16));
    }
    // The counterpart of Quote. One outer pair of quotes is removed, inner quotes stay, and a
    // value without the pair is returned as it is.
    QString Quoted(const QString &sec, const QString &key, const QString &def) const
    {
        QString v = Text(sec, key, def);
        // A lone quote is both the first and the last character, so it passes this test; the size
        // check then turns it into an empty text instead of asking for a length of -1.
        if (!v.isEmpty() && v.front() == u'"' && v.back() == u'"')
            v = v.size() > 1 ? v.mid(1, v.size() - 2) : QString();
        return v;
    }
    const CIniFile &Ini;
};

// An empty text is written without quotes. Any other text gets a pair even if it has quotes of its
// own, so that Quoted removes just the added ones.
QString Quote(const QString &text) { return text.isEmpty() ? text : u'"' + text + u'"'; }

// Text numbers of the words that make up the keys of the report texts. Their order fixes the
// meaning of the ReportTexts index, so reordering either array attaches stored texts to other
// keys.
const int KindWords[3] = {25059, 25028, 25029};
const int CategoryWords[4] = {25060, 25061, 25030, 25042};

QString ReportTextKey(int index)
{
    // The index is category times 3 plus kind and must lie in 0 to 11. Index 7 gives kind 7 % 3 =
    // 1 and category 7 / 3 = 2, so the key is text 25028, a blank and text 25030.
    return LoadText(KindWords[index % 3]) + u' ' + LoadText(CategoryWords[index / 3]);
}

QString DefaultReportText(int index)
{
    // Same index layout as ReportTextKey. The last category shares some texts with the second:
    // index 10 uses the text of index 4, and index 11 that of index 5.
    switch (index) {
    case 0: return LoadText(25031);
    case 1: return LoadText(25048);
    case 2: return LoadText(25034);
    case 3: return LoadText(25032);
    case 4: return LoadText(25043);
    case 5: return LoadText(25036);
    case 6: return LoadText(25031) + u' ' + LoadText(25041);
    case 7: return LoadText(25044);
    case 8: return LoadText(25035);
    case 9: return LoadText(25031) + u' ' + LoadText(25042) + u'.';
    case 10: return LoadText(25043);
    default: return LoadText(25036);
    }
}

// These keys are fixed strings and do not change with the language module. Entry i here belongs to
// entry i of ColourDefaults and of HeterogeneityColors, so the three must keep one order.
const char *const ColourKeys[8] = {"0.00-0.25", "0.25-0.50", "0.50-0.75", "0.75-1.00",
                                   "1.00-1.25", "1.25-1.50", "1.50-1.75", "1.75-2.00"};
// Blue is in the high byte and red in the low one: 0xff8000 is full blue, half green and no red.
const int ColourDefaults[8] = {0xffffff, 0x80ffff, 0x80ff80, 0x80ff00, 0xffff80, 0xff8000, 0x800000, 0x000000};

// Pads to six digits, so 255 is written as "0x0000ff". A colour must fit in 24 bits, since the
// reader takes no more than six digits.
QString ColourText(int c) { return QString::asprintf("0x%.6x", unsigned(c)); }

// Key of the additional measurements: "Measurement #2", "Periods #3" ...
QString AdditionalKey(int word, int number)
{
    // The number follows text 25063 without a blank, so any separator has to come from that text.
    return LoadText(word) + u' ' + LoadText(25063) + QString::number(number);
}

// The generator values of the additional measurements go into one-byte header fields: 1 to 100.
int GeneratorValue(int v, int replacement) { return v >= 1 && v <= 100 ? v : replacement; }

// The file holds the number of colours, the field holds the scale index. A count other than the
// three listed, such as 48, becomes index 0, which is saved again as 16.
int ColourCountToScale(int count) { return count == 16 ? 0 : count == 32 ? 1 : count == 64 ? 2 : 0; }
int ScaleToColourCount(int scale) { return scale == 1 ? 32 : scale == 2 ? 64 : 16; }

// Taken from the clock at each call, as two digits of the month, an underscore and four digits of
// the year. It is a bare folder name; SetFactoryValues puts the program folder before it.
QString MonthYearFolder() { return QDate::currentDate().toString(QStringLiteral("MM_yyyy")); }

// The fixed format is tried first, so 03.04. is 3 April even where the system puts the month
// first. The system's short date and then its short date with time follow; a time of day is
// dropped.
std::optional<QDate> ParseDate(const QString &text)
{
    const QString t = text.trimmed();
    QDate d = QDate::fromString(t, QLatin1String(DateFormat));
    if (!d.isValid())
        d = QLocale::system().toDate(t, QLocale::ShortFormat);
    if (!d.isValid())
        d = QLocale::system().toDateTime(t, QLocale::ShortFormat).date();
    if (!d.isValid())
        return std::nullopt;
    return d;
}
} // namespace

// Day 0 is 30 December 1899, so 1 January 1900 is day 2. The way back drops a fraction: 2.75 is
// also 1 January 1900.
double DateToDays(const QDate &date) { return double(QDate(1899, 12, 30).daysTo(date)); }
QDate DaysToDate(double days) { return QDate(1899, 12, 30).addDays(qint64(days)); }

QString ProgramFilePath()
{
    // The override comes first, so that it works with or without an application object;
    // applicationFilePath needs one.
    if (!g_programFileOverride.isEmpty())
        return g_programFileOverride;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QString();
}

// Affects settings objects constructed afterwards; an existing one keeps the path it copied into
// FProgramFile.
void SetProgramFilePath(const QString &path) { g_programFileOverride = path; }

CProgramSettings::CProgramSettings() : CProgramSettings(ProgramFilePath(), ProgramFileVersion()) {}

CProgramSettings::CProgramSettings(const QString &programFile, const std::optional<QString> &programVersion)
    : FProgramFile(programFile)
{
    // Runs after FProgramFile is initialised, as the module is looked for in the folder of that
    // path.
    LoadLanguageModule(programVersion);
}

// Defined here and not in the header because the unique_ptr needs the full type CPEResourceModule
// to delete it, and the header only declares that class.
CProgramSettings::~CProgramSettings() = default;

void CProgramSettings::SetWholeTexts(bool whole) { g_wholeTexts.store(whole); }

QString CProgramSettings::ProgramFolder() const { return QFileInfo(FProgramFile).absolutePath(); }

QString CProgramSettings::IniPath() const
{
    // completeBaseName drops only the last extension: "my.app.exe" gives "my.app.ini".
    const QFileInfo info(FProgramFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QLatin1String(".ini");
}

// Accepts the module if it has the resource BASE and its version agrees with the program's up to
// the last dot. In every other case LanguageModule ends null and the built-in table serves the
// texts.
void CProgramSettings::LoadLanguageModule(const std::optional<QString> &programVersion)
{
    const QString path = ProgramFolder() + QLatin1String("/Language.CHN");
    if (!QFileInfo::exists(path))
        return;
    std::unique_ptr<CPEResourceModule> module = CPEResourceModule::Open(path);
    if (!module)
        return; // not loadable: silently the program's own texts
    // While the module is being checked it is already the one texts come from, so the messages' box
    // is captioned in the module's language.
    LanguageModule = std::move(module);
    // Both facts are collected first and judged after the try block, so an EPEFormat from either
    // call drops the module without a message.
    bool hasBase = false;
    std::optional<QString> moduleVersion;
    try {
        hasBase = LanguageModule->FindRCData(QStringLiteral("BASE")).has_value();
        moduleVersion = LanguageModule->FileVersion();
    } catch (const EPEFormat &) {
        // The member already holds the module at this point, so returning without the reset would
        // leave a file that could not be read in use.
        LanguageModule.reset();
        return;
    }
    QString message;
    // A missing BASE is reported ahead of the version. If either side has no version, the
    // comparison is skipped and the module is accepted.
    if (!hasBase) {
        message = QStringLiteral("Incorrect language library\n") + path + QStringLiteral("\nResource BASE not found");
    } else if (programVersion && moduleVersion) {
        auto cutBehindLastDot = [](const QString &v) {
            const qsizetype dot = v.lastIndexOf(u'.');
            return dot < 0 ? v : v.left(dot + 1);
        };
        if (cutBehindLastDot(*programVersion) != cutBehindLastDot(*moduleVersion))
            message = QStringLiteral("Incorrect language library version\n") + path +
                      QStringLiteral("\nNecessary version ") + *programVersion;
    }
    // The reset comes after the delivery because the message still needs the module; from then on
    // texts come from the built-in table.
    if (!message.isEmpty()) {
        DeliverMessage(MessageKind::Message, message);
        LanguageModule.reset();
    }
}

QString CProgramSettings::LoadText(int id) const
{
    // The cut is the language module's texts' own limit (a 255-byte buffer); texts of our own numbers
    // are written for this program, some longer (a question that lists files), and are never cut.
    const bool own = IsOwnTextNumber(id);
    if (!LanguageModule)
        return OwnText(id, own);
    try {
        // With a module in use, a number it lacks gives an empty text and not the built-in one, so
        // the two tables do not mix. Own numbers are the exception and fall back to the built-in
        // text, uncut.
        const std::optional<QString> text = LanguageModule->LoadString(id);
        if (!text && own)
            return OwnText(id, true);
        if (!text)
            return QString();
        return own ? *text : CutTo254(*text);
    } catch (const EPEFormat &) {
        return QString();
    }
}

QString LoadText(int id)
{
    // Members of the class also come here through ::LoadText, so they get the module of the object
    // ProgramSettings points to, which need not be their own.
    if (ProgramSettings)
        return ProgramSettings->LoadText(id);
    return OwnText(id, IsOwnTextNumber(id));
}

QString LoadWholeText(int id)
{
    // As LoadText, without the cut.
    if (!ProgramSettings || !ProgramSettings->LanguageModule)
        return OwnText(id, true);
    // A module that cannot be read gives an empty text here as in LoadText, so no exception
    // reaches the caller.
    try {
        const std::optional<QString> text = ProgramSettings->LanguageModule->LoadString(id);
        if (!text && IsOwnTextNumber(id))
            return OwnText(id, true);
        return text.value_or(QString());
    } catch (const EPEFormat &) {
        return QString();
    }
}

// Does more than assign fields: it also creates both base folders on disk. ScreeningMode and
// RussianHelp are left alone. Several values differ from the defaults LoadFromIni uses for a
// missing key; ShowIntegralImage, for one, is true here and false there.
void CProgramSettings::SetFactoryValues()
{
    const QString folder = ProgramFolder();
    PatientsBase = folder + u'/' + MonthYearFolder();
    NormBase = folder + QLatin1String("/NORM");
    QDir().mkpath(PatientsBase);
    QDir().mkpath(NormBase);
    ArchiveChangeDate = DateToDays(QDate::currentDate());
    ContrastLeft = 0;
    ContrastRight = 1;
    ColorScale = false;
    // Index 2 stands for 64 colours.
    ConductivityScale = 2;
    HighlightArea = BenignChanges = SuspiciousChanges = false;
    HighlightLower = HighlightUpper = 0;
    ConductivityCorrection = kFactoryConductivityCorrection;
    InvertingScale = false;
    ShowIntegralImage = true;
    RelativeScale = false;
    ScaleMin = 0;
    ScaleMax = 1;
    Show3DOutsideContacts = false;
    ShowParameters = true;
    HistogramGraphType = true;
    InterpolationCoefficient = 3;
    ProtocolOrganization.clear();
    ProtocolDoctor.clear();
    std::copy(std::begin(ColourDefaults), std::end(ColourDefaults), HeterogeneityColors);
    ReportOrganization.clear();
    ReportDoctor.clear();
    ReportPlace.clear();
    ReportPhone.clear();
    ReportEmail.clear();
    ReportDepartment.clear();
    ReportLogo.clear();
    // Loaded without the cut, as LoadFromIni does for its default, so a long disclaimer is the
    // same by either route.
    ReportDisclaimer = ::LoadWholeText(25038);
    ReportSignature = ::LoadText(25037);
    ReportDevice.clear();
    for (int i = 0; i < 12; ++i)
        ReportTexts[i] = DefaultReportText(i);
    AdditionalMeasurement2 = AdditionalMeasurement3 = false;
    Periods2 = Periods3 = 10;
    Frequency2 = 20;
    Frequency3 = 80;
    Current2 = 10;
    Current3 = 80;
    SoundGoodContact = SoundEndOfMeasurement = false;
    GoodContactsPercent = 75;
    AudioFileGoodContacts.clear();
    AudioFileEndOfMeasurement.clear();
}

void CProgramSettings::LoadFromIni(bool factory, ModeKeys modeKeys)
{
    const QString path = IniPath();
    // Message 2500 is for a file that is missing; a caller who asks for the factory values gets
    // them silently.
    if (factory || !QFileInfo::exists(path)) {
        if (!factory)
            DeliverMessage(MessageKind::Message, ::LoadText(2500));
        SetFactoryValues();
        return;
    }
    const CIniFile ini(path);
    // Something that is no readable file (a FIFO, a device, no access): said once, then the defaults;
    // saving will not replace it either.
    if (ini.Unreadable())
        DeliverMessage(MessageKind::Message, FormatNumberedText(::LoadText(156), {path}));
    const CSettingsReader r(ini);
    // The suffix, with its leading blank, must be built exactly as in SaveToIni, or saved values
    // are not found again.
    const QString mode = u' ' + ::LoadText(ScreeningMode ? 25049 : 25050);
    auto T = [](int id) { return ::LoadText(id); };
    // The key of a mode-dependent value in section sec.
    auto M = [&](const QString &sec, int id) {
        if (modeKeys == ModeKeys::Current)
            return T(id) + mode;
        // Decided key by key, so one load can mix values of both modes. If neither key exists, the
        // diagnostics key is returned and the reader then uses the default.
        const QString screening = T(id) + u' ' + T(25049);
        return ini.KeyExists(sec, screening) ? screening : T(id) + u' ' + T(25050);
    };

    const QString base = T(25000);
    PatientsBase = r.Text(base, T(25001), MonthYearFolder());
    NormBase = r.Text(base, T(25002), QStringLiteral("NORM"));
    const QString today = QDate::currentDate().toString(QLatin1String(DateFormat));
    // A missing key counts as today. A date that cannot be read brings message 2501 and day 0,
    // which SaveToIni would write as 30.12.1899.
    if (const auto date = ParseDate(r.Text(base, T(25003), today))) {
        ArchiveChangeDate = DateToDays(*date);
    } else {
        DeliverMessage(MessageKind::Message, T(2501));
        ArchiveChangeDate = 0;
    }

    const QString image = T(25051);
    // The default follows ScreeningMode even when modeKeys lets the value come from the other
    // mode's key.
    ContrastLeft = r.Decimal(image, M(image, 25004), ScreeningMode ? QStringLiteral("1.30") : QStringLiteral("0.00"));
    // A value out of range becomes 0 in both modes, not the missing-key default: 1.6 gives 0 even
    // where a missing key gives 1.30. Infinity from the parser is caught here too.
    if (ContrastLeft < -0.5 || ContrastLeft > 1.5)
        ContrastLeft = 0;
    ContrastRight = r.Decimal(image, M(image, 25005), ScreeningMode ? QStringLiteral("1.30") : QStringLiteral("1.00"));
    if (ContrastRight < -0.5 || ContrastRight > 1.5)
        ContrastRight = 1;
    ColorScale = r.Flag(image, M(image, 25052), false);
    // A missing key means 64 colours, index 2, whereas a stored count that is not known falls to
    // index 0.
    ConductivityScale = ColourCountToScale(r.Integer(image, M(image, 25053), 64));
    HighlightArea = r.Flag(image, M(image, 25006), false);
    BenignChanges = r.Flag(image, M(image, 25054), false);
    SuspiciousChanges = r.Flag(image, M(image, 25055), false);
    // Negative limits are raised to 0; there is no upper bound.
    HighlightLower = std::max(0.0, r.Decimal(image, M(image, 25007), QStringLiteral("0.00")));
    HighlightUpper = std::max(0.0, r.Decimal(image, M(image, 25008), QStringLiteral("0.00")));
    InvertingScale = r.Flag(image, M(image, 25019), false);
    ShowIntegralImage = r.Flag(image, M(image, 25011), false);
    // Three cases: a missing key gives -0.05, a value outside -1 to 1 gives -0.15, and anything
    // else is kept.
    ConductivityCorrection = r.Decimal(image, T(25009), QStringLiteral("-0.05"));
    if (ConductivityCorrection < -1 || ConductivityCorrection > 1)
        ConductivityCorrection = -0.15;
    RelativeScale = r.Flag(image, T(25010), false);
    ScaleMin = r.Decimal(image, T(25020), QStringLiteral("0"));
    if (ScaleMin < -0.5 || ScaleMin > 1.5)
        ScaleMin = 0;
    ScaleMax = r.Decimal(image, T(25021), QStringLiteral("1"));
    if (ScaleMax < -0.5 || ScaleMax > 1.5)
        ScaleMax = 1;
    // Each limit may be valid alone and the pair still reversed, so this check has to follow both.
    // With ScaleMin 1.2 and ScaleMax 1.6, the maximum first becomes 1, is then below the minimum,
    // and the pair ends as 0 and 1. Equal limits pass.
    if (ScaleMax < ScaleMin) {
        ScaleMin = 0;
        ScaleMax = 1;
    }
    Show3DOutsideContacts = r.Flag(image, T(25017), false);
    ShowParameters = r.Flag(image, T(25012), true);

    const QString histogram = T(25056);
    HistogramGraphType = r.Flag(histogram, T(25014), true);
    InterpolationCoefficient = r.Integer(histogram, T(25015), 3);
    // Leaves 3, 5 and 7 as possible values; 4 and 9 both become 3.
    if (InterpolationCoefficient < 3 || InterpolationCoefficient > 7 || InterpolationCoefficient % 2 == 0)
        InterpolationCoefficient = 3;

    const QString protocol = T(25016);
    ProtocolOrganization = r.Quoted(protocol, T(25057), QString());
    ProtocolDoctor = r.Quoted(protocol, T(25058), QString());

    const QString colours = T(25022);
    // The default goes through the same parser as a stored colour. A stored value that is no
    // colour leaves the entry as it was before the load.
    for (int i = 0; i < 8; ++i)
        r.Colour(colours, QLatin1String(ColourKeys[i]), ColourText(ColourDefaults[i]), HeterogeneityColors[i]);

    const QString report = T(25023);
    ReportOrganization = r.Quoted(report, T(25057), QString());
    ReportDoctor = r.Quoted(report, T(25058), QString());
    ReportPlace = r.Quoted(report, T(25024), QString());
    // These four are read without removing quotes because SaveToIni writes them without any; both
    // sides have to change together.
    ReportPhone = r.Text(report, T(25045), QString());
    ReportEmail = r.Text(report, T(25046), QString());
    ReportDepartment = r.Text(report, T(25047), QString());
    ReportLogo = r.Text(report, T(25067), QString());
    ReportDisclaimer = r.Quoted(report, T(25025), ::LoadWholeText(25038));
    ReportSignature = r.Quoted(report, T(25026), T(25037));
    ReportDevice = r.Quoted(report, T(25027), QString());
    for (int i = 0; i < 12; ++i)
        ReportTexts[i] = r.Quoted(report, ReportTextKey(i), DefaultReportText(i));

    const QString additional = T(25040);
    AdditionalMeasurement2 = r.Flag(additional, AdditionalKey(25062, 2), false);
    AdditionalMeasurement3 = r.Flag(additional, AdditionalKey(25062, 3), false);
    // A value outside 1 to 100 is replaced, not clamped: 101 periods become 10, not 100.
    Periods2 = GeneratorValue(r.Integer(additional, AdditionalKey(25064, 2), 10), 10);
    Periods3 = GeneratorValue(r.Integer(additional, AdditionalKey(25064, 3), 10), 10);
    // The two tens and twenties differ in use: a missing key gives 10, while a stored 0 or 101
    // gives 20.
    Frequency2 = GeneratorValue(r.Integer(additional, AdditionalKey(25065, 2), 10), 20);
    Frequency3 = GeneratorValue(r.Integer(additional, AdditionalKey(25065, 3), 10), 80);
    Current2 = GeneratorValue(r.Integer(additional, AdditionalKey(25066, 2), 10), 10);
    Current3 = GeneratorValue(r.Integer(additional, AdditionalKey(25066, 3), 10), 80);

    const QString sounds = T(25073);
    SoundGoodContact = r.Flag(sounds, T(25068), false);
    SoundEndOfMeasurement = r.Flag(sounds, T(25069), false);
    GoodContactsPercent = r.Integer(sounds, T(25070), 75);
    if (GoodContactsPercent < 50 || GoodContactsPercent > 100)
        GoodContactsPercent = 75;
    AudioFileGoodContacts = r.Text(sounds, T(25071), QString());
    // A sound file that no longer exists is forgotten, and the next SaveToIni then writes an empty
    // path. A relative path is tested against the current directory.
    if (!AudioFileGoodContacts.isEmpty() && !QFileInfo::exists(AudioFileGoodContacts))
        AudioFileGoodContacts.clear();
    AudioFileEndOfMeasurement = r.Text(sounds, T(25072), QString());
    if (!AudioFileEndOfMeasurement.isEmpty() && !QFileInfo::exists(AudioFileEndOfMeasurement))
        AudioFileEndOfMeasurement.clear();
}

// Sets the keys in the CIniFile object first; the file on disk is written by UpdateProfileFile at
// the end. Key numbers, mode suffixes and quoting must mirror LoadFromIni, since a key written
// differently is simply read as missing.
void CProgramSettings::SaveToIni()
{
    CIniFile ini(IniPath());
    const QString mode = u' ' + ::LoadText(ScreeningMode ? 25049 : 25050);
    auto T = [](int id) { return ::LoadText(id); };
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };

    const QString base = T(25000);
    ini.WriteString(base, T(25001), PatientsBase);
    ini.WriteString(base, T(25002), NormBase);
    // ArchiveChangeDate is a day count, so it is turned back into a date in the format that
    // ParseDate tries first.
    ini.WriteString(base, T(25003), DaysToDate(ArchiveChangeDate).toString(QLatin1String(DateFormat)));

    const QString image = T(25051);
    ini.WriteString(image, T(25004) + mode, DecimalText(ContrastLeft));
    ini.WriteString(image, T(25005) + mode, DecimalText(ContrastRight));
    ini.WriteString(image, T(25052) + mode, flag(ColorScale));
    ini.WriteString(image, T(25053) + mode, QString::number(ScaleToColourCount(ConductivityScale)));
    ini.WriteString(image, T(25006) + mode, flag(HighlightArea));
    ini.WriteString(image, T(25054) + mode, flag(BenignChanges));
    ini.WriteString(image, T(25055) + mode, flag(SuspiciousChanges));
    ini.WriteString(image, T(25007) + mode, DecimalText(HighlightLower));
    ini.WriteString(image, T(25008) + mode, DecimalText(HighlightUpper));
    // Written without the mode suffix, like the other keys here that lack it, so both modes share
    // one value.
    ini.WriteString(image, T(25009), DecimalText(ConductivityCorrection));
    ini.WriteString(image, T(25019) + mode, flag(InvertingScale));
    ini.WriteString(image, T(25011) + mode, flag(ShowIntegralImage));
    ini.WriteString(image, T(25010), flag(RelativeScale));
    ini.WriteString(image, T(25020), DecimalText(ScaleMin));
    ini.WriteString(image, T(25021), DecimalText(ScaleMax));
    ini.WriteString(image, T(25017), flag(Show3DOutsideContacts));
    ini.WriteString(image, T(25012), flag(ShowParameters));

    const QString histogram = T(25056);
    ini.WriteString(histogram, T(25014), flag(HistogramGraphType));
    ini.WriteString(histogram, T(25015), QString::number(InterpolationCoefficient));

    const QString protocol = T(25016);
    ini.WriteString(protocol, T(25057), Quote(ProtocolOrganization));
    ini.WriteString(protocol, T(25058), Quote(ProtocolDoctor));

    const QString colours = T(25022);
    // Writes the fixed keys in array order, each colour with the "0x" and six digits the reader
    // expects.
    for (int i = 0; i < 8; ++i)
        ini.WriteString(colours, QLatin1String(ColourKeys[i]), ColourText(HeterogeneityColors[i]));

    const QString report = T(25023);
    ini.WriteString(report, T(25057), Quote(ReportOrganization));
    ini.WriteString(report, T(25058), Quote(ReportDoctor));
    ini.WriteString(report, T(25024), Quote(ReportPlace));
    ini.WriteString(report, T(25045), ReportPhone);
    ini.WriteString(report, T(25046), ReportEmail);
    ini.WriteString(report, T(25047), ReportDepartment);
    ini.WriteString(report, T(25067), ReportLogo);
    ini.WriteString(report, T(25025), Quote(ReportDisclaimer));
    ini.WriteString(report, T(25026), Quote(ReportSignature));
    ini.WriteString(report, T(25027), Quote(ReportDevice));
    // Uses the same index-to-key rule as loading, so entry 7 returns to entry 7 as long as the
    // language module is the same.
    for (int i = 0; i < 12; ++i)
        ini.WriteString(report, ReportTextKey(i), Quote(ReportTexts[i]));

    const QString additional = T(25040);
    ini.WriteString(additional, AdditionalKey(25062, 2), flag(AdditionalMeasurement2));
    ini.WriteString(additional, AdditionalKey(25062, 3), flag(AdditionalMeasurement3));
    ini.WriteString(additional, AdditionalKey(25064, 2), QString::number(Periods2));
    ini.WriteString(additional, AdditionalKey(25064, 3), QString::number(Periods3));
    ini.WriteString(additional, AdditionalKey(25065, 2), QString::number(Frequency2));
    ini.WriteString(additional, AdditionalKey(25065, 3), QString::number(Frequency3));
    ini.WriteString(additional, AdditionalKey(25066, 2), QString::number(Current2));
    ini.WriteString(additional, AdditionalKey(25066, 3), QString::number(Current3));

    const QString sounds = T(25073);
    ini.WriteString(sounds, T(25068), flag(SoundGoodContact));
    ini.WriteString(sounds, T(25069), flag(SoundEndOfMeasurement));
    ini.WriteString(sounds, T(25070), QString::number(GoodContactsPercent));
    // Written as plain text without quotes, as LoadFromIni reads both paths with Text.
    ini.WriteString(sounds, T(25071), AudioFileGoodContacts);
    ini.WriteString(sounds, T(25072), AudioFileEndOfMeasurement);

    // A file named whose folder's flush failed holds every key: EFileNotOnDisk (text 30632) says so.
    UpdateProfileFile(ini);
}
