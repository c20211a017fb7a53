#pragma once
// The PROTOCOL command: opens the patient's saved protocol, or checks the open measurements (one patient,
// a medical card, a usable set of phases and glands) and fills a new protocol page from the records, the
// report settings and the gland statistics of the second layer. Plain code over the panels' records; the
// main window shows the form through the hooks.
#include "measurement/izmerdata.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TIzmerPanel;

// The statistics of one gland and phase.
struct GLAND_STATISTICS {
    float Mean = 0.0f;           // mean of the selected disc cells of the second layer; 0 under two cells
    float SideDivergence = 0.0f; // left record of a phase only: left/right distributions discrepancy x 100
};

// The area of a layer the protocol measures: the corners as drawn (not ordered) in display pixels, and the
// shift that turns pixels into cells (3 at 288 pixels a layer, 2 at 144).
struct TGlandRegion {
    int Left = 0, Top = 0, Right = 288, Bottom = 288;
    int Shift = 3;
};

// What the command reads of one open panel.
struct TProtocolSource {
    IZMER_HEADER Header{};
    std::array<float, kLayerCells> Layer2{}; // grid row 0 is the bottom row of the display
    QString FilePath;
    TGlandRegion Region;
};
// The panel's record, file and the region of its layers the protocol measures.
TProtocolSource ProtocolSourceOf(const TIzmerPanel &panel);
// The region of a panel: the selection dragged on its layers (the whole layer when none is).
TGlandRegion ProtocolRegion(const TIzmerPanel &panel);

// The sets of measurements a protocol describes.
enum TProtocolCase : int32_t {
    pcBothPhases = 0,
    pcPostmenopause = 1,
    pcPregnancy = 2,
    pcLactation = 3,
    pcFirstPhase = 4,
    pcSecondPhase = 5,
};

// The command's work area, cleared at the start of every run.
struct TProtocolData {
    int32_t ProtocolCase = 0;
    // First-phase left, first-phase right, second-phase left, second-phase right; null where none.
    std::array<const TProtocolSource *, 4> ProtocolPanels{};
    std::array<GLAND_STATISTICS, 4> GlandStats{};
    QString ProtocolCardPath;
    void Clear() { *this = TProtocolData(); }
};

// The settings the command reads.
struct TProtocolSettings {
    QString PatientsBase, Organization, Department, Doctor, Place, Phone, Email, Logo;
    double ConductivityCorrection = 0.0;
    static TProtocolSettings Current();
};

// What a new protocol page gets: field texts in the order they are set, the logo file and the file SAVE
// writes.
struct TProtocolPageFill {
    QList<QPair<QString, QString>> Fields;
    QString LogoFile;
    QString ProtocolPath;
    void Set(const QString &field, const QString &text);
    bool Has(const QString &field) const;
    QString Value(const QString &field) const; // the last text set, "" when none
};

// The statistics of the chosen pairs of ProtocolPanels into GlandStats (the other records stay 0).
void ComputeGlandStatistics(TProtocolData &data, double correction);

// Checks the panels and fills the page of a new protocol. current: index of the current panel (it supplies
// the patient). Errors show their message and return false; warnings show theirs and go on.
bool BuildProtocol(TProtocolData &data, const std::vector<TProtocolSource> &panels, int current,
                   const TProtocolSettings &settings, const QDate &today, TProtocolPageFill &fill,
                   const std::function<void()> &applyMode);

// The age-related reference of an age: the stRAST text (with '.' as separator) and its 5th, 50th and
// 95th percentile bounds.
struct TAgeReference {
    QString Text;
    float P5 = 0, P50 = 0, P95 = 0;
};
TAgeReference AgeReference(int age);
// The percentile band of a gland's mean: "<5 pct.", "5-95 pct." or ">95 pct.".
QString AgeBand(float mean, const TAgeReference &ref);
// The structure type of a gland's mean (texts 3703 to 3707).
int StructureTypeText(float mean);
// The physiological period of an age (text number; 0 for age 0, which leaves the field empty).
int AgePeriodText(int age, int32_t protocolCase);

struct TProtocolCommandHooks {
    // Creates the form, loads the file, disables SAVE and shows it.
    std::function<void(const QString &path)> OpenSaved;
    // Creates the form, fills it, scores it, enables SAVE and shows it.
    std::function<void(const TProtocolPageFill &fill)> OpenNew;
    std::function<void()> ApplyMode;
};
enum class TProtocolOutcome {
    Shown,       // a form was opened
    Stopped,     // a check failed (its message was shown)
    CardMissing, // message 173 was shown: the card command is to run
};
TProtocolOutcome RunProtocolCommand(TProtocolData &data, const std::vector<TProtocolSource> &panels, int current,
                                    const TProtocolSettings &settings, const QDate &today,
                                    const TProtocolCommandHooks &hooks);
