#include "capture/Ufmmain.h"

#include "acquisition/deviceselect.h"
#include "acquisition/measuringroad.h"
#include "capture/computerizedresult.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "measurement/patientslist.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/oserror.h"
#include "settings/Ufmabout.h"
#include "measurement/Ufmpatientselect.h"
#include "settings/entrychecks.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>

namespace capture {

TfmMain *fmMain = nullptr;

namespace {
QFont Tahoma(int pixelSize)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(pixelSize);
    f.setBold(false);
    return f;
}

// What the set of panels asks of the capture window beyond the frame.
class TCapturePanelsHost : public TStationPanelsHost<TPanelsHost> {
public:
    explicit TCapturePanelsHost(TfmMain *w) : TStationPanelsHost(w), W(w) {}
    void LayersRendered(TIzmerPanel *panel) override { W->WriteComputerizedResult(panel); }

private:
    TfmMain *W;
};

// The capture station's frame: Tahoma, the captions at the places of its narrow layer columns, the code
// centred in white.
TStationLook CaptureLook()
{
    TStationLook look;
    look.CaptionFont = Tahoma(13);
    look.CodeFont = Tahoma(16);
    look.CodeInk = Qt::white;
    look.CodeAlignment = Qt::AlignCenter;
    look.CodePlace = QRect(2, 2, 117, 19);
    static const int layerLeft[7] = {163, 235, 317, 395, 474, 547, 627};
    for (int i = 0; i < 7; ++i)
        look.LayerPlaces[size_t(i)] = QRect(layerLeft[i], 4, i == 0 ? 72 : 80, 17);
    look.IntegralPlace = QRect(707, 4, 123, 17);
    look.ScrollBarWidth = 15;
    return look;
}
} // namespace

// ---- controls -----------------------------------------------------------------------------------

TRzButton::TRzButton(QWidget *parent) : TALButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

bool TRzButton::event(QEvent *e)
{
    // Enabled or not, the caption follows the mouse: white over the button, its own colour after it.
    if (e->type() == QEvent::Enter || e->type() == QEvent::HoverEnter)
        CaptionColor = look::White, update();
    else if (e->type() == QEvent::Leave || e->type() == QEvent::HoverLeave)
        CaptionColor = RestingCaptionColor, update();
    return TALButton::event(e);
}

void TRzButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(FaceColor));
    p.setPen(QColor::fromRgb(look::Grey));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor::fromRgb(CaptionColor));
    p.setFont(font());
    p.drawText(rect().adjusted(2, 1, -2, -1), Qt::AlignCenter, text());
}

// ---- the window ---------------------------------------------------------------------------------

TfmMain::TfmMain(QSize screenSize, QWidget *owner) : TStationWindow(screenSize, owner)
{
    if (!fmMain)
        fmMain = this;
    for (IZMER_DATA &m : Measurements)
        m.Clear();

    // 2. The settings are read once: the mode-dependent keys as the capture station keeps them (its saves
    // write the screening keys), then the station works in screening mode for the whole run.
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->LoadFromIni(false, CProgramSettings::ModeKeys::ScreeningElseDiagnostics);
    ProgramSettings->ScreeningMode = true;
    // The process folder is left as it is: a relative work folder is the program folder's.
    ProgramSettings->PatientsBase = WorkFolder();

    // The body and the top bar; the status lines stay hidden.
    BuildFrame(CaptureLook());
    for (QLabel *l : std::initializer_list<QLabel *>{lNormaDir, lArchiveDir, lSelection, lContrast, lDebugInfo})
        l->hide();
    // The mouse wheel moves the band list wherever the pointer is in the window.
    InstallWindowWheel();
    // The list stays hidden until a panel opens; the first band takes its width from the viewport, which
    // a list never shown has not laid out yet.
    jvscrmaxPatientData->viewport()->resize(jvscrmaxPatientData->size());
    jvscrmaxPatientData->hide();

    auto button = [](QWidget *parent, const char *name, int textId) {
        auto *b = new TRzButton(parent);
        b->setObjectName(QLatin1String(name));
        b->setFont(Tahoma(13));
        b->setText(LoadText(textId));
        return b;
    };
    rzbnAbout = button(plMeasuringLayer, "rzbnAbout", 193);
    rzbnSettings = button(plMeasuringLayer, "rzbnSettings", 10210);
    rzbnAbout->OnClick = [this] { RunGuarded([this] { rzbnAboutClick(); }); };
    rzbnSettings->OnClick = [this] { RunGuarded([this] { rzbnSettingsClick(); }); };

    // The command column: captions verbatim, rows of equal height, EXIT down to the bottom edge.
    const auto places = LayoutCaptureColumn(ScreenSize().height(), [](int id) { return LoadText(id); });
    for (int i = 0; i < CommandCount; ++i) {
        const CommandInfo &info = CommandInfoOf(Command(i));
        TRzButton *b = button(this, info.Name, info.TextId);
        const CommandPlace &p = places[size_t(i)];
        b->setText(p.Caption);
        b->Tag = p.Tag;
        if (info.Working)
            b->OnClick = [this, i] { RunCommand(Command(i)); };
        Commands[size_t(i)] = b;
    }
    plMeasuringLayer->raise();
    ShowSimulatedDeviceNotice(SimulatedDeviceSelected());
    Arrange();

    // 7. The set of panels over the band list; the patient list reads the start-up flags (a missing work
    // folder reported by the first showing is not reported again).
    SetStartFlagsReader([] { return fmMain ? unsigned(fmMain->StartFlags) : 0u; });
    FPanelsHost = std::make_unique<TCapturePanelsHost>(this);
    Panels = new TPatientPanels(jvscrmaxPatientData, FPanelsHost.get(), TPanelVariant::Capture);
    // 8.
    ApplyMode();
    ColorCommandButtons();
}

void TfmMain::Arrange()
{
    const int W = ScreenSize().width();
    rzbnAbout->setGeometry(W - 128 - 2, 0, 128, 24);
    rzbnSettings->setGeometry(rzbnAbout->x() - 128, 0, 128, 24);
    const auto places = LayoutCaptureColumn(ScreenSize().height(), [](int id) { return LoadText(id); });
    for (int i = 0; i < CommandCount; ++i)
        Commands[size_t(i)]->setGeometry(0, places[size_t(i)].Top, CommandColumnWidth, places[size_t(i)].Height);
}

TfmMain::~TfmMain()
{
    delete Panels;
    Panels = nullptr;
    if (fmMain == this)
        fmMain = nullptr;
}

QString TfmMain::WorkFolder() const
{
    const QString base = ProgramSettings->PatientsBase;
    if (base.isEmpty())
        return base;
    return QDir::cleanPath(QDir(ProgramSettings->ProgramFolder()).absoluteFilePath(base));
}

void TfmMain::ApplyMode()
{
    if (!fmMain)
        return;
    CaptureModeState s;
    s.ShowIntegralImage = ProgramSettings->ShowIntegralImage;
    if (Panels) {
        s.PanelCount = int(Panels->PanelList.size());
        for (TIzmerPanel *p : Panels->PanelList) {
            p->albnClose->setEnabled(true);
            s.AnyPlainRow = s.AnyPlainRow || p->alscbrImages->isHidden();
        }
    }
    const CaptureModeResult r = ComputeCaptureApplyMode(s);
    for (QLabel *l : lLayer)
        l->setVisible(r.LayerCaptionsVisible);
    lIntegral->setVisible(r.IntegralVisible);
    if (r.ClearSelectedCode) {
        lSelectedPaientCode->hide();
        lSelectedPaientCode->clear();
    }
    rzbnAbout->setVisible(r.AboutSettingsVisible);
    rzbnSettings->setVisible(r.AboutSettingsVisible);
    rzBackground->setVisible(r.BackgroundVisible);
    jvscrmaxPatientData->setVisible(r.BandListVisible);
    for (int i = 0; i < CommandCount; ++i)
        Commands[size_t(i)]->setEnabled(r.Enabled[size_t(i)]);
}

void TfmMain::ColorCommandButtons()
{
    for (TRzButton *b : findChildren<TRzButton *>()) {
        b->FaceColor = b->isEnabled() ? look::Black : look::Grey;
        b->RestingCaptionColor = b->isEnabled() ? look::Grey : look::Black;
        b->CaptionColor = b->RestingCaptionColor;
        b->update();
    }
}

void TfmMain::RunCommand(Command c)
{
    RunGuarded([this, c] {
        switch (c) {
        case Command::PatientList: rzbnPatientListClick(); break;
        case Command::Measuring: rzbnMeasuringClick(); break;
        case Command::Contrast: rzbnContrastClick(); break;
        case Command::Exit: rzbnExitClick(); break;
        default: break;
        }
    });
}

void TfmMain::rzbnPatientListClick()
{
    if (Busy || !Panels)
        return;
    Busy = true;
    auto idle = qScopeGuard([this] { Busy = false; });
    QStringList codes;
    const int result = RunModalForm(
        fmPatientSelect,
        [this](TfmPatientSelect &f) {
            f.PlaceBeside(this, Button(Command::PatientList)->width(), plMeasuringLayer->height());
            f.Fill(Panels->PatientsList, WorkFolder(), false);
        },
        [&codes](TfmPatientSelect &f, int r) {
            if (r == mrOk)
                codes = f.ChosenCodes();
        });
    if (result != mrOk || codes.isEmpty())
        return;
    // Another patient closes the open bands: a new measurement without its file is never dropped unasked.
    if (codes.first() != lSelectedPaientCode->text() && !MayCloseAllUnconfirmed(*Panels, WorkFolder()))
        return;
    Panels->OpenChosenPatient(codes.first(), lSelectedPaientCode->text());
}

void TfmMain::rzbnAboutClick()
{
    RunModalForm(fmAbout, [](TfmAbout &) {});
}

void TfmMain::rzbnExitClick()
{
    if (Busy)
        return;
    close();
}

void TfmMain::WriteComputerizedResult(TIzmerPanel *panel)
{
    // A band not yet saved (no file read or written) never writes over another station's result; a stored
    // measurement's result is its own.
    FResults.Write(panel, panel->Data, ProgramSettings->ConductivityCorrection, WorkFolder(),
                   panel->FileStamp.Exists && !panel->Unconfirmed);
}

void TfmMain::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (FShown)
        return;
    FShown = true;
    // The pick-up comes once the window is on the screen.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TfmMain::FormShow()
{
    const CardPickupResult r = PickUpPatientCard(WorkFolder(), Measurements[0]);
    switch (r.Status) {
    case CardPickupStatus::NoWorkFolder:
        ShowMessageBox(CardPickupMessage(r));
        StartFlags |= 0x01;
        close();
        return;
    case CardPickupStatus::NoCard:
        ShowMessageBox(CardPickupMessage(r));
        close();
        return;
    case CardPickupStatus::Done:
    case CardPickupStatus::BadBirthField:
        lSelectedPaientCode->setText(r.Code);
        lSelectedPaientCode->show();
        if (r.Status == CardPickupStatus::BadBirthField)
            ShowMessageBox(CardPickupMessage(r));
        return;
    }
}

void TfmMain::closeEvent(QCloseEvent *e)
{
    // LIST is still working on the panels.
    if (Busy) {
        e->ignore();
        return;
    }
    if (!FClosed) {
        // A new measurement without its file is never dropped unasked: the operator may keep the window.
        bool mayClose = false;
        RunGuarded([this, &mayClose] { mayClose = !Panels || MayCloseAllUnconfirmed(*Panels, WorkFolder()); });
        if (!mayClose) {
            e->ignore();
            return;
        }
        FClosed = true;
        RunGuarded([this] { FormClose(); });
    }
    e->accept();
}

void TfmMain::FormClose()
{
    delete Panels;
    Panels = nullptr;
    QApplication::restoreOverrideCursor();
    ProgramSettings->SaveToIni();
}

bool TfmMain::event(QEvent *e)
{
    if (e->type() != WM_PANELS_COMMAND)
        return QWidget::event(e);
    void *const panel = static_cast<TPanelsCommandEvent *>(e)->Panel;
    // The panel may have gone meanwhile: close it only while it is still in the set.
    RunGuarded([this, panel] {
        if (Panels)
            for (TIzmerPanel *p : Panels->PanelList)
                if (p == panel) {
                    Panels->ClosePanel(p);
                    return;
                }
    });
    return true;
}

} // namespace capture
