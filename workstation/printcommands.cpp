// The main window's print command, the printing of the chosen measurements and the select prompt's blink.
#include "workstation/Ufmmain.h"

#include "analysis/Ufmcomparenorma.h"
#include "export/printing.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/commandhelp.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/guard.h"
#include "settings/printoutput.h"
#include "workstation/mainlogic.h"

#include <QDir>
#include <QPrinter>
#include <QScopeGuard>
#include <QTimer>

namespace {
// Runs the print dialog on a landscape printer titled "ZIRA measurement"; prints when confirmed.
void PrintThroughDialog(TfmMain *w)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(LoadText(167));
    // The system's print dialog has no page of its own: it opens PRINT's, also after the select prompt.
    const TCommandHelpScope help(w->Button(Command::Print));
    if (ChoosePrinter(w, printer))
        w->PrintMeasurements(printer);
}

void SetChoiceLabel(TIzmerPanel *p, int tag, const QString &text)
{
    p->lIzmerenie->setProperty("Tag", tag);
    p->lIzmerenie->setText(tag ? text : QString());
}
} // namespace

void TfmMain::SetUpOutputCommands()
{
    tmSelectIzmer = new QTimer(this);
    tmSelectIzmer->setInterval(500);
    connect(tmSelectIzmer, &QTimer::timeout, this, Guarded([this] { tmSelectIzmerTimer(); }));
    TSelectPromptHooks &h = SelectPromptHooks();
    h.SetSelecting = [](bool selecting) {
        if (!fmMain)
            return;
        fmMain->SelectingMeasurement = selecting;
        fmMain->ApplyMode();
    };
    h.HelpContext = [](SelectPromptKind kind) {
        const bool screening = ProgramSettings && ProgramSettings->ScreeningMode;
        switch (kind) {
        case SelectPromptKind::Print: return CommandHelpContext(Command::Print, screening);
        case SelectPromptKind::CompareNorma: return CommandHelpContext(Command::CompareNorma, screening);
        case SelectPromptKind::Compare: break;
        }
        return CommandHelpContext(Command::Compare, screening);
    };
    h.StartTimer = [] {
        if (fmMain)
            fmMain->tmSelectIzmer->start();
    };
    h.StopTimer = [] {
        if (fmMain)
            fmMain->tmSelectIzmer->stop();
    };
    h.BeginPrintPicking = [] {
        if (!fmMain || !fmMain->Panels)
            return;
        // The prompt's OK is enabled while at least one panel is picked.
        fmMain->Panels->EnablePromptOk = [](bool enable) {
            if (fmErrorMessage)
                fmErrorMessage->albnOK->setEnabled(enable);
        };
        fmMain->Panels->PickedCount = 0;
        fmMain->Panels->NumberForReport();
    };
    h.ComparePickedWithNorm = [] {
        if (fmMain && fmMain->Panels)
            ComparePickedPanelsWithNorm(*fmMain->Panels);
    };
    h.PrintPicked = [] {
        if (fmMain)
            PrintThroughDialog(fmMain);
    };
    // Closing the prompt: the compared panels go unless a comparison window is open; every pick, report
    // number and caption is cleared, but for the labels of the panels a comparison window compares.
    h.ClearPicks = [] {
        if (!fmMain || !fmMain->Panels)
            return;
        TPatientPanels &panels = *fmMain->Panels;
        if (!fmMain->ComparingMeasurements)
            for (QPointer<TIzmerPanel> *ref : {&panels.SecondComparedPanel, &panels.FirstComparedPanel}) {
                if (*ref)
                    SetChoiceLabel(*ref, 0, QString());
                *ref = nullptr;
            }
        for (TIzmerPanel *p : panels.PanelList) {
            p->Picked = false;
            p->ReportNumber = 0;
            p->FigureText.clear();
            // The bands compared keep their labels until the comparison ends.
            if (!fmMain->ComparingMeasurements || (p != panels.FirstComparedPanel && p != panels.SecondComparedPanel))
                SetChoiceLabel(p, 0, QString());
        }
        panels.PickedCount = 0;
    };
}

void TfmMain::albnCompareNormaClick()
{
    if (!Panels)
        return;
    // One measurement: its own norm selection; several: picked in the prompt first.
    if (Panels->PanelList.size() == 1) {
        TIzmerPanel *p = Panels->PanelList.first();
        p->NormComparison = false;
        p->ToggleNormComparison();
        return;
    }
    ShowSelectMeasurementPrompt(SelectPromptKind::CompareNorma);
}

void TfmMain::tmSelectIzmerTimer()
{
    // 1.
    if (!SelectingMeasurement || !fmErrorMessage || !fmErrorMessage->SelectMode()) {
        tmSelectIzmer->stop();
        return;
    }
    if (!Panels)
        return;
    const SelectPromptKind kind = fmErrorMessage->PromptKind();
    auto toggled = [](const TIzmerPanel *p) { return p->lIzmerenie->property("Tag").toInt() == 0 ? 1 : 0; };
    if (kind == SelectPromptKind::Print || kind == SelectPromptKind::CompareNorma) {
        // 2.-3. The picked panels blink their figure text or "Selected".
        for (TIzmerPanel *p : Panels->PanelList)
            if (p->Picked)
                SetChoiceLabel(p, toggled(p), kind == SelectPromptKind::Print ? p->FigureText : LoadText(195));
        return;
    }
    // 4. The two panels of a comparison.
    TIzmerPanel *first = Panels->FirstComparedPanel, *second = Panels->SecondComparedPanel;
    if (!first)
        return;
    const int tag = toggled(first);
    SetChoiceLabel(first, tag, LoadText(161) + QStringLiteral(" 1"));
    if (second)
        SetChoiceLabel(second, tag, LoadText(161) + QStringLiteral(" 2"));
}

void TfmMain::PrintMeasurements(QPrinter &printer)
{
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(LoadText(167));
    TComparisonPrintSource *comparison = ComparingMeasurements && ComparisonPrintSource ? ComparisonPrintSource()
                                                                                        : nullptr;
    if (comparison) {
        PrintOn(printer, [comparison](QPagedPaintDevice &device) { PrintComparison(device, *comparison); });
        return;
    }
    if (!Panels)
        return;
    QList<std::optional<TPrintBlock>> order;
    for (int index : Panels->ReportOrder) {
        if (index >= 0 && index < Panels->PanelList.size())
            order.append(PrintBlockOf(*Panels->PanelList[index]));
        else
            order.append(std::nullopt);
    }
    PrintOn(printer, [&order](QPagedPaintDevice &device) { PrintOrder(device, order); });
}

void TfmMain::albnPrintClick()
{
    if (Busy || !Panels)
        return;
    // 5. The program folder stays the current folder, whatever a printer driver did.
    auto home = qScopeGuard([] {
        if (!QDir::setCurrent(ProgramSettings->ProgramFolder()))
            ShowMessageBox(QStringLiteral("The folder %1 cannot be made the current folder.")
                               .arg(ProgramSettings->ProgramFolder()));
    });
    TComparisonPrintSource *comparison = ComparingMeasurements && ComparisonPrintSource ? ComparisonPrintSource()
                                                                                        : nullptr;
    if (comparison) {
        // 2. The comparison window gives way to the print dialog while it runs.
        comparison->SetStayOnTop(false);
        auto back = qScopeGuard([comparison] { comparison->SetStayOnTop(true); });
        PrintThroughDialog(this);
    } else if (Panels->PanelList.size() == 1) {
        // 3.
        Panels->ReportOrder = {0};
        PrintThroughDialog(this);
    } else if (Panels->PanelList.size() > 1) {
        // 4. The user picks the panels; the prompt's OK prints them.
        ShowSelectMeasurementPrompt(SelectPromptKind::Print);
    }
}
