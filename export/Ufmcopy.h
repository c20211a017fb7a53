#pragma once
// The copy destination dialog: what to act on (the current measurement or all, in screening mode the
// patient or the whole base) and where to put it (a diagnosis folder, another folder, a removable drive,
// the CD recorder's staging folder, or e-mail). Its OK prepares the destination; the command that opened
// it reads the dialog before freeing it and does the work (the e-mail archive too) once it is gone.
#include "settings/formconventions.h"

#include <QStringList>
#include <array>
#include <functional>

class QLabel;
class QWidget;
class TALButton;
class TALComboBox;
class TALEdit;
class TALRadioButton;
class TShape;
class CdBurner;

class TfmCopy : public TFormBase {
    Q_OBJECT
public:
    explicit TfmCopy(QWidget *parent = nullptr);
    ~TfmCopy() override;

    TShape *RzBorder1;
    QLabel *lSelecrIzmer;
    TALRadioButton *alrbnCurrent;
    TALRadioButton *alrbnAll;
    QWidget *plSelectDir;
    TShape *RzBorder2;
    QLabel *lSelectDir;
    TALRadioButton *alrbnRak, *alrbnKista, *alrbnFibradenoma, *alrbnLipoma, *alrbnMastit, *alrbnMastopatiya;
    TALRadioButton *alrbnOther;
    TALRadioButton *albnRemovableDrive;
    TALRadioButton *alrbnEMail;
    QLabel *lDir;
    TALEdit *aledDestDir;
    TALButton *albnSearch;
    TALComboBox *alcmbxDrives;
    TALButton *albnOk;
    TALButton *albnCancel;

    // The mount point of each removable drive of alcmbxDrives, in the same order (the recorder has none).
    QStringList DriveRoots;
    QString CdRecorderName;
    QString CdStagingFolder;
    // The recorder's burner while one is listed, else null.
    const CdBurner *CdBurn = nullptr;
    bool CdTargetChosen = false;
    // OK made the destination folder just now (after "Create new?", or in the staging folder): the copy
    // writes into a folder that holds nothing, and removes it again when nothing reaches it.
    bool DestinationMade = false;

    // The main window's highlighting of the current patient's panels (Current/All); may be empty.
    std::function<void(bool samePatient, bool restore)> HighlightPatientPanels;

    // Caller layouts.
    void UseScreeningLayout(bool anyPanelOpen);
    void UseNormLayout();
    // Sets the client height; the destination panel stretches, its lower controls and the buttons follow.
    void SetClientHeight(int height);

    // The destination folder of aledDestDir, a relative one resolved against the program folder.
    QString DestinationFolder() const;
    // The six diagnosis radios in order (texts 20-25 name their folders).
    std::array<TALRadioButton *, 6> DiagnosisRadios() const;

    // Handlers.
    void alrbnRakClick();
    void alrbnAllClick();
    void albnSearchClick();
    void albnOkClick();
    void aledDestDirChange();
    void UpdateCopyLabels();

private:
    QString DriveFolderName() const;
};

extern TfmCopy *fmCopy;

// The files an e-mail choice archives: screening "Base" every measurement file of the patients base,
// screening "Patient" or diagnostics "All" every open panel's file in band order, else the current panel's.
QStringList MailFileList(bool screening, bool all, const QStringList &openPanelFiles, int currentIndex,
                         const QString &patientsBase);
