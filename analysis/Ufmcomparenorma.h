#pragma once
// TfmCompareNorma: the norm selection form. The user ticks which conditions the norm files must share with
// the measurement under study (season, age decade, births, physiological period, position, side). Bound to
// a panel it shows the patient's conditions, rescans the panel's norm list at every changed tick and shows
// the counts and the chosen norm's statistics of each layer; unbound (several panels picked in the select
// prompt) only the ticks count, and the caller applies them to each picked panel.
#include <QPointer>
#include <array>

#include "analysis/normalist.h"
#include "settings/formconventions.h"

class QLabel;
class TALButton;
class TALCheckBox;
class TALListBox;
class TIzmerPanel;
class TPatientPanels;
class TShape;

class TfmCompareNorma : public TFormBase {
    Q_OBJECT
public:
    explicit TfmCompareNorma(QWidget *parent = nullptr);

    // Binds the form to the panel: the panel's list (made over its record with every filter off and
    // scanned when it has none), the reference conditions, the counts and the statistics.
    void ShowPatientConditions(TIzmerPanel *panel);
    // The statistics pane from the norm files of the bound panel's list.
    void ShowNormStatistics();
    // The click of each of the six check boxes.
    void alchbxYearTimeClick();
    // Opens or closes the statistics pane.
    void albnNormaStatusticsClick();

    // The six ticks in filter order.
    NormFilter Ticks() const;

    QPointer<TIzmerPanel> Panel;
    TShape *RzBorder1, *Shape9, *shPatient;
    QLabel *lUslSozdNormy, *lVybor, *lPatient, *lYearTime, *lAge, *lDelivery, *lPeriod, *lPosition, *lSide, *lWhole,
        *lSelection, *lStatistikaVibrNormy;
    TALCheckBox *alchbxYearTime, *alchbxAge, *alchbxDelivery, *alchbxPeriod, *alchbxPosition, *alchbxSide;
    TALButton *albnNormaStatustics, *albnOk, *albnCancel;
    TALListBox *allstbxCompareList;
    std::array<TShape *, 7> Shapes{};
    std::array<QLabel *, 7> lLayer{}, lMin{}, lMax{}, lAverage{}, lRMSD{}, lExtremum{};

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    std::array<TALCheckBox *, 6> Boxes() const;
    void ShowStatistics(const NormLayerStatistics &s);
};

extern TfmCompareNorma *fmCompareNorma;

// The texts of the reference conditions as the form shows them: season, age, births, period, position, side
// ("-" where a value has no text).
struct NormConditionTexts {
    QString Season, Age, Childbirths, Period, Position, Side;
};
NormConditionTexts ConditionTexts(const COMPARE_NORMA_DATA &key);

// The norm button of a bound panel: the form bound to it, shown modally; true after OK with files listed.
bool SelectNormFiltersOf(TIzmerPanel *panel);
// OK of the select prompt in its norm kind: the unbound form; after OK each picked panel's list takes the
// ticks, is rescanned and switches the panel's norm comparison (and histogram mode) on where files match;
// the panel's statistics and histogram windows are recomputed.
void ComparePickedPanelsWithNorm(TPatientPanels &set);
