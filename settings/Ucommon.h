#pragma once
// The settings object of the program: language module, numbered texts and every user setting.
#include <QDate>
#include <QString>
#include <memory>
#include <optional>

#include "settings/texthelpers.h"

class CPEResourceModule;

// The conductivity correction of the factory settings (a band's values plus this; a norm's are never corrected).
constexpr double kFactoryConductivityCorrection = -0.15;

class CProgramSettings {
public:
    // Uses the running program's file (ProgramFilePath) and version.
    CProgramSettings();
    // For a program file elsewhere (tests): the language module and the settings file are looked for
    // beside programFile; programVersion is the program's "FileVersion" (none = no version information).
    CProgramSettings(const QString &programFile, const std::optional<QString> &programVersion);
    ~CProgramSettings();
    CProgramSettings(const CProgramSettings &) = delete;
    CProgramSettings &operator=(const CProgramSettings &) = delete;

    // Text number id from the accepted language module, else from the program's own table; an id the
    // table in use lacks gives "". At most 254 bytes in code page 936, cut on a character boundary,
    // unless SetWholeTexts(true); a text of our own number (IsOwnTextNumber) is always whole. Safe on any
    // thread: it reads only what the constructor fixed.
    QString LoadText(int id) const;
    // The capture program returns every text whole. Set once at start, before any thread starts.
    static void SetWholeTexts(bool whole);

    // How the keys that depend on the working mode are read.
    enum class ModeKeys {
        Current,                 // under ScreeningMode's suffix
        ScreeningElseDiagnostics // the capture station: " Screening", missing: " Diagnostics", then the default
    };
    // flag clear and the settings file exists: reads every key under ScreeningMode (or as modeKeys says;
    // the defaults follow ScreeningMode); otherwise the factory values (with flag clear, after message 2500).
    void LoadFromIni(bool factory, ModeKeys modeKeys = ModeKeys::Current);
    // Writes every key under ScreeningMode. Throws EOSError "Unable to write to <path>"; the old file is
    // then unchanged.
    void SaveToIni();

    QString ProgramFile() const { return FProgramFile; }
    QString ProgramFolder() const;
    // <program folder>/<program file name>.ini
    QString IniPath() const;

    // The accepted language module, or null: texts then come from the program's own table.
    std::unique_ptr<const CPEResourceModule> LanguageModule;
    bool ScreeningMode = false;
    QString PatientsBase;
    QString NormBase;
    double ArchiveChangeDate = 0; // whole days since 30 December 1899
    double ContrastLeft = 0;
    double ContrastRight = 0;
    bool ColorScale = false;
    bool HighlightArea = false;
    bool BenignChanges = false;
    bool SuspiciousChanges = false;
    double HighlightLower = 0;
    double HighlightUpper = 0;
    double ScaleMin = 0;
    double ScaleMax = 0;
    double ConductivityCorrection = 0;
    bool InvertingScale = false;
    bool ShowParameters = false;
    bool RelativeScale = false;
    bool ShowIntegralImage = false;
    bool Show3DOutsideContacts = false;
    bool HistogramGraphType = false;
    int InterpolationCoefficient = 0;
    int ConductivityScale = 0; // 0, 1, 2 = 16, 32, 64 colours
    int HeterogeneityColors[8] = {}; // 0x00BBGGRR
    QString ProtocolOrganization;
    QString ProtocolDoctor;
    bool SoundGoodContact = false;
    bool SoundEndOfMeasurement = false;
    int GoodContactsPercent = 0;
    QString AudioFileGoodContacts;
    QString AudioFileEndOfMeasurement;
    QString ReportOrganization;
    QString ReportDepartment;
    QString ReportDoctor;
    QString ReportPlace;
    QString ReportDisclaimer; // line breaks stored as ";;"
    QString ReportSignature;
    QString ReportDevice;
    QString ReportPhone;
    QString ReportEmail;
    QString ReportLogo;
    // Category (Norm, local changes, risk group, violation of the scheme) x 3 + kind
    // (0 Conclusion, 1 Interpretation, 2 Suggestion).
    QString ReportTexts[12];
    bool AdditionalMeasurement2 = false;
    bool AdditionalMeasurement3 = false;
    int Periods2 = 0, Periods3 = 0;
    int Frequency2 = 0, Frequency3 = 0;
    int Current2 = 0, Current3 = 0;
    bool RussianHelp = false;

private:
    void LoadLanguageModule(const std::optional<QString> &programVersion);
    void SetFactoryValues();
    QString FProgramFile;
};

// The one settings object, created at start-up after the QApplication and before any window.
extern CProgramSettings *ProgramSettings;

// LoadText on ProgramSettings (the program's own table when no settings object exists yet).
QString LoadText(int id);

// The running program's file: QCoreApplication::applicationFilePath(), unless a test set another.
QString ProgramFilePath();
void SetProgramFilePath(const QString &path); // empty restores the default

// Days since 30 December 1899 <-> dates, as ArchiveChangeDate holds them.
double DateToDays(const QDate &date);
QDate DaysToDate(double days);
