// The main window's output commands: copying (folders, removable drives, the CD recorder, e-mail, the XLS
// base workbook), adding to the norm base and printing.
#include "workstation/Ufmmain.h"

#include "export/Base.h"
#include "export/Ufmcopy.h"
#include "export/copying.h"
#include "export/mailing.h"
#include "export/normbase.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/cdburner.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufmsetproto.h"
#include "settings/texthelpers.h"
#include "workstation/mainlogic.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

namespace {
QList<int> ChosenPanels(const TPatientPanels &panels, bool all)
{
    QList<int> indices;
    if (all) {
        for (int i = 0; i < panels.PanelList.size(); ++i)
            indices << i;
    } else if (panels.CurrentIndex >= 0 && panels.CurrentIndex < panels.PanelList.size()) {
        indices << panels.CurrentIndex;
    }
    return indices;
}
} // namespace

void TfmMain::CopyMeasurementFiles(int index)
{
    if (!fmCopy || !Panels || index < 0 || index >= Panels->PanelList.size())
        return;
    if (!FCopier)
        FCopier = std::make_unique<TMeasurementCopier>(fmCopy->DestinationFolder(), ProgramSettings->PatientsBase,
                                                       fmCopy->albnRemovableDrive->isChecked());
    const TIzmerPanel *p = Panels->PanelList[index];
    FCopier->Copy(p->FilePath, p->PatientCode());
}

void TfmMain::ExportToXlsBase(int index)
{
    if (!fmCopy || !Panels)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    if (!XlsBase)
        XlsBase = std::make_unique<CXLSBaseFile>();
    XlsBase->PanelSource = [this](int i) -> std::optional<TXlsMeasurement> {
        if (!Panels || i < 0 || i >= Panels->PanelList.size())
            return std::nullopt;
        return XlsMeasurementOf(*Panels->PanelList[i]);
    };
    ::ExportToXlsBase(*XlsBase, fmCopy->DestinationFolder(), index);
}

void TfmMain::albnCopyClick()
{
    if (Busy || !Panels)
        return;
    HighlightPatientPanels(false, false);
    auto restore = qScopeGuard([this] {
        FCopier.reset();
        HighlightPatientPanels(false, true);
    });
    const bool screening = ProgramSettings->ScreeningMode;
    const int help = CommandHelpContext(Command::Copy, screening);
    bool measurementCopying = false;
    if (!screening) {
        bool chosen = false;
        RunModalForm(
            fmSetProto, [help](TfmSetProto &f) { f.UseCopyLayout(help); },
            [&](TfmSetProto &f, int result) {
                if (result != mrOk)
                    return;
                chosen = f.alrbnAuto->isChecked() || f.alrbnManual->isChecked();
                measurementCopying = f.alrbnManual->isChecked();
            });
        if (!chosen)
            return;
    }
    RunModalForm(
        fmCopy,
        [&](TfmCopy &f) {
            f.HighlightPatientPanels = [this](bool same, bool restoreLooks) { HighlightPatientPanels(same, restoreLooks); };
            if (screening) {
                f.UseScreeningLayout(!Panels->PanelList.isEmpty());
            } else {
                SetCaption(f.lSelecrIzmer, measurementCopying ? 1511 : 1500);
                f.lSelecrIzmer->adjustSize();
                f.alrbnEMail->setVisible(!measurementCopying);
                f.HelpContext = help;
            }
        },
        [&](TfmCopy &f, int result) {
            if (result != mrOk)
                return;
            if (f.alrbnEMail->isChecked() && !f.alrbnEMail->isHidden()) {
                if (!f.MailArchivePath.isEmpty())
                    SendMeasurementsByMail(f.MailArchivePath);
                return;
            }
            bool burn = f.CdTargetChosen && f.CdBurn;
            if (screening && f.alrbnAll->isChecked()) {
                const TTreeCopyResult r = CopyPatientsBase(ProgramSettings->PatientsBase, f.DestinationFolder());
                burn = ReportCopyFailures(r.Failed, burn) && burn;
            } else {
                const QList<int> indices = ChosenPanels(*Panels, screening || f.alrbnAll->isChecked());
                for (int i : indices) {
                    if (measurementCopying)
                        ExportToXlsBase(i);
                    else
                        CopyMeasurementFiles(i);
                }
                burn = burn && !measurementCopying;
            }
            if (burn)
                f.CdBurn->Burn(f.CdStagingFolder);
        });
}

void TfmMain::AddToNormBase(int index)
{
    if (!Panels || index < 0 || index >= Panels->PanelList.size())
        return;
    ::AddToNormBase(Panels->PanelList[index]->FilePath, ProgramSettings->NormBase);
}

void TfmMain::albnCopyNormaClick()
{
    if (Busy || !Panels)
        return;
    const QString norm = ProgramSettings->NormBase;
    if (norm.isEmpty() || !QFileInfo(norm).isDir()) {
        ShowMessageBox(LoadText(133));
        return;
    }
    HighlightPatientPanels(false, false);
    auto restore = qScopeGuard([this] { HighlightPatientPanels(false, true); });
    RunModalForm(
        fmCopy,
        [&](TfmCopy &f) {
            f.HighlightPatientPanels = [this](bool same, bool restoreLooks) { HighlightPatientPanels(same, restoreLooks); };
            f.UseNormLayout();
            f.HelpContext = CommandHelpContext(Command::CopyNorma, ProgramSettings->ScreeningMode);
        },
        [&](TfmCopy &f, int result) {
            if (result != mrOk)
                return;
            for (int i : ChosenPanels(*Panels, f.alrbnAll->isChecked()))
                AddToNormBase(i);
        });
}
