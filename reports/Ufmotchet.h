#pragma once
// The archive selection form of the screening report: on the left the archive folder and the selection
// criteria, on the right the measurements that pass them, their counts and a destination. From here the
// listed measurements are copied, printed with their criteria, removed from the list, opened in the main
// window, accepted into the report categories and shown in the report lists.
#include "settings/copyoutcome.h"
#include "reports/archivelist.h"
#include "reports/reportlists.h"
#include "settings/formconventions.h"

#include <QStringList>
#include <array>
#include <memory>

class QLabel;
class QListWidgetItem;
class QPrinter;
class TALButton;
class TALCheckBox;
class TALComboBox;
class TALEdit;
class TALListBox;
class TALRadioButton;
class TShape;
class CdBurner;

class TfmOtchet : public TFormBase {
    Q_OBJECT
public:
    explicit TfmOtchet(QWidget *parent = nullptr);
    ~TfmOtchet() override;

    // The modal run of the form. REPORT PRINTING hides the form, which ends a modal run: the run then shows
    // the report lists and runs the form again, so the command that opened it gets its result only at the
    // form's own close.
    int ShowModal();

    // Left half: archive and criteria.
    TShape *shLeft, *shRight;
    QLabel *lCurrentArchive;
    TALEdit *aledCurrentArchive;
    TALButton *albnArhivSearch;
    TALCheckBox *alchbxDate;
    TALEdit *aledFromDay, *aledFromMonth, *aledFromYear, *aledToDay, *aledToMonth, *aledToYear;
    QLabel *lFrom, *lTo, *lDay, *lMonth, *lYear;
    std::array<QLabel *, 4> lSlash{}; // the "/" between the date edits: from-row pair, to-row pair
    TALCheckBox *alchbxVozrDiapazon;
    TALRadioButton *alrbn20, *alrbn21_30, *alrbn31_40, *alrbn41_50, *alrbn51_60, *alrbn61, *alrbnVozrRuchn;
    QLabel *lVozrOt, *lVozrDo;
    TALEdit *aledVozrOt, *aledVozrDo;
    TALCheckBox *alchbxViborSnimkov;
    TALRadioButton *alrbnViborSnimkov_Frontal, *alrbnViborSnimkov_Segments;
    TALCheckBox *alchbxElectropr;
    TALRadioButton *alrbnVruchn, *alrbnFloatOncoMarker;
    QLabel *lVerhnZnach;
    TALEdit *aledVerhnZnach;
    TALCheckBox *alchbxLocalizatsia;
    TALRadioButton *alrbnLocalVneZMSbU, *alrbnLocalVneZMSsU, *alrbnLocalVZMS;
    TALCheckBox *alchbxVozrShkala, *alchbxBol95, *alchbxMen5;
    TALCheckBox *alchbxRashGist;
    QLabel *lBolee, *lProc;
    TALEdit *aledRashGist;
    // Right half: counts, list, destination, commands.
    QLabel *lVsego, *lOtbor, *lPatientov, *lIzmer;
    TALEdit *aledPatientCount, *aledIzmerCount, *aledRezultPatientCount, *aledResultIzmerCount;
    TALListBox *allstbxPatients;
    QLabel *lSelectDir, *lDir;
    TALCheckBox *alchbxRemovableDrive;
    TALEdit *aledDestDir;
    TALButton *albnTargetSearch;
    TALComboBox *alcmbxDrives;
    TALButton *albnPrinyatOtchet, *albnPrintOtchet, *albnPrint, *albnDelete, *albnSave, *albnClose;

    // Own fields.
    QStringList RemovableRoots;
    QString RecorderName;
    QString StagingFolder;
    std::unique_ptr<TOtchetPatientsList> ArchiveList;
    QStringList ViewedLines;
    const CdBurner *Burner = nullptr; // the recorder's burner while one is listed
    bool ToCd = false;
    // What became of SAVE's copy: files not copied, files not confirmed stored, a full destination (the burn
    // asks first unless all went well).
    TCopyOutcome CopyOutcome;
    std::unique_ptr<TReportLists> ReportLists;
    // Set by REPORT PRINTING while the form is run modally: the lists are shown once the run has ended.
    bool ListsAfterHiding = false;

    // The criteria the controls set (the mapping of every handler).
    ReportCriteria CriteriaFromControls() const;
    // Refilters the list and shows the result: lines, counts, PRINT, DEL and SAVE.
    void FilterArchiveList();
    // Scans the archive folder anew and shows its totals.
    void ScanArchive(const QString &folder);
    // The lines of the list box, in order, with what they stand for.
    QList<TReportLine> ListedLines() const;
    // The printed header of the criteria in force.
    QStringList PrintHeaderLines() const;
    // The folder the destination edit names.
    QString DestinationFolder() const;

    // Handlers.
    void CommonClick(QObject *sender);
    void alchbxBol95Click();
    void aledVerhnZnachChange();
    void aledVerhnZnachKeyUp();
    void aledRashGistChange();
    void DateEditChange();
    void DateEditExit();
    void albnArhivSearchClick();
    void albnTargetSearchClick();
    void aledDestDirChange();
    void allstbxPatientsSelectionChange();
    void allstbxPatientsDblClick(QListWidgetItem *item);
    void albnSaveClick();
    void albnPrintClick();
    void albnDeleteClick();
    void albnPrinyatOtchetClick();
    void albnPrintOtchetClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void AddLinesToNorm();
    void UpdateCommandStates();
    void UpdateDateLabels();
    void ShowCounts(TALEdit *patients, TALEdit *measurements, int patientCount, int measurementCount);
    QString ArchiveFolderName() const;
    std::array<TALEdit *, 6> DateEdits() const;
    bool FFilling = false;
};

extern TfmOtchet *fmOtchet;

// The look of the form's check boxes: green text when checked (lime while active), grey when not.
bool PaintArchiveCheckBox(TALCheckBox *b);
