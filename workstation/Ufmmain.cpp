#include "workstation/Ufmmain.h"
#include "settings/commandhelp.h"

#include "acquisition/deviceselect.h"
#include "acquisition/measuringroad.h"

#include "analysis/Ufmhistogram.h"
#include "analysis/layerrelief.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "export/Base.h"
#include "export/copying.h"
#include "export/mailing.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "measurement/patientslist.h"
#include "settings/Ucommon.h"
#include "settings/pathline.h"
#include "settings/Ufmabout.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufminisettings.h"
#include "settings/commandbutton.h"
#include "settings/entrychecks.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/keyboardowner.h"
#include "settings/lookcolours.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmsplash.h"
#include "workstation/helpviewer.h"
#include "workstation/settingsbridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>

TfmMain *fmMain = nullptr;

void CreateParametersInfoWindow()
{
    FreeParametersInfoWindow();
    auto *w = new TfmParametersInfo();
    fmParametersInfo = w;
    // Its help context is that of the main window's parameters button.
    w->setProperty("HelpContext", CommandHelpContext(Command::ShowParemeters, false));
    w->OnClosed = [] {
        if (fmMain)
            fmMain->UpdateStatus();
    };
}

void FreeParametersInfoWindow()
{
    delete fmParametersInfo;
    fmParametersInfo = nullptr;
}

void SetParametersInfoVisible(bool visible)
{
    TfmParametersInfo *w = fmParametersInfo;
    if (!w || w->isVisible() == visible)
        return;
    if (!visible) {
        w->hide();
        return;
    }
    // Showing draws the settings' values; the current panel's own values follow at once.
    w->show();
    if (fmMain && fmMain->Panels && fmMain->Panels->Host())
        fmMain->Panels->Host()->UpdateScaleInfo(fmMain->Panels->Current());
}

namespace {
QFont SimHei(int pixelSize)
{
    QFont f(QStringLiteral("SimHei"));
    f.setFamilies({QStringLiteral("SimHei"), QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(pixelSize);
    f.setBold(false);
    return f;
}

QString MeasurementsZipPath()
{
    return QDir(ProgramSettings->ProgramFolder()).filePath(QStringLiteral("measurements.zip"));
}

// A glyph of the top bar's tool buttons.
QIcon ToolGlyph(bool question)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 2));
    if (question) {
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(16);
        f.setBold(true);
        p.setFont(f);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("?"));
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(10, 10), 4.5, 4.5);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(10, 10);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -6), QPointF(0, -9));
            p.restore();
        }
    }
    return QIcon(pm);
}
// The workstation's frame: SimHei 12, a caption over each 288-pixel layer picture of a band, the code in
// yellow over the command column.
TStationLook WorkstationLook()
{
    TStationLook look;
    look.CaptionFont = SimHei(12);
    look.CodeFont = SimHei(12);
    look.CodeInk = QColor(look::PatientCode);
    look.CodePlace = QRect(4, 4, CommandColumnWidth - 8, 17);
    for (int i = 0; i < 7; ++i)
        look.LayerPlaces[size_t(i)] = QRect(CommandColumnWidth + 4 + i * 292, 4, 288, 17);
    look.IntegralPlace = QRect(CommandColumnWidth + 4 + 7 * 292, 4, 288, 17);
    look.ScrollBarWidth = 10;
    return look;
}

// What the set of panels asks of the main window beyond the frame.
class TMainPanelsHost : public TStationPanelsHost<TAnalysisPanelsHost> {
public:
    explicit TMainPanelsHost(TfmMain *w) : TStationPanelsHost(w), W(w) {}
    bool HistogrStatDown() const override { return W->Button(Command::HistogrStat)->isChecked(); }
    void SetHistogrStatDown(bool down) override
    {
        W->Button(Command::HistogrStat)->setChecked(down);
        W->ApplyMode();
    }
    bool SelectingMeasurement() const override { return W->SelectingMeasurement; }
    bool WhatThisDown() const override { return W->algrbnWhatThis && W->algrbnWhatThis->isChecked(); }
    QMenu *AttachmentMenu() override { return W->advpopmnuAttachment; }
    void UpdateScaleInfo(TIzmerPanel *current) override
    {
        // Only a visible scale window follows; showing it draws anew.
        if (!fmParametersInfo || !fmParametersInfo->isVisible())
            return;
        fmParametersInfo->UpdateScaleInfo(ScaleInfoOf(current ? current->DisplayState() : CommonDisplayState()));
    }
    void HideMeasurementInfo() override
    {
        if (fmInformatia)
            fmInformatia->hide();
    }
    void ShowMeasurementInfo(TIzmerPanel *panel) override
    {
        if (fmInformatia && fmInformatia->isVisible())
            fmInformatia->LoadMeasurement(panel);
    }
    void ShowLayerHistogram(TIzmerPanel *panel, int layer, std::optional<QPoint> topLeft) override
    {
        if (W->Panels)
            ::ShowLayerHistogram(*W->Panels, panel, layer, topLeft, W);
    }
    void PanelDisplayChanged(TIzmerPanel *panel, unsigned fields) override
    {
        if (W->Panels)
            PushPanelDisplay(*W->Panels, panel, fields);
    }
    void RecomputeLayerHistograms(TIzmerPanel *panel) override
    {
        if (W->Panels)
            RecomputePanelHistograms(*W->Panels, panel);
    }
    void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow) override
    {
        ::CompareWithNorma(panel, firstColumn, lastRow, lastColumn, firstRow);
    }

private:
    TfmMain *W;
};
} // namespace

TfmMain::TfmMain(QSize screenSize, QWidget *owner) : TStationWindow(screenSize, owner)
{
    // The histogram windows' relief is the OpenGL one-layer view.
    InstallLayerReliefFactory();
    // 4. The program folder is the current directory (relative base folders are taken from there).
    const QString programDir = ProgramSettings->ProgramFolder();
    if (!QDir::setCurrent(programDir))
        throw EOSError(QStringLiteral("The folder %1 cannot be made the current folder.").arg(programDir));
    for (IZMER_DATA &m : Measurements)
        m.Clear();
    // The window is fmMain while it is being built, so that what its construction calls finds it.
    if (!fmMain)
        fmMain = this;
    // 1. The controls: the frame (background, status lines, band list, top bar), then the station's own.
    BuildFrame(WorkstationLook());
    for (QLabel *l : std::initializer_list<QLabel *>{lNormaDir, lArchiveDir, lSelection, lContrast, lDebugInfo}) {
        l->setFont(SimHei(13));
        SetInk(l, QColor(look::StatusLine));
    }
    lContrast->setCursor(Qt::PointingHandCursor);
    lContrast->installEventFilter(this);
    jvscrmaxPatientData->setProperty("HelpContext", HelpContexts::BandList);
    advpopmnuAttachment = new QMenu(this);
    advpopmnuAttachment->setObjectName(QStringLiteral("advpopmnuAttachment"));

    albnAbout = new TCommandButton(plMeasuringLayer);
    albnAbout->setObjectName(QStringLiteral("albnAbout"));
    auto tool = [this](const char *name, bool question) {
        auto *b = new QToolButton(plMeasuringLayer);
        b->setObjectName(QLatin1String(name));
        b->setIcon(ToolGlyph(question));
        b->setAutoRaise(true);
        b->resize(24, 24);
        b->setStyleSheet(QStringLiteral("QToolButton { background: black; border: 1px solid #606060; }"
                                        "QToolButton:hover, QToolButton:checked { border-color: #c8c8c8; }"));
        return b;
    };
    algrbnSettings = tool("algrbnSettings", false);
    algrbnWhatThis = tool("algrbnWhatThis", true);
    algrbnWhatThis->setCheckable(true);

    for (int i = 0; i < CommandCount; ++i) {
        const CommandInfo &info = CommandInfoOf(Command(i));
        auto *b = new TCommandButton(this);
        b->setObjectName(QLatin1String(info.Name));
        b->setCheckable(info.Toggle);
        Commands[i] = b;
        b->OnClick = [this, i] { RunCommand(Command(i)); };
    }
    albnAbout->OnClick = [this] { albnAboutClick(); };
    connect(algrbnSettings, &QToolButton::clicked, this, Guarded([this] { algrbnSettingsClick(); }));
    connect(algrbnWhatThis, &QToolButton::clicked, this, [this] { algrbnWhatThisClick(); });

    // 2. Fonts (the frame's labels have theirs).
    for (TCommandButton *b : Commands)
        b->setFont(SimHei(12));
    albnAbout->setFont(SimHei(12));
    // 5.-6. The command column for the working mode.
    const bool screening = ProgramSettings && ProgramSettings->ScreeningMode;
    const auto places = LayoutCommandColumn(screening, ScreenSize().height(), [](int id) { return LoadText(id); });
    for (int i = 0; i < CommandCount; ++i) {
        TCommandButton *b = Commands[i];
        const CommandPlace &p = places[i];
        b->SetCaption(p.Caption);
        b->Tag = p.Tag;
        if (CommandInfoOf(Command(i)).Font15)
            b->setFont(SimHei(15));
        b->setVisible(p.Visible);
        // 13. Help contexts.
        b->setProperty("HelpContext", CommandHelpContext(Command(i), screening));
    }
    // 7. Top bar.
    albnAbout->SetCaption(LoadText(193));
    albnAbout->setProperty("HelpContext", HelpContexts::About);
    algrbnSettings->setProperty("HelpContext", HelpContexts::Settings);
    ShowSimulatedDeviceNotice(SimulatedDeviceSelected());
    lDebugInfo->hide();
    // 9. Geometry.
    Arrange();

    // 8. Base folders.
    StartFindings findings;
    findings.NormBaseExists = QDir(SettingsNormBase()).exists() && !SettingsNormBase().isEmpty();
    if (!findings.NormBaseExists)
        DeliverMessage(MessageKind::Message, LoadText(133));
    findings.PatientsBaseExists = QDir(SettingsPatientsBase()).exists() && !SettingsPatientsBase().isEmpty();
    if (!findings.PatientsBaseExists)
        DeliverMessage(MessageKind::Message, LoadText(134));
    // 11. A new month since the archive was last changed.
    const QDate changed = SettingsArchiveChangeDate(), today = QDate::currentDate();
    findings.ArchiveChangeYear = changed.year();
    findings.ArchiveChangeMonth = changed.month();
    findings.TodayYear = today.year();
    findings.TodayMonth = today.month();
    StartFlags = ComputeStartFlags(findings);
    // 12. Help: the help file and the viewer; without a viewer no what's-this mode.
    Help = std::make_unique<THelpViewer>(programDir);
    HelpFile = Help->HelpFile;
    if (!Help->HelpFileFound)
        StartFlags |= StartFlag::NoHelpFile;
    if (!Help->Available()) {
        StartFlags |= StartFlag::NoHtmlHelp;
        algrbnWhatThis->setEnabled(false);
    }
    InstallApplicationEvents(this, FApplicationEvents);
    // 10. The set of panels over the band list.
    // The patients list reads the start-up flags (a missing base already reported is not reported again).
    SetStartFlagsReader([] { return fmMain ? unsigned(fmMain->StartFlags) : 0u; });
    FPanelsHost = std::make_unique<TMainPanelsHost>(this);
    Panels = new TPatientPanels(jvscrmaxPatientData, FPanelsHost.get());
    SetUpOutputCommands();
    SetUpCompareCommands();
    ApplyMode();
    // The mouse wheel moves the band list wherever the pointer is in the window (a band, a picture or a
    // scroll bar of a band included).
    InstallWindowWheel();
    qApp->installEventFilter(this);
}

void TfmMain::Arrange()
{
    const int W = ScreenSize().width(), H = ScreenSize().height();
    const bool screening = ProgramSettings && ProgramSettings->ScreeningMode;
    const auto places = LayoutCommandColumn(screening, H, [](int id) { return LoadText(id); });
    for (int i = 0; i < CommandCount; ++i)
        Commands[i]->setGeometry(0, places[i].Top, CommandColumnWidth, places[i].Height);
    algrbnWhatThis->move(W - 26, 0);
    algrbnSettings->move(algrbnWhatThis->x() - algrbnSettings->width(), 0);
    albnAbout->setGeometry(algrbnSettings->x() - 100, 0, 100, 24);
    for (QLabel *l : std::initializer_list<QLabel *>{lNormaDir, lArchiveDir, lSelection, lContrast})
        l->resize(W - 200, 16);
}

TfmMain::~TfmMain()
{
    FDestroying = true;
    if (qApp)
        qApp->removeEventFilter(this);
    delete FApplicationEvents;
    FApplicationEvents = nullptr;
    if (FWhatThisCursor)
        QApplication::restoreOverrideCursor();
    delete Panels;
    Panels = nullptr;
    if (fmMain == this)
        fmMain = nullptr;
}

ModeState TfmMain::CurrentModeState() const
{
    ModeState s;
    s.Comparing = ComparingMeasurements;
    s.Selecting = SelectingMeasurement;
    s.Screening = ProgramSettings && ProgramSettings->ScreeningMode;
    s.ShowIntegralImage = SettingsShowIntegralImage();
    s.HistogrStatDown = Button(Command::HistogrStat)->isChecked();
    s.SelectedCodeShown = !lSelectedPaientCode->text().isEmpty();
    s.InformationWindowExists = !fmInformatia.isNull();
    if (Panels) {
        s.PanelCount = int(Panels->PanelList.size());
        s.MultiWindowMode = Panels->MultiWindowMode;
        s.PatientFileCount = Panels->PatientsList.FileCount;
        for (const TIzmerPanel *p : Panels->PanelList) {
            s.AnySelection = s.AnySelection || p->HistogramMode;
            s.AnyPlainRow = s.AnyPlainRow || (p->alscbrImages && p->alscbrImages->isHidden());
        }
    }
    return s;
}

void TfmMain::ApplyMode()
{
    // Closing the panels from the destructor re-applies the mode: the window is half gone by then.
    if (FDestroying)
        return;
    const ModeResult r = ComputeApplyMode(CurrentModeState());
    for (int i = 0; i < CommandCount; ++i)
        Commands[i]->setEnabled(r.Enabled[i]);
    auto apply = [](const std::optional<bool> &v, QWidget *w) {
        if (v)
            w->setVisible(*v);
    };
    for (QLabel *l : lLayer)
        apply(r.LayerCaptionsVisible, l);
    apply(r.IntegralVisible, lIntegral);
    apply(r.AboutVisible, albnAbout);
    apply(r.SelectedCodeVisible, lSelectedPaientCode);
    if (r.ClearSelectedCode)
        lSelectedPaientCode->clear();
    if (Panels && r.PanelToolsEnabled) {
        for (TIzmerPanel *p : Panels->PanelList) {
            for (QWidget *tool : std::initializer_list<QWidget *>{
                     p->albnClose, p->albnExpand, p->algbnHistogramm, p->algbnImage, p->algbnNormaHistogramm,
                     p->algbnSelect, p->algbnZoom, p->algbnContrast, p->algbnColor})
                if (tool)
                    tool->setEnabled(*r.PanelToolsEnabled);
            if (r.ClearPanelCaptions && p->lIzmerenie)
                p->lIzmerenie->clear();
        }
    }
    // A pick hides the shown histogram windows and shows again only those it hid: a window its creator
    // has not shown yet (ApplyMode runs from its constructor) stays hidden. Shown again, they leave the
    // keyboard where the doctor works.
    if (Panels && r.HistogramWindowsVisible)
        for (QWidget *h : Panels->HistogramWindows) {
            if (!*r.HistogramWindowsVisible && h->isVisible()) {
                h->setProperty("HiddenForPick", true);
                h->hide();
            } else if (*r.HistogramWindowsVisible && h->property("HiddenForPick").toBool()) {
                h->setProperty("HiddenForPick", QVariant());
                ShowAgainUnasked(h);
            }
        }
    apply(r.BackgroundVisible, rzBackground);
    apply(r.BandListVisible, jvscrmaxPatientData);
    if (fmInformatia) {
        if (r.HideInformationWindow)
            fmInformatia->hide();
        else if (fmInformatia->isVisible() && !fmInformatia->Panel() && Panels && Panels->Current())
            fmInformatia->LoadMeasurement(Panels->Current()); // the measurement it showed was closed
    }
}

void TfmMain::UpdateStatus()
{
    StatusInput in = StatusInputFromSettings();
    in.HistogrStatDown = Button(Command::HistogrStat)->isChecked();
    const StatusResult r = ComputeUpdateStatus(in);
    Button(Command::PatientArchive)->setToolTip(r.ArchiveHint);
    lNormaDir->SetPathLine(r.NormaHead, in.NormBase);
    lArchiveDir->SetPathLine(r.ArchiveHead, in.PatientsBase);
    Button(Command::SelectRegion)->setChecked(r.SelectRegionDown);
    Button(Command::SelectRegion)->setToolTip(r.SelectRegionHint);
    lSelection->setText(r.Selection);
    if (r.ContrastDown) {
        Button(Command::Contrast)->setChecked(*r.ContrastDown);
        Button(Command::Contrast)->setToolTip(r.ContrastHint);
    }
    lContrast->setText(r.ContrastLine);
    Button(Command::ColorScale)->setChecked(r.ColorScaleDown);
    Button(Command::ColorScale)->SetCaption(r.ColorScaleCaption);
    Button(Command::ColorScale)->setToolTip(r.ColorScaleHint);
    Button(Command::ShowParemeters)->setChecked(r.ShowParemetersDown);
    SetParametersInfoVisible(r.ParametersWindowVisible);
    Button(Command::HistogrStat)->SetCaption(r.HistogrStatCaption);
    TCommandButton *graph = Button(Command::HistogrammSettings);
    graph->setChecked(r.HistogrammSettingsDown);
    graph->SetCaption(r.HistogrammSettingsCaption);
    QFont f = graph->font();
    f.setPointSize(10);
    graph->setFont(f);
    graph->setToolTip(r.HistogrammSettingsHint);
}

void TfmMain::WMPanelsCommand(void *panel)
{
    // The panel may have gone meanwhile: close it only while it is still in the set.
    if (!Panels || Busy)
        return;
    for (TIzmerPanel *p : Panels->PanelList)
        if (p == panel) {
            QPointer<TIzmerPanel> guard(p);
            {
                // A new measurement without its file is never dropped unasked: the band may stay.
                TBusyScope busy(Busy);
                if (!MayCloseUnconfirmed(*Panels, ProgramSettings->PatientsBase, Panels->PanelsClosedWith(p)))
                    return;
            }
            if (guard && Panels)
                Panels->ClosePanel(guard);
            return;
        }
}

bool TfmMain::event(QEvent *e)
{
    if (e->type() == WM_PANELS_COMMAND) {
        try {
            WMPanelsCommand(static_cast<TPanelsCommandEvent *>(e)->Panel);
        } catch (const EOSError &err) {
            DeliverMessage(MessageKind::Message, err.Text);
        } catch (const std::exception &err) {
            DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(err.what()));
        }
        return true;
    }
    if (e->type() == QEvent::WindowActivate)
        FollowCtrlKey();
    return QWidget::event(e);
}

void TfmMain::RunCommand(Command c)
{
    // A bad norm file is told again in each command, once.
    BeginNormCommand();
    // What the command raises while it runs opens its page when it has none of its own.
    const TCommandHelpScope help(Commands[int(c)]);
    try {
        switch (c) {
        case Command::PatientList: albnPatientListClick(); break;
        case Command::PatientSearch: albnPatientSearchClick(); break;
        case Command::PatientNew: albnPatientNewClick(); break;
        case Command::MedCard: albnMedCardClick(); break;
        case Command::PatientArchive: albnPatientArchiveClick(); break;
        case Command::Measuring: albnMeasuringClick(); break;
        case Command::MeasuringInformation: albnMeasuringInformationClick(); break;
        case Command::PatientEdit: albnPatientEditClick(); break;
        case Command::MultiWindowMode: albnMultiWindowModeClick(); break;
        case Command::SelectRegion: albnSelectRegionClick(); break;
        case Command::Contrast: albnContrastClick(); break;
        case Command::ColorScale: albnColorScaleClick(); break;
        case Command::ShowParemeters: albnShowParemetersClick(); break;
        case Command::HistogrStat: albnHistogrStatClick(); break;
        case Command::HistogrammSettings: albnHistogrammSettingsClick(); break;
        case Command::CompareNorma: albnCompareNormaClick(); break;
        case Command::Compare: albnCompareClick(); break;
        case Command::Proto: albnProtoClick(); break;
        case Command::Print: albnPrintClick(); break;
        case Command::Otchet: albnOtchetClick(); break;
        case Command::Copy: albnCopyClick(); break;
        case Command::CopyNorma: albnCopyNormaClick(); break;
        case Command::ClosePatients: albnClosePatientsClick(); break;
        case Command::Exit: albnExitClick(); break;
        }
    } catch (const EOSError &e) {
        DeliverMessage(MessageKind::Message, e.Text);
    } catch (const std::exception &e) {
        DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(e.what()));
    }
}

void TfmMain::albnPatientArchiveClick()
{
    if (Busy)
        return;
    if (ArchiveCommand)
        ArchiveCommand(StartFlags);
    else
        PatientArchiveDialog(StartFlags);
    UpdateStatus();
    ApplyMode();
}

void TfmMain::albnHistogrStatClick()
{
    if (Busy)
        return;
    // The button's own down state is the choice.
    ApplyMode();
    if (Panels)
        Panels->RecomputeAll();
    UpdateStatus();
}

void TfmMain::albnClosePatientsClick()
{
    if (Busy)
        return;
    Busy = true;
    auto idle = qScopeGuard([this] { Busy = false; });
    if (Panels && MayCloseAllUnconfirmed(*Panels, ProgramSettings->PatientsBase))
        Panels->CloseAll();
    ApplyMode();
}

void TfmMain::albnExitClick()
{
    if (Busy)
        return;
    close();
}

void TfmMain::albnAboutClick()
{
    RunModalForm(fmAbout, [](TfmAbout &) {});
}

void TfmMain::algrbnSettingsClick()
{
    // Not held back by Busy: the dialog works on the settings file only.
    RunModalForm(fmINISettings, [](TfmINISettings &) {});
    UpdateStatus();
}

void TfmMain::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (FShown)
        return;
    FShown = true;
    // The keyboard focus starts on the window itself, where Enter sets off nothing and F1 opens its page
    // (not on the first button of the column).
    if (!focusWidget())
        setFocus(Qt::ActiveWindowFocusReason);
    // The start-up questions come once the window is on the screen.
    QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TfmMain::FormShow()
{
    try {
        if (StartFlags & StartFlag::NoHtmlHelp)
            DeliverMessage(MessageKind::Message, LoadText(192));
        if (StartFlags & StartFlag::NoHelpFile)
            DeliverMessage(MessageKind::Message, LoadText(191).replace(QLatin1String("%s"), HelpFile));
        RunFirstShowingArchive(StartFlags, [this](std::uint8_t &) { albnPatientArchiveClick(); });
        UpdateStatus();
    } catch (const EOSError &e) {
        DeliverMessage(MessageKind::Message, e.Text);
    } catch (const std::exception &e) {
        DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(e.what()));
    }
}

void TfmMain::closeEvent(QCloseEvent *e)
{
    // A command is still working on the panels (a close from the window manager during one of its modal
    // dialogs): the window stays.
    if (Busy) {
        e->ignore();
        return;
    }
    if (!FClosed) {
        // A new measurement without its file is never dropped unasked: the doctor may keep the window.
        bool mayClose = true;
        try {
            mayClose = !Panels || MayCloseAllUnconfirmed(*Panels, ProgramSettings->PatientsBase);
        } catch (const EOSError &err) {
            DeliverMessage(MessageKind::Message, err.Text);
            mayClose = false;
        } catch (const std::exception &err) {
            DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(err.what()));
            mayClose = false;
        }
        if (!mayClose) {
            e->ignore();
            return;
        }
        FClosed = true;
        try {
            FormClose();
        } catch (const EOSError &err) {
            DeliverMessage(MessageKind::Message, err.Text);
        } catch (const std::exception &err) {
            DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(err.what()));
        }
    }
    e->accept();
}

void TfmMain::FormClose()
{
    // The comparison window goes before the panels it shows.
    FreeCompareWindow();
    // 1. Open measurements close (the question about a new measurement without its file came before).
    if (Button(Command::ClosePatients)->isEnabled() && Panels) {
        Panels->CloseAll();
        ApplyMode();
    }
    // 2. The windows that live with the main window.
    FreeParametersInfoWindow();
    delete fmInformatia.data();
    fmInformatia = nullptr;
    // 4. The help viewer this window started ends; the what's-this mode with it.
    delete FApplicationEvents;
    FApplicationEvents = nullptr;
    if (algrbnWhatThis->isChecked())
        EndWhatThis();
    if (Help)
        Help->CloseAll();
    // 3. The mail attachment of this session.
    const QString zip = MeasurementsZipPath();
    if (QFile::exists(zip))
        QFile::remove(zip);
    RemoveMailArchives(ProgramSettings->ProgramFolder());
    XlsBase.reset();
    // 5. The set of panels.
    delete Panels;
    Panels = nullptr;
    // 6. Settings saved, the start window back.
    QApplication::restoreOverrideCursor();
    try {
        WriteSettingsFile();
    } catch (const EOSError &e) {
        // The start window comes back all the same.
        DeliverMessage(MessageKind::Message, e.Text);
    }
    if (fmSplash)
        fmSplash->show();
    if (fmMain == this)
        fmMain = nullptr;
}

void TfmMain::FollowCtrlKey()
{
    TCommandButton *archive = FDestroying ? nullptr : Button(Command::PatientArchive);
    if (!archive)
        return;
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    const QString caption = LoadText(ctrl ? 1217 : 104);
    if (archive->Caption() != caption)
        archive->SetCaption(caption);
}

void TfmMain::keyPressEvent(QKeyEvent *e)
{
    if (e->modifiers() & Qt::ControlModifier)
        Button(Command::PatientArchive)->SetCaption(LoadText(1217));
    QWidget::keyPressEvent(e);
}

void TfmMain::keyReleaseEvent(QKeyEvent *e)
{
    const bool ctrlHeld = (e->modifiers() & Qt::ControlModifier) && e->key() != Qt::Key_Control;
    TCommandButton *archive = Button(Command::PatientArchive);
    if (!ctrlHeld && archive->Caption() != LoadText(104))
        archive->SetCaption(LoadText(104));
    QWidget::keyReleaseEvent(e);
}
