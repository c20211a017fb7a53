// The commands of the main window's column that open the patient dialogs, change view settings and
// close the session, with the confirmation of a new measurement's patient.
#include "workstation/maincommands.h"
#include "settings/keyboardowner.h"
#include "settings/longwork.h"

#include "acquisition/measuringroad.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "reports/protocolfile.h"
#include "workstation/Ufminformatia.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/oserror.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"
#include "measurement/Ufmpatientselect.h"
#include "settings/commandbutton.h"
#include "measurement/leftbehind.h"
#include "measurement/patientchange.h"
#include "measurement/patientlogic.h"
#include "workstation/settingsbridge.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

namespace {
CtrlKeyState g_ctrl;

// Follows the two Ctrl keys through every key event of the application.
class TCtrlKeyWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            const auto *k = static_cast<QKeyEvent *>(e);
            const bool down = e->type() == QEvent::KeyPress;
            switch (CtrlSide(k->key(), k->nativeVirtualKey())) {
            case -1: g_ctrl.Left = down; break;
            case 1: g_ctrl.Right = down; break;
            default:
                // A key without Ctrl held: neither Ctrl key is down any more (a release lost to another
                // application).
                if (!(k->modifiers() & Qt::ControlModifier))
                    g_ctrl = {};
            }
        }
        return false;
    }
};

void InstallCtrlKeyWatch()
{
    static QPointer<TCtrlKeyWatch> watch;
    if (!watch && qApp) {
        watch = new TCtrlKeyWatch(qApp);
        qApp->installEventFilter(watch);
    }
}
Q_COREAPP_STARTUP_FUNCTION(InstallCtrlKeyWatch)

QString PatientsBase() { return ProgramSettings->PatientsBase; }

constexpr int kChangingPatientText = 30408; // "Changing the patient's data: %p%"
} // namespace

CtrlKeyState CurrentCtrlKeys()
{
    InstallCtrlKeyWatch();
    return g_ctrl;
}

int CtrlSide(int qtKey, unsigned nativeVirtualKey)
{
    if (qtKey != Qt::Key_Control && qtKey != Qt::Key_Meta)
        return 0;
    switch (nativeVirtualKey) {
    case 0xFFE4: // X11 Control_R
    case 0xA3:   // VK_RCONTROL
        return 1;
    default:
        // Control_L, VK_LCONTROL, or a platform that does not tell.
        return qtKey == Qt::Key_Control ? -1 : 0;
    }
}

// ---- LIST

void TfmMain::albnPatientListClick()
{
    if (Busy || !Panels)
        return;
    TBusyScope busy(Busy);
    QStringList codes;
    const int result = RunModalForm(
        fmPatientSelect,
        [this](TfmPatientSelect &f) {
            f.PlaceBeside(this, Button(Command::PatientList)->width(), plMeasuringLayer->height());
            f.Fill(Panels->PatientsList, PatientsBase(), Panels->MultiWindowMode);
        },
        [&codes](TfmPatientSelect &f, int r) {
            if (r == mrOk)
                codes = f.ChosenCodes();
        });
    if (result != mrOk || codes.isEmpty())
        return;
    // The wait cursor, and the list's picture gone, from the click on: closing the open bands comes before the
    // opening.
    TLongWork work(this);
    TPatientsList &list = Panels->PatientsList;
    // Another patient closes the open bands: a new measurement without its file is never dropped unasked.
    if (!Panels->MultiWindowMode && codes.first() != lSelectedPaientCode->text() &&
        !MayCloseAllUnconfirmed(*Panels, PatientsBase()))
        return;
    if (Panels->MultiWindowMode) {
        list.SelectedIndex = -1;
        QList<int> indexes;
        for (const QString &code : codes)
            if (const int i = list.IndexOf(code); i >= 0)
                indexes.append(i);
        Panels->OpenPatients(list, indexes);
        return;
    }
    Panels->OpenChosenPatient(codes.first(), lSelectedPaientCode->text());
}

// ---- SEARCH

void TfmMain::albnPatientSearchClick()
{
    if (Busy)
        return;
    RunModalForm(fmPatientSearch, [this](TfmPatientSearch &f) {
        f.HelpContext = CommandHelpContext(Command::PatientSearch, ProgramSettings->ScreeningMode);
        f.ConfigureSearch(PatientsBase(), NewArchiveName);
    });
}

// ---- PATIENT'S CARD

void TfmMain::albnMedCardClick()
{
    if (Busy)
        return;
    HighlightPatientPanels(true, false);
    // The bands get their look back also when the card fails.
    auto restore = qScopeGuard([this] { HighlightPatientPanels(true, true); });
    // The card of the patient the files name now (another program may have changed the code).
    if (Panels)
        Panels->RefreshFromFiles();
    RunModalForm(fmMedCard, [](TfmMedCard &) {});
    // A save that followed the patient to another code: the bands and the top bar show the files as they are.
    if (Panels)
        Panels->RefreshFromFiles();
}

// ---- NEW

void TfmMain::albnPatientNewClick()
{
    if (Busy || !Panels)
        return;
    TBusyScope busy(Busy);
    std::optional<PatientEntries> entries;
    RunModalForm(
        fmPatientData,
        [this](TfmPatientData &f) {
            f.ChangeTracking = true;
            f.HelpContext = CommandHelpContext(Command::PatientNew, ProgramSettings->ScreeningMode);
        },
        [&entries](TfmPatientData &f, int r) {
            if (r == mrOk)
                entries = f.Entries();
        });
    if (!entries)
        return;
    TPatientsList &list = Panels->PatientsList;
    const int i = list.IndexOf(entries->Code);
    if (lSelectedPaientCode->text() != entries->Code && !MayCloseAllUnconfirmed(*Panels, PatientsBase()))
        return;
    if (i < 0) {
        Panels->CloseAll();
        lSelectedPaientCode->setText(entries->Code);
        lSelectedPaientCode->show();
        Button(Command::Measuring)->setEnabled(true);
        Button(Command::MedCard)->setEnabled(true);
    } else {
        list.SelectedIndex = i;
        if (lSelectedPaientCode->text() != entries->Code)
            Panels->CloseAll();
        Panels->OpenPatient(list, i);
    }
    Measurements[0].Clear();
    WritePatientIdentity(Measurements[0].Header, *entries);
}

// ---- ARCHIVE

void TfmMain::PatientArchiveDialog(std::uint8_t &startFlags)
{
    const ArchiveQuestion question = ArchiveQuestionFor(startFlags);
    TCommandButton *archive = Button(Command::PatientArchive);
    const bool norm = archive->Caption() == LoadText(1217);
    CProgramSettings &s = *ProgramSettings;
    ArchiveVariant variant = ArchiveVariant::PatientsBase;
    QString current = s.PatientsBase, proposed = s.PatientsBase;
    bool cancelEnds = false;
    switch (question) {
    case ArchiveQuestion::NewMonth:
        variant = ArchiveVariant::NewMonth;
        proposed = NewMonthFolderName(QDate::currentDate());
        break;
    case ArchiveQuestion::NormFolder:
        variant = ArchiveVariant::NormMissing;
        current = proposed = s.NormBase;
        cancelEnds = true;
        break;
    case ArchiveQuestion::PatientsFolder:
        cancelEnds = startFlags & StartFlag::NoPatientsBase;
        if (norm) {
            variant = ArchiveVariant::NormBase;
            current = proposed = s.NormBase;
        }
        break;
    }
    QString folder;
    bool dontAskAgain = false;
    const int result = RunModalForm(
        fmPatientSearch,
        [&](TfmPatientSearch &f) {
            f.HelpContext = CommandHelpContext(Command::PatientArchive, s.ScreeningMode);
            f.ConfigureArchive(variant, current, proposed, cancelEnds);
        },
        [&](TfmPatientSearch &f, int) {
            folder = f.aledNewArchive->text();
            dontAskAgain = f.alchbxChangeArchive->isChecked();
        });
    const bool ok = result == mrOk;
    if (cancelEnds && !ok)
        return; // the program ends
    switch (question) {
    case ArchiveQuestion::NewMonth:
        if (ok) {
            s.PatientsBase = folder;
            s.ArchiveChangeDate = DateToDays(QDate::currentDate());
            WriteSettingsFile();
            if (Panels)
                Panels->PatientsList.ScanFolder(folder);
        } else if (dontAskAgain) {
            s.ArchiveChangeDate = DateToDays(QDate::currentDate());
            WriteSettingsFile();
        }
        break;
    case ArchiveQuestion::NormFolder:
        if (ok) {
            s.NormBase = folder;
            WriteSettingsFile();
        }
        break;
    case ArchiveQuestion::PatientsFolder:
        if (ok) {
            if (norm) {
                // Kept in memory; the settings file takes it with the next save.
                s.NormBase = folder;
            } else {
                s.PatientsBase = folder;
                WriteSettingsFile();
                if (Panels)
                    Panels->PatientsList.ScanFolder(folder);
            }
        }
        {
            const CtrlKeyState ctrl = CurrentCtrlKeys();
            if (!ArchiveCaptionStaysNorm(ctrl.Left, ctrl.Right))
                archive->SetCaption(LoadText(104));
        }
        break;
    }
    startFlags = ArchiveAnswered(startFlags, question, ok);
}

// ---- EDITING

void TfmMain::albnPatientEditClick()
{
    if (Busy || !Panels)
        return;
    if (Panels->PanelList.isEmpty()) {
        albnPatientNewClick();
        return;
    }
    // The patient as the files hold it now (another program may have changed it).
    Panels->RefreshFromFiles();
    HighlightPatientPanels(true, false);
    auto restore = qScopeGuard([this] { HighlightPatientPanels(true, true); });
    const QPointer<const TIzmerPanel> current = Panels->Current();
    if (!current)
        return;
    // Entries of a change that another program's lock on a file held off: the dialog opens again with them.
    std::optional<PatientEntries> kept;
    for (;;) {
        std::optional<PatientEntries> entries;
        RunModalForm(
            fmPatientData,
            [this, &kept](TfmPatientData &f) {
                f.HelpContext = CommandHelpContext(Command::PatientEdit, ProgramSettings->ScreeningMode);
                f.LoadFromCurrentMeasurement();
                if (kept)
                    f.ShowEntries(*kept);
            },
            [&entries](TfmPatientData &f, int r) {
                if (r == mrOk)
                    entries = f.Entries();
            });
        if (!entries || !current)
            return;
        // The change looks through the whole patients base and writes several files: the wait cursor, and
        // the dialog's picture gone, from the answer on, however large the base (until the dialog comes
        // back for another try).
        TLongWork work(this, kChangingPatientText);
        const QString oldCode = current->PatientCode();
        // Joined to another patient's code (the dialog's question answered so): the two are one patient
        // from now on. The edited measurements take the identity that patient's measurements carry (one
        // identity per code), and no measurement of that patient is written.
        const std::optional<PatientEntries> joined =
            JoinedPatientEntries(Panels->PatientsList, PatientsBase(), oldCode, *entries);
        const PatientEntries identity = joined ? *joined : *entries;
        const QString newCode = identity.Code;
        // Every open measurement of the patient, under the old or the new code, changes as one unit: all
        // of its files and the medical card take the new data, or none does (the raw blocks stay as they
        // are). A new measurement that has no file yet changes in memory only; its own save writes it.
        PatientChangeRequest change;
        change.Entries = identity;
        change.OldCode = oldCode;
        change.NewCode = newCode;
        change.Progress = [&work](qsizetype done, qsizetype total) { work.Step(done, total); };
        if (newCode != oldCode) {
            // The card, the protocol and the attachment list of the patients base take the new code's
            // name; the protocol names the new code inside.
            change.CardFolder = PatientsBase();
            change.ProtocolCode = ProtocolWithCode;
        }
        QList<QPointer<TIzmerPanel>> patientPanels;
        for (TIzmerPanel *p : QList<TIzmerPanel *>(Panels->PanelList)) {
            const QString code = p->PatientCode();
            if (code != oldCode && (joined || code != newCode))
                continue;
            patientPanels.append(p);
            if (!p->FilePath.isEmpty() && (!p->Unconfirmed || QFileInfo::exists(p->FilePath)))
                change.Files.append(p->FilePath);
        }
        // Measurements of the patients base that the change leaves under the old code (closed bands, codes
        // of the same stem, names a link leaves behind): the user hears how many, and which of the
        // patient's files move away from them or stay, and decides before anything is written. Else a join
        // where both patients have files of a kind: which of the joining patient's files move to the code
        // and which stay under the old one, where nothing shows them any more.
        QString question = LeftBehindQuestion(MeasurementsLeftBehind(change), change);
        if (question.isEmpty() && joined)
            question = JoinQuestion(change);
        if (!question.isEmpty() && AskQuestion(question) != 1)
            return;
        // A band whose file is another name (hard link) of a file the change writes keeps the old version
        // (the question named it): told before the change, while the names still share the file.
        const std::vector<QByteArray> written = PatientChangeTargets(change.Files);
        const PatientChangeResult result = ChangePatientFiles(change);
        if (result.Busy) {
            // Nothing was changed; the user's entries wait in the dialog for another try.
            ShowMessageBox(result.Message);
            kept = entries;
            continue;
        }
        if (!result.Done) {
            // Files, card, captions and the information window keep the old data.
            if (!result.Message.isEmpty())
                ShowMessageBox(result.Message);
            Panels->RefreshFromFiles();
            // A file that could not be written (a full disk, a read-only folder) changed nothing: the
            // user's entries wait in the dialog for another try. Not after another program changed the
            // patient meanwhile: the dialog then starts from what the files now hold.
            if (result.Retry && current) {
                kept = entries;
                continue;
            }
            return;
        }
        for (TIzmerPanel *p : patientPanels) {
            if (!p || (change.Files.contains(p->FilePath) && !LeadsToPatientChangeTarget(p->FilePath, written)))
                continue;
            WritePatientIdentity(p->Data.Header, identity);
            p->UpdateCaption();
            p->ReadAttachmentLists();
        }
        TPatientsList &list = Panels->PatientsList;
        list.ScanFolder(PatientsBase());
        list.SelectedIndex = list.IndexOf(newCode);
        if (newCode != oldCode)
            Panels->UpdatePatientGroups();
        // The information window shows the rewritten record.
        if (fmInformatia && fmInformatia->isVisible() && Panels->Current())
            fmInformatia->LoadMeasurement(Panels->Current());
        // A failing disk: the change is made, but the disk did not confirm it.
        if (!result.NotOnDisk.isEmpty())
            ShowMessageBox(result.NotOnDisk);
        // Files the new code had already kept the others under the old code: the change is done, so the
        // box informs (no error icon).
        if (!result.Notice.isEmpty())
            ShowInfoBox(result.Notice);
        return;
    }
}

void TfmMain::albnMeasuringInformationClick()
{
    TIzmerPanel *current = Panels ? Panels->Current() : nullptr;
    if (!current) {
        ShowMessageBox(LoadText(135));
        return;
    }
    if (!fmInformatia)
        fmInformatia = new TfmInformatia(this);
    if (fmInformatia->isVisible()) {
        fmInformatia->raise();
        GiveKeyboard(fmInformatia);
        return;
    }
    // The measurement as its file holds it now (another program may have changed it).
    const QPointer<TIzmerPanel> shown = current;
    Panels->RefreshFromFiles();
    if (!shown)
        return;
    fmInformatia->LoadMeasurement(shown);
    fmInformatia->show();
}

// ---- MEASUREMENT

void TfmMain::albnMeasuringClick()
{
    if (Busy || !Panels)
        return;
    // The road's modal dialogs run their own event loops: no other command starts meanwhile.
    TBusyScope busy(Busy);
    TMeasuringRoadOptions options;
    options.HelpContext = CommandHelpContext(Command::Measuring, ProgramSettings->ScreeningMode);
    if (MeasuringDevice)
        options.Link = MeasuringDevice();
    options.Library = ReconstructionLibrary;
    RunMeasuringRoad(Measurements, *Panels, PoorContactCount, ReconstructionVariant, options);
}

// ---- the measurement's patient

void TfmMain::ConfirmNewMeasurementPatient()
{
    if (!Panels)
        return;
    QPointer<TIzmerPanel> panel = Panels->Current();
    if (!panel)
        return;
    const QString firstCode = cp936::ToUnicode(FieldText(Measurements[0].Header.PatientCode));
    std::optional<PatientEntries> entries;
    QString comment;
    RunModalForm(
        fmPatientData,
        [&](TfmPatientData &f) {
            f.LoadFromCurrentMeasurement();
            f.ShowForNewMeasurement(!firstCode.isEmpty());
            f.HelpContext = CommandHelpContext(Command::Measuring, ProgramSettings->ScreeningMode);
        },
        [&](TfmPatientData &f, int r) {
            if (r == mrOk) {
                entries = f.Entries();
                comment = f.CommentText();
            }
        });
    if (!entries) {
        // Nothing is saved: the measurement's panels close, extra views included; another measurement
        // still awaiting its file stays.
        CloseUnconfirmedPanels(*Panels, panel.data());
        lSelectedPaientCode->setText(firstCode);
        lSelectedPaientCode->show();
        Button(Command::Measuring)->setEnabled(true);
        Button(Command::MedCard)->setEnabled(true);
        return;
    }
    if (!panel)
        return;
    const QString code = panel->PatientCode();
    WritePatientIdentity(panel->Data.Header, *entries, comment);
    // A new measurement never takes another file's place. Only a measurement that reached its file counts
    // as confirmed: after a failed write it stays unconfirmed.
    SaveConfirmedMeasurement(*Panels, panel, PatientsBase());
    // Confirmed under another code: the groups, captions and the code in the top bar follow.
    if (panel && panel->PatientCode() != code)
        Panels->Regroup();
}

// ---- view commands

void TfmMain::albnMultiWindowModeClick()
{
    if (Busy || !Panels)
        return;
    if (Panels->MultiWindowMode && !Panels->PanelList.isEmpty()) {
        // Back to one patient closes the other patients' bands: none with a new measurement unasked.
        const QString first = Panels->PanelList.first()->PatientCode();
        QList<TIzmerPanel *> closing;
        for (TIzmerPanel *p : Panels->PanelList)
            if (p->PatientCode() != first)
                closing << p;
        if (!MayCloseUnconfirmed(*Panels, PatientsBase(), closing))
            return;
    }
    Panels->MultiWindowMode = !Panels->MultiWindowMode;
    ApplyMode();
    TCommandButton *b = Button(Command::MultiWindowMode);
    if (Panels->MultiWindowMode) {
        b->SetCaption(LoadText(108));
        return;
    }
    b->SetCaption(LoadText(109));
    if (Panels->PanelList.isEmpty())
        return;
    // Back to one patient: the bands of the first band's patient stay.
    const QString first = Panels->PanelList.first()->PatientCode();
    int i = 0;
    while (i < Panels->PanelList.size()) {
        TIzmerPanel *p = Panels->PanelList.at(i);
        if (p->PatientCode() != first)
            Panels->ClosePanel(p);
        else
            ++i;
    }
    Panels->UpdatePatientGroups();
}

void TfmMain::albnColorScaleClick()
{
    if (Busy)
        return;
    ProgramSettings->ColorScale = !ProgramSettings->ColorScale;
    WriteSettingsFile();
    UpdateStatus();
    if (Panels)
        Panels->ApplyDisplaySettings();
}

void TfmMain::albnSelectRegionClick()
{
    if (Busy)
        return;
    CProgramSettings &s = *ProgramSettings;
    TfmSelectRegion *form = nullptr;
    RunModalForm(
        form,
        [&](TfmSelectRegion &f) {
            f.SetupHighlight(s.HighlightArea, s.BenignChanges, s.HighlightLower, s.HighlightUpper, s.SuspiciousChanges,
                             nullptr, nullptr);
        },
        [&](TfmSelectRegion &f, int result) {
            if (result != mrOk)
                return;
            s.HighlightLower = f.LowerValue;
            s.HighlightUpper = f.UpperValue;
            s.HighlightArea = f.Highlight;
            s.BenignChanges = f.Benign;
            s.SuspiciousChanges = f.Suspicious;
            WriteSettingsFile();
            if (Panels)
                Panels->ApplyDisplaySettings();
        });
    UpdateStatus();
}

void TfmMain::albnContrastClick()
{
    if (Busy)
        return;
    CProgramSettings &s = *ProgramSettings;
    TfmParameters *form = nullptr;
    RunModalForm(
        form,
        [&](TfmParameters &f) {
            f.SetupContrast(s.ColorScale, s.InvertingScale, s.ContrastLeft, s.ContrastRight, 0, nullptr, nullptr);
        },
        [&](TfmParameters &f, int result) {
            if (result != mrOk)
                return;
            s.ContrastLeft = f.LeftValue;
            s.ContrastRight = f.RightValue;
            s.InvertingScale = f.Invert;
            WriteSettingsFile();
            if (Panels)
                Panels->ApplyDisplaySettings();
        });
    UpdateStatus();
}

void TfmMain::albnShowParemetersClick()
{
    if (Busy)
        return;
    ProgramSettings->ShowParameters = !ProgramSettings->ShowParameters;
    WriteSettingsFile();
    UpdateStatus();
}

void TfmMain::albnHistogrammSettingsClick()
{
    if (Busy)
        return;
    ProgramSettings->HistogramGraphType = !ProgramSettings->HistogramGraphType;
    WriteSettingsFile();
    UpdateStatus();
    if (Panels)
        Panels->RecomputeAll();
}

void TfmMain::lContrastClick()
{
    CProgramSettings &s = *ProgramSettings;
    if (!s.ScreeningMode)
        return;
    if (s.ContrastLeft != 1.30 || s.ContrastRight != 1.30) {
        s.ContrastLeft = 1.30;
        s.ContrastRight = 1.30;
        lContrast->setText(LoadText(2003) + QStringLiteral(": ") + LoadText(1608));
    } else {
        s.ContrastLeft = 0.0;
        s.ContrastRight = 1.0;
        lContrast->setText(LoadText(2003) + QStringLiteral(": ") + LoadText(1607));
    }
    WriteSettingsFile();
}

bool TfmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lContrast && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        try {
            lContrastClick();
        } catch (const EOSError &e) {
            ShowMessageBox(e.Text);
        }
        return true;
    }
    // A modal dialog that ends had the key events meanwhile (a Ctrl released there never reached this
    // window): the archive caption follows the key as it is now.
    if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
        const auto *w = static_cast<QWidget *>(watched);
        if (w->isWindow() && w->isModal())
            FollowCtrlKey();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- bands of the current patient

void TfmMain::HighlightPatientPanels(bool samePatient, bool restore)
{
    if (!Panels || !Panels->MultiWindowMode)
        return;
    static const char *const WasExpanded = "ziraWasExpanded";
    TIzmerPanel *current = Panels->Current();
    if (!restore) {
        const QString code = current ? current->PatientCode() : QString();
        for (TIzmerPanel *p : Panels->PanelList) {
            p->setProperty(WasExpanded, p->Expanded());
            const bool lit = p == current || p->Picked || (samePatient && current && p->PatientCode() == code);
            p->SetColor(lit ? QColor(Qt::black) : QColor(0xC0, 0xC0, 0xC0));
            p->SetExpanded(lit);
            p->update();
        }
        return;
    }
    for (TIzmerPanel *p : Panels->PanelList) {
        const QVariant was = p->property(WasExpanded);
        if (was.isValid())
            p->SetExpanded(was.toBool());
    }
    Panels->UpdatePatientGroups();
    if (current && Panels->PanelList.contains(current))
        current->PanelClick();
}
