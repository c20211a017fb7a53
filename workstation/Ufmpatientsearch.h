#pragma once
// The patient search and archive dialog. In its search use the search panel finds patients of an archive
// folder by name, code and examination date and opens the chosen ones; its folder panel switches the
// search to another folder. In its archive use only the folder panel is shown: it chooses or creates the
// folder of the patients base or of the norm base (also the start-up questions and the new month's offer).
#include "settings/ALControls.h"
#include "settings/formconventions.h"
#include "measurement/patientslist.h"

#include <functional>
#include <optional>

class QLabel;

// What the dialog needs of the main window and its set of panels.
struct TPatientSearchHost {
    std::function<void(const TPatientsList &list, int index)> OpenPatient;
    // Several patients at once, in this order (without it, OpenPatient one after another).
    std::function<void(const TPatientsList &list, const QList<int> &indexes)> OpenPatients;
    std::function<void()> CloseAll;
    // Asked before CloseAll: false keeps every band (a new measurement without its file stays).
    std::function<bool()> MayCloseAll;
    // The code the main window's top bar shows.
    std::function<QString()> SelectedCode;
    // The main window remembers the folder the search switched to.
    std::function<void(const QString &folder)> SetNewArchiveName;
    // The folder dialog; none when the user cancelled it.
    std::function<std::optional<QString>(const QString &start)> BrowseFolder;
    // Ends the program (the CANCEL of a start-up folder question).
    std::function<void()> EndProgram;
    bool MultiWindowMode = false;
};
// The host over the main window and the set of panels.
TPatientSearchHost MainSearchHost();

// The variants of the archive use.
enum class ArchiveVariant { NewMonth, NormMissing, NormBase, PatientsBase };

class TfmPatientSearch : public TFormBase {
    Q_OBJECT
public:
    explicit TfmPatientSearch(QWidget *parent = nullptr);
    TfmPatientSearch(TPatientSearchHost host, QWidget *parent = nullptr);
    ~TfmPatientSearch() override;

    TShape *RzBorder1, *RzBorder2;
    TALRadioButton *alrbnPatient, *alrbnArchive;
    // Folder panel.
    QWidget *plArchiveSearch;
    QLabel *lSearchArchive, *lCurrentArchive, *lNewArchive;
    TALCheckBox *alchbxChangeArchive;
    TALEdit *aledCurrentArchive, *aledNewArchive;
    TALButton *albnObzor, *albnOk, *albnCancel;
    // Search panel.
    QWidget *plPatientSearch;
    QLabel *lPatientSearch, *lPatientCurrentArchive, *lPatientCount, *lFIOSearch, *lCodeSearch,
        *lMeasuringDateSearch, *lMeasuringDay, *lMeasuringMonth, *lMeasuringYear, *lSearchResult;
    TALEdit *aledPatientCurrentArchiv, *aledPatientCount, *aledFIOSearch, *aledCodeSearch, *aledMeasuringDay,
        *aledMeasuringMonth, *aledMeasuringYear;
    TTntEdit *ntedFIOSearch;
    TShape *shFIOSearch;
    TALListBox *allstbxPatients;
    TALButton *albnSearch, *albnLoad, *albnCancelLoad;

    TPatientsList SearchPatients;
    bool ArchiveUse = false;
    bool NewMonthMode = false;
    // CANCEL ends the program (a base folder missing at start-up).
    bool CancelEndsProgram = false;
    // The current year of the date check (the system clock unless a test sets another).
    int CurrentYear = 0;

    // The search command: the patients of folder, the folder the last search switched to.
    void ConfigureSearch(const QString &folder, const QString &newArchiveName);
    // The archive command: only the folder panel, in one of its variants.
    void ConfigureArchive(ArchiveVariant variant, const QString &current, const QString &proposed,
                          bool cancelEndsProgram);

    void albnSearchClick();
    void albnLoadClick();
    void albnObzorClick();
    void albnOkClick();
    void albnCancelClick();
    void alrbnPatientClick();
    // Whether the dialog may close with the result; false keeps it open.
    bool FormCloseAllowed(int result);
    // The code of a result line.
    static QString ItemCode(const QListWidgetItem *item);

protected:
    void showEvent(QShowEvent *e) override;
    void done(int r) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    void UpdateOkFromFolders();
    // Titles the dialog with the text of the number (kept at every showing).
    void SetTitleText(int textId);
    void SetNameFieldLit(bool lit);
    void FolderNotFound();
    TPatientSearchHost Host;
};

extern TfmPatientSearch *fmPatientSearch;
