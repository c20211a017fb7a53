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
#include "settings/longwork.h"
#include "settings/texthelpers.h"
#include "workstation/mainlogic.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

namespace {
// Gives positions in PanelList, not pointers. With three panels and CurrentIndex 1 it returns {0,
// 1, 2} for all and {1} otherwise. A CurrentIndex outside the list gives an empty list, so the
// callers' loops then do nothing.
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

// Works only while albnCopyClick holds an FCopier: without one, or with an index outside
// PanelList, it returns without a message. The copier is finished by the caller after the last
// measurement, not here.
void TfmMain::CopyMeasurementFiles(int index)
{
    if (!FCopier || !Panels || index < 0 || index >= Panels->PanelList.size())
        return;
    const TIzmerPanel *p = Panels->PanelList[index];
    FCopier->Copy(p->FilePath, p->PatientCode());
}

// The leading :: on the last call picks the free function of the same name instead of this method.
// An existing XlsBase is kept, so what BeginExport prepared in albnCopyClick holds for the whole
// loop there.
void TfmMain::ExportToXlsBase(int index, const QString &destination)
{
    if (!Panels)
        return;
    if (!XlsBase)
        XlsBase = std::make_unique<CXLSBaseFile>();
    // The callback looks a panel up by index at the moment it is asked and holds no panel pointer,
    // so an index that no longer fits the list yields nullopt.
    XlsBase->PanelSource = [this](int i) -> std::optional<TXlsMeasurement> {
        if (!Panels || i < 0 || i >= Panels->PanelList.size())
            return std::nullopt;
        return XlsMeasurementOf(*Panels->PanelList[i]);
    };
    ::ExportToXlsBase(*XlsBase, destination, index);
}

void TfmMain::albnCopyClick()
{
    if (Busy || !Panels)
        return;
    HighlightPatientPanels(false, false);
    // Set before the first dialog, so that each return below restores the panels' looks and drops
    // the copier; CopyMeasurementFiles then does nothing until the next copy command.
    auto restore = qScopeGuard([this] {
        FCopier.reset();
        HighlightPatientPanels(false, true);
    });
    const bool screening = ProgramSettings->ScreeningMode;
    const int help = CommandHelpContext(Command::Copy, screening);
    bool measurementCopying = false;
    // Only outside screening mode can measurementCopying become true, so the XLS export is not
    // reached in screening. Cancelling, or OK with neither button checked, leaves chosen false and
    // ends the command.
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
    // What the dialog chose, read before it is freed: the work is done once it has left the screen.
    struct {
        bool Ok = false, Mail = false, All = false, WithList = false, Burn = false, Made = false;
        QString Destination, Staging;
        const CdBurner *Burner = nullptr;
    } chosen;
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
            }
            f.HelpContext = help;
        },
        [&](TfmCopy &f, int result) {
            if (result != mrOk)
                return;
            chosen.Ok = true;
            // A hidden button can still be checked, so both are tested. isHidden asks about the
            // button itself; isVisible would be false once the dialog has closed.
            chosen.Mail = f.alrbnEMail->isChecked() && !f.alrbnEMail->isHidden();
            chosen.All = f.alrbnAll->isChecked();
            chosen.WithList = f.albnRemovableDrive->isChecked();
            chosen.Destination = f.DestinationFolder();
            chosen.Made = f.DestinationMade;
            // Burn implies a non-null Burner, which the last statement of this method relies on.
            chosen.Burn = f.CdTargetChosen && f.CdBurn;
            chosen.Burner = f.CdBurn;
            chosen.Staging = f.CdStagingFolder;
        });
    if (!chosen.Ok)
        return;
    if (chosen.Mail) {
        QStringList files;
        for (const TIzmerPanel *p : Panels->PanelList)
            files << p->FilePath;
        const CProgramSettings &s = *ProgramSettings;
        QString archive;
        {
            TLongWork work(this, 30403);
            archive = BuildMailArchive(
                s.ProgramFolder(), MailFileList(screening, chosen.All, files, Panels->CurrentIndex, s.PatientsBase),
                [&work](qsizetype done, qsizetype total) { work.Step(done, total); });
        }
        if (!archive.isEmpty())
            SendMeasurementsByMail(archive);
        return;
    }
    // From here on burn can only be withdrawn: every later assignment also demands its old value.
    bool burn = chosen.Burn;
    if (screening && chosen.All) {
        TTreeCopyResult r;
        {
            TLongWork work(this, 30400);
            r = CopyPatientsBase(
                ProgramSettings->PatientsBase, chosen.Destination,
                [&work](qsizetype done, qsizetype total) { work.Step(done, total); }, chosen.Made);
        }
        // The report stands left of && so that it runs even when burn is false; swapped, failures
        // of a copy without a CD would go untold.
        burn = ReportCopyFailures(r.Outcome(chosen.Destination), burn) && burn;
    } else {
        // In screening mode this branch means that the whole base was not asked for, so all open
        // panels are copied, whatever is current. Outside it, the dialog's choice decides between
        // all and the current one.
        const QList<int> indices = ChosenPanels(*Panels, screening || chosen.All);
        if (!measurementCopying)
            FCopier = std::make_unique<TMeasurementCopier>(chosen.Destination, ProgramSettings->PatientsBase,
                                                           chosen.WithList, chosen.Made);
        TLongWork work(this, measurementCopying ? 30401 : 30405);
        if (measurementCopying) {
            if (!XlsBase)
                XlsBase = std::make_unique<CXLSBaseFile>();
            XlsBase->BeginExport(); // a patient's card and protocol are asked about once in this export
            if (chosen.Made)
                XlsBase->MadeDestinationFolder(chosen.Destination); // removed again when no workbook comes
        }
        for (qsizetype k = 0; k < indices.size(); ++k) {
            if (measurementCopying)
                ExportToXlsBase(indices[k], chosen.Destination);
            else
                CopyMeasurementFiles(indices[k]);
            work.Step(k + 1, indices.size());
        }
        // Every copy named and on the medium before the command says done (or the CD is written).
        if (FCopier)
            burn = FCopier->Finish(burn) && burn;
        if (measurementCopying)
            XlsBase->FinishExport(); // a full destination told once, with the counts
        burn = burn && !measurementCopying;
    }
    // Burning comes last, after the copier has finished and the progress display has gone; the
    // staging folder must be complete by then.
    if (burn)
        chosen.Burner->Burn(chosen.Staging);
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
    // The path is taken once, so the check here and the adder below use the same folder. A missing
    // folder or a plain file counts as no norm base, before any dialog opens.
    const QString norm = ProgramSettings->NormBase;
    if (norm.isEmpty() || !QFileInfo(norm).isDir()) {
        ShowMessageBox(LoadText(133));
        return;
    }
    HighlightPatientPanels(false, false);
    auto restore = qScopeGuard([this] { HighlightPatientPanels(false, true); });
    // Stays empty after Cancel and also when one measurement was asked for but none is current;
    // both end the command without a message.
    QList<int> chosen;
    RunModalForm(
        fmCopy,
        [&](TfmCopy &f) {
            f.HighlightPatientPanels = [this](bool same, bool restoreLooks) { HighlightPatientPanels(same, restoreLooks); };
            f.UseNormLayout();
            f.HelpContext = CommandHelpContext(Command::CopyNorma, ProgramSettings->ScreeningMode);
        },
        [&](TfmCopy &f, int result) {
            if (result == mrOk)
                chosen = ChosenPanels(*Panels, f.alrbnAll->isChecked());
        });
    if (chosen.isEmpty())
        return;
    // The work is done once the dialog has left the screen.
    TLongWork work(this, 30402);
    TNormBaseAdder adder(norm);
    for (qsizetype k = 0; k < chosen.size(); ++k) {
        if (chosen[k] >= 0 && chosen[k] < Panels->PanelList.size())
            adder.Add(Panels->PanelList[chosen[k]]->FilePath);
        work.Step(k + 1, chosen.size());
    }
    adder.Finish(); // every copy named and on the disk before the command says done
}
