#pragma once
// The report lists window of the screening report: the four categories on tabs with their patients, the
// boxes that choose which categories PRINT ALL prints, their counts, and the commands TEMPLATE, PRINT
// SINGLE, PRINT ALL and CANCEL.
#include "reports/reportcategories.h"
#include "reports/reportlists.h"
#include "settings/formconventions.h"

#include <array>
#include <memory>

class QLabel;
class QTabWidget;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALListBox;
class TfmOtchetShablon;

class TfmOtchetResult : public TFormBase, public TReportLists {
    Q_OBJECT
public:
    explicit TfmOtchetResult(TOtchetPatientsList *archive, QWidget *parent = nullptr);
    ~TfmOtchetResult() override;

    QTabWidget *rzpctrlOtchet;
    QWidget *tshNorma, *tshOchagIzmenElektropr, *tshGruppaRiska, *tshNarushMammShemy;
    TALListBox *allstbxNorma, *allstbxOchagIzmenElektropr, *allstbxGruppaRiska, *allstbxNarushMammShemy;
    QLabel *lPrint, *lPatientov;
    TALCheckBox *alchbxNorma, *alchbxOchagIzmenElektropr, *alchbxGruppaRiska, *alchbxNarushMammShemy;
    TALEdit *aledNorma, *aledOchagIzmenElektropr, *aledGruppaRiska, *aledNarushMammShemy;
    TALButton *albnShablon, *albnPrintCurrent, *albnPrint, *albnCancel;
    // The page PRINT ALL is drawing, shown once a print has taken longer than PrintProgressDelayMs.
    QLabel *lPrintProgress;
    int PrintProgressDelayMs = 500;
    // The template editor, made with the window and kept for its lifetime.
    std::unique_ptr<TfmOtchetShablon> fmOtchetShablon;

    TReportCategories Categories;

    // TReportLists.
    void AddToReportLists(const TReportLine &line, int category) override;
    void ClearReportLists() override;
    bool HasLines() const override { return Categories.HasLines(); }
    void ShowReportLists(QWidget *archiveForm) override;

    // Fills the lists and counts, shows the tabs of the categories that hold lines and activates Norm.
    void PrepareLists();
    // The category of the active tab.
    int ActiveCategory() const;
    TALListBox *ListOf(int category) const;
    TALCheckBox *IncludeBoxOf(int category) const;
    // The line of a category that a command takes: the selected one, or none.
    const TCategoryLine *SelectedLine(int category) const;

    // Commands.
    void albnShablonClick();
    void albnPrintCurrentClick();
    void PrintAllReports();

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    // The free part of the tab strip shows what lies behind the window.
    void UpdateMask();
    std::array<TALListBox *, 4> Lists() const;
};

extern TfmOtchetResult *fmOtchetResult;
