#pragma once
// The measurement conditions dialog, the first window of an examination: position, side, segment,
// special condition of the cycle, last menses and births; START writes them with the oscillator values
// and the time stamp into the headers of the examination's three records. The rules live in
// conditions.h; the form moves its controls' states in and out of TConditionsInput.
#include "acquisition/conditions.h"
#include "settings/formconventions.h"

#include <QDate>
#include <QHash>
#include <QList>

#include <array>
#include <functional>

class QLabel;
class QWidget;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALRadioButton;
class TShape;

// The two stations' forms of the dialog, over the same rules. The capture station's edits take any
// length (those of measurement 1 can be edited too), its last-menses edits are checked on every change
// as well as on leaving, Esc does not cancel it, and an edit lights the captions of its Tag only while
// the mouse is over it.
enum class TConditionsLayout { Workstation, Capture };

class TfmIzmerSettings : public TFormBase {
    Q_OBJECT
public:
    // measurements: the examination's three records (record 1 holds the conditions of the last START);
    // currentPanelRecord: the record of the current panel, or null when no panel is current;
    // today and stamp: the calendar day and the clock of the new measurement.
    TfmIzmerSettings(IZMER_DATA *measurements, const IZMER_DATA *currentPanelRecord,
                     QDate today = QDate::currentDate(), std::function<uint32_t()> stamp = NowStamp,
                     TConditionsLayout layout = TConditionsLayout::Workstation, QWidget *parent = nullptr);

    const TConditionsLayout Layout;

    // Controls of the conditions column.
    TShape *RzBorder1;
    QLabel *lUslProvedIzer, *lPosition, *lSide, *lSpecUsl, *lLastMenses, *lLastMensesDay, *lLastMensesMonth,
        *lLastMensesYear, *lDaysPhaze1, *lDaysPhaze2, *lYearsAmmenory, *lWeeksPregancy, *lMonthsLactation,
        *lDaysLactation;
    TALRadioButton *alrbnPositionStand, *alrbnPositionLay, *alrbnSideLeft, *alrbnSideRight;
    TALEdit *aledLastMensesDate, *aledLastMensesMonth, *aledLastMensesYear;
    TALRadioButton *alrbnPhaze1, *alrbnPhaze2, *alrbnAmmenory, *alrbnPregancy, *alrbnLactation;
    TALEdit *aledDaysPhaze1, *aledDaysPhaze2, *aledYearsAmmenory, *aledWeeksPregancy, *aledMonthsLactation,
        *aledDaysLactation;
    TALCheckBox *alchbxDelivery;
    TALButton *albnStart, *albnCancel, *albnSegment;
    // The segment strip.
    QLabel *lSegmen;
    QWidget *plSegment;
    TALRadioButton *alrbnSegmVerhn, *alrbnSegmNaruzhn, *alrbnSegmNizhn, *alrbnSegmVnutren;
    // The oscillator section.
    TShape *RzBorder2;
    QLabel *lVozhbuzhdParametr, *lPeriods, *lFreq, *lCurrent;
    TALCheckBox *alchbxIzmer2, *alchbxIzmer3;
    TALEdit *aledPeriods, *aledFreq, *aledCurrent, *aledPeriods2, *aledFreq2, *aledCurrent2, *aledPeriods3,
        *aledFreq3, *aledCurrent3;
    TALButton *albnDefault;

    QDate Today;
    uint16_t TodayYear = 0, TodayMonth = 0, TodayDay = 0;

    // The controls' states, and setting them from code (no change handler acts meanwhile).
    TConditionsInput ReadControls() const;
    void WriteControls(const TConditionsInput &in);

    // Handlers.
    void SuggestPhaseFromLastMenses();
    void alrbnPhaze1Click();
    void aledLastMensesDateExit();
    void aledLastMensesMonthExit();
    void aledLastMensesYearExit();
    void aledPeriodsExit();
    void aledPeriodsChange();
    void albnDefaultClick();
    void alchbxIzmer2Click();
    void albnSegmentClick();
    void albnStartClick();

    // The oscillator edits by measurement and value (periods, frequency, current).
    std::array<std::array<TALEdit *, 3>, 3> OscillatorEdits{};
    std::array<TALRadioButton *, 5> SpecialRadios{};
    std::array<TALEdit *, seSpecialEditCount> SpecialEdits{};
    std::array<TALRadioButton *, 4> SegmentRadios{};
    // The captions an edit of the capture form lights by its Tag (1..3 last menses, 4..9 the counts,
    // 10 the periods).
    QList<QLabel *> TagLabels(int tag) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LastMensesExit(TMensesPart part, TALEdit *edit);
    void UpdateHeadings();
    void FocusLater(QWidget *w);
    void SetTagLabels(int tag, bool lit);
    QHash<int, QList<QLabel *>> FTagLabels;
    IZMER_DATA *Measurements;
    const IZMER_DATA *CurrentPanelRecord;
    std::function<uint32_t()> Stamp;
    bool Ready = false;
};

extern TfmIzmerSettings *fmIzmerSettings;
