#include "measurement/patientpanels.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "measurement/Ufmin.h"
#include "measurement/attachments.h"
#include "measurement/Upatientdata.h"
#include "measurement/measurementfile.h"
#include "settings/Ucommon.h"
#include "settings/Ulook.h"
#include "settings/longwork.h"
#include "settings/texthelpers.h"
#include "settings/Ufmerrormessage.h"
#include "settings/lookcolours.h"
#include "settings/oserror.h"

#include <cstring>

TPatientPanels *PatientPanels = nullptr;

namespace {

class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The bar that shows the opening of many bands, in the middle of the band list's place. It belongs to the
// list's window: the list itself may be hidden until the first bands are open.
QProgressBar *NewOpeningProgress(TBandList *list, int total)
{
    QWidget *owner = list->parentWidget() ? list->parentWidget() : list;
    const QRect place = owner == list ? list->rect() : list->geometry();
    auto *bar = new QProgressBar(owner);
    bar->setObjectName(QStringLiteral("OpeningProgress"));
    const int w = std::max(200, place.width() / 2);
    bar->setGeometry(place.x() + (place.width() - w) / 2, place.y() + place.height() / 2 - 15, w, 30);
    bar->setRange(0, total);
    bar->setValue(0);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFormat(LoadText(30350));
    bar->setTextVisible(true);
    bar->setStyleSheet(ProgressBarStyle());
    bar->show();
    bar->raise();
    return bar;
}

} // namespace

QImage MakeHistogramPlaceholder(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(0xA0, 0xA0, 0xA0));
    QPainter p(&img);
    p.setPen(Qt::white);
    for (int i = 0; i <= 10; ++i) {
        // Line ends excluded: the vertical line covers rows 0 .. height - 2, the horizontal one
        // columns 0 .. width - 2.
        const int x = (width - 1) * i / 10;
        const int y = (height - 1) * i / 10;
        p.drawLine(x, 0, x, height - 2);
        p.drawLine(0, y, width - 2, y);
    }
    return img;
}

TPatientPanels::TPatientPanels(TBandList *bandList, TPanelsHost *host, TPanelVariant variant)
    : ScrollBox(bandList), Variant(variant), HostWindow(host)
{
    if (!HostWindow) {
        OwnHost = std::make_unique<TPanelsHost>();
        HostWindow = OwnHost.get();
    }
    PatientPanels = this;
    PatientsList.ScanFolder(ProgramSettings->PatientsBase);
    HistogramPlaceholder = MakeHistogramPlaceholder(288, 120);
    HistogramPlaceholderSmall = MakeHistogramPlaceholder(144, 60);
}

TPatientPanels::~TPatientPanels()
{
    CloseAll();
    if (PatientPanels == this)
        PatientPanels = nullptr;
}

TIzmerPanel *TPatientPanels::Current() const
{
    return CurrentIndex >= 0 && CurrentIndex < PanelList.size() ? PanelList[CurrentIndex] : nullptr;
}

void TPatientPanels::ApplyDisplaySettings()
{
    // Nothing here lets the event queue run: no click can close a panel or a window under the loops.
    TWaitCursor wait;
    for (TIzmerPanel *p : QList<TIzmerPanel *>(PanelList)) {
        p->SetDisplayState(CommonDisplayState());
        p->RenderLayerImages(false);
        p->ArrangeControls();
    }
    for (QWidget *h : QList<QWidget *>(HistogramWindows))
        HostWindow->HistogramFollowCommonSettings(h);
    HostWindow->UpdateScaleInfo(Current());
}

TIzmerPanel *TPatientPanels::NewPanel(const QString &path, uint8_t derived, bool keepLargePictures)
{
    // The panel's constructor appends it to PanelList.
    return new TIzmerPanel(path, ScrollBox, derived, keepLargePictures);
}

void TPatientPanels::FinishNewPanel(TIzmerPanel *panel, uint32_t stamp)
{
    panel->RenderLayerImages(false);
    panel->UpdateCaption();
    panel->SetExpanded(true);
    panel->Unconfirmed = true;
    panel->FilePath = ProgramSettings->PatientsBase + QLatin1Char('/') + MeasurementFileName(stamp);
    panel->PanelClick();
    panel->ArrangeControls();
}

TIzmerPanel *TPatientPanels::NewDerivedView(const TIzmerPanel &source, const LayerDisplayState &state)
{
    TIzmerPanel *view = NewPanel(QString(), 1);
    std::memcpy(view->Data.Bytes(), source.Data.Bytes(), sizeof(IZMER_DATA));
    // The view shows the source's file: it follows that file as the source does.
    view->FilePath = source.FilePath;
    view->FileHeader = source.FileHeader;
    view->FileStamp = source.FileStamp;
    view->Images.CopyResampledFrom(source.Images);
    view->Images.LayerReady.fill(true);
    view->SetDisplayState(state);
    return view;
}

void TPatientPanels::AddNewMeasurement(const IZMER_DATA &record)
{
    {
        TWaitCursor wait;
        QPointer<TIzmerPanel> primary = NewPanel(QString(), 0);
        std::memcpy(primary->Data.Bytes(), record.Bytes(), sizeof(IZMER_DATA));
        // A stamp whose file exists already (the examination's earlier measurement, another workstation's
        // of the same second) is never this one's: the panel shows the next free stamp from the start.
        // A stamp whose result file exists (a capture station's band, kept when cancelled) is none either.
        const uint32_t stamp = FreeMeasurementStamp(ProgramSettings->PatientsBase, record.Header.MeasurementStamp);
        primary->Data.Header.MeasurementStamp = stamp;
        try {
            primary->BuildLayerImages();
        } catch (const EOSError &e) {
            // The library failed: the layers built so far stay, the user is told.
            ShowMessageBox(e.Text);
        }
        if (!primary)
            return;
        FinishNewPanel(primary, stamp);
        // The capture station opens exactly one panel for a new measurement.
        for (int option = 0; option < 4 && Variant == TPanelVariant::Workstation; ++option) {
            if (!ExtraViewOptions[size_t(option)] || !primary)
                continue;
            // The settings' display values except the one the view is made for.
            LayerDisplayState s = CommonDisplayState();
            switch (option) {
            case 0:
                s.ColorCount = 2;
                break;
            case 1:
                s.ContrastLeft = 0.3;
                s.ContrastRight = 1.0;
                break;
            case 2:
                s.InvertingScale = true;
                break;
            case 3:
                s.ColorScale = true;
                break;
            }
            TIzmerPanel *view = NewDerivedView(*primary, s);
            FinishNewPanel(view, stamp);
        }
        UpdateAllInfoTexts();
        UpdatePatientGroups();
    }
    HostWindow->ConfirmNewMeasurementPatient();
}

void TPatientPanels::OpenPatient(const TPatientsList &list, int index)
{
    OpenPatients(list, {index});
}

void TPatientPanels::ApplyHostMode()
{
    // OpenPatients applies it once after its last band.
    if (!Opening)
        HostWindow->ApplyMode();
}

void TPatientPanels::OpenPatients(const TPatientsList &list, const QList<int> &indexes)
{
    QList<int> chosen;
    qsizetype total = 0;
    for (int index : indexes)
        if (index >= 0 && index < list.Count()) {
            chosen.append(index);
            total += list.Files(index).size();
        }
    if (chosen.isEmpty())
        return;
    // The wait cursor, the window drawn again where a closed list was, and clicks and keys made meanwhile
    // dropped when the bands are open.
    TLongWork work(ScrollBox);
    bool clicked = false; // a band of an open file was asked for: the bands look at their files again
    {
        ++Opening;
        auto modeWaitsNoLonger = qScopeGuard([this] { --Opening; });
        // The bands are made one after another; the band list places each under the last one, and the
        // patients base is listed once for the attachment lists of them all.
        const TBandList::THeldLayout held(ScrollBox);
        const TPatientAttachments::TFolderListingReuse listing;
        QElapsedTimer clock;
        clock.start();
        QPointer<QProgressBar> progress;
        auto removeProgress = qScopeGuard([&progress] { delete progress.data(); });
        QSet<QString> open;
        for (const TIzmerPanel *p : PanelList)
            open.insert(p->FilePath);
        qsizetype done = 0;
        for (int index : chosen) {
            const QStringList paths = list.Files(index);
            for (const QString &path : paths) {
                try {
                    // The click that makes an open band current is overtaken by the regrouping below, which
                    // clicks every band; only its look at the files is kept (once, at the end).
                    if (open.contains(path)) {
                        clicked = true;
                    } else {
                        // A band of a file shows its pictures at 144 pixels: it keeps no larger ones.
                        NewPanel(path, 0, false);
                        open.insert(path);
                    }
                } catch (const std::exception &) {
                    // The panel reports its own load failures; whatever else failed ends this path only.
                }
                ++done;
                // More than a second's work in all: the progress shows over the band list, repainted alone
                // (the event queue does not run here).
                if (!progress && done < total && clock.elapsed() * total > 1000 * done)
                    progress = NewOpeningProgress(ScrollBox, int(total));
                if (progress) {
                    progress->setValue(int(done));
                    progress->repaint();
                }
            }
        }
    }
    if (clicked)
        RefreshFromFiles();
    UpdatePatientGroups();
    UpdateAllInfoTexts();
    ApplyHostMode();
    if (CurrentIndex == -1 && !PanelList.isEmpty())
        PanelList.last()->PanelClick();
}

void TPatientPanels::OpenChosenPatient(const QString &code, const QString &shownCode)
{
    const int i = PatientsList.IndexOf(code);
    if (i < 0)
        return;
    PatientsList.SelectedIndex = i;
    if (shownCode != code)
        CloseAll();
    OpenPatient(PatientsList, i);
}

void TPatientPanels::CloseAll()
{
    const bool bandsClosed = !PanelList.isEmpty();
    while (!HistogramWindows.isEmpty())
        delete HistogramWindows.first(); // the window removes itself
    while (!IndexMapWindows.isEmpty()) {
        TfmIN *w = IndexMapWindows.first();
        w->MapPanel = nullptr;
        delete w; // the window removes itself
    }
    while (!PanelList.isEmpty())
        RemoveAndDestroy(PanelList.first());
    CurrentIndex = -1;
    PatientCount = 0;
    FirstComparedPanel = nullptr;
    SecondComparedPanel = nullptr;
    HostWindow->HideMeasurementInfo();
    ApplyHostMode();
#ifdef __GLIBC__
    // The C library keeps the pages the closed bands' pictures freed for the next allocations: they go back
    // to the system, so that a closed session leaves the memory it took.
    if (bandsClosed)
        malloc_trim(0);
#endif
}

TfmIN *TPatientPanels::IndexMapWindowOf(const TIzmerPanel *panel) const
{
    for (TfmIN *w : IndexMapWindows)
        if (w->MapPanel == panel)
            return w;
    return nullptr;
}

void TPatientPanels::RemoveAndDestroy(TIzmerPanel *panel)
{
    PanelList.removeAll(panel);
    ReportOrder.clear();
    delete panel;
}

void TPatientPanels::PostClosePanel(TIzmerPanel *panel)
{
    if (QWidget *main = HostWindow->MainWindow()) {
        QCoreApplication::postEvent(main, new TPanelsCommandEvent(panel));
        return;
    }
    QPointer<TIzmerPanel> guard(panel);
    QMetaObject::invokeMethod(
        ScrollBox,
        [guard] {
            if (guard && PatientPanels)
                PatientPanels->ClosePanel(guard);
        },
        Qt::QueuedConnection);
}

QList<TIzmerPanel *> TPatientPanels::PanelsClosedWith(TIzmerPanel *panel) const
{
    if (!panel || !PanelList.contains(panel))
        return {};
    QList<TIzmerPanel *> closing{panel};
    if (!panel->DerivedView)
        for (TIzmerPanel *other : PanelList)
            if (other != panel && other->FilePath == panel->FilePath)
                closing << other;
    return closing;
}

void TPatientPanels::ClosePanel(TIzmerPanel *panel)
{
    if (!panel || !PanelList.contains(panel))
        return;
    if (Closing.contains(panel))
        return;
    Closing.append(panel);
    const bool wasCurrent = panel->IsCurrent;
    if (!panel->DerivedView) {
        // Every other panel of the same file goes with it (its derived views among them). Two primary
        // panels of one file (the measurements of one examination share a stamp) would close each other
        // without end: a panel already being closed is passed over.
        for (int i = 0; i < PanelList.size();) {
            TIzmerPanel *other = PanelList[i];
            if (other != panel && !Closing.contains(other) && other->FilePath == panel->FilePath) {
                ClosePanel(other);
                continue; // the scan goes on at the same index
            }
            ++i;
        }
    }
    Closing.removeAll(panel);
    for (QWidget *window : QList<QWidget *>(HistogramWindows))
        if (HistogramWindows.contains(window) && HostWindow->HistogramPanel(window) == panel) {
            QPointer<QWidget> h = window;
            h->close();
            if (h && !h->isVisible())
                delete h.data(); // a window never shown is not deleted by closing it
        }
    for (TfmIN *w : QList<TfmIN *>(IndexMapWindows))
        if (w->MapPanel == panel) {
            w->MapPanel = nullptr;
            w->close();
        }
    RemoveAndDestroy(panel);
    if (!PanelList.isEmpty()) {
        // Indexes behind the closed panel have moved: find the current one again.
        CurrentIndex = -1;
        for (int i = 0; i < PanelList.size(); ++i)
            if (PanelList[i]->IsCurrent)
                CurrentIndex = i;
        if (wasCurrent || CurrentIndex < 0)
            PanelList.last()->PanelClick();
        UpdatePatientGroups();
        UpdateAllInfoTexts();
    } else {
        CurrentIndex = -1;
        PatientCount = 0;
    }
    ApplyHostMode();
}

void TPatientPanels::UpdatePatientGroups()
{
    // The panels are clicked below: none reads its file again meanwhile, the groups stay as counted.
    const bool refreshing = std::exchange(Refreshing, true);
    auto restore = qScopeGuard([this, refreshing] { Refreshing = refreshing; });
    if (PanelList.isEmpty()) {
        PatientCount = 0;
        HostWindow->ShowSelectedPatientCode(QString(), false);
        return;
    }
    PatientCount = 1;
    QString group = PanelList.first()->PatientCode();
    for (int i = 1; i < PanelList.size(); ++i) {
        const QString code = PanelList[i]->PatientCode();
        if (code != group) {
            ++PatientCount;
            group = code;
        }
    }
    HostWindow->ShowSelectedPatientCode(PatientCount == 1 ? group : QString(), PatientCount == 1);

    const bool one = PatientCount == 1;
    // Clicking every band in band order leaves the last one current and every band in its colour; outside
    // a select prompt (where a click also picks) clicking the last band alone does the same.
    const bool clickEach = HostWindow->SelectingMeasurement();
    TIzmerPanel *first = PanelList.first();
    int32_t colour = 0;
    group = first->PatientCode();
    first->BandColor = colour;
    first->Border->Sides = TBandBorder::AllSides;
    first->Border->Colour = one ? Qt::white : BgrColor(0xFF0000);
    first->Border->update();
    if (clickEach)
        first->PanelClick();
    for (int i = 1; i < PanelList.size(); ++i) {
        TIzmerPanel *p = PanelList[i];
        const QString code = p->PatientCode();
        if (code == group) {
            p->BandColor = colour;
            TIzmerPanel *prev = PanelList[i - 1];
            prev->Border->Sides &= ~TBandBorder::Bottom;
            prev->Border->update();
            p->Border->Sides = TBandBorder::Left | TBandBorder::Right | TBandBorder::Bottom;
        } else {
            group = code;
            colour = colour == 0 ? 0x2F2F2F : 0;
            p->BandColor = colour;
            p->Border->Sides = TBandBorder::AllSides;
        }
        p->Border->Colour = one ? Qt::white : BgrColor(colour == 0x2F2F2F ? 0x0000FF : 0xFF0000);
        p->Border->update();
        if (clickEach)
            p->PanelClick();
    }
    if (!clickEach)
        PanelList.last()->PanelClick();
    for (TIzmerPanel *p : PanelList)
        p->UpdateCaption();
    for (QWidget *h : QList<QWidget *>(HistogramWindows))
        HostWindow->HistogramUpdateDescription(h);
}

void TPatientPanels::Regroup()
{
    const QPointer<TIzmerPanel> current = Current();
    UpdatePatientGroups();
    if (current)
        current->PanelClick();
}

void TPatientPanels::RefreshFromFiles(bool regroup)
{
    if (Refreshing)
        return;
    {
        Refreshing = true;
        auto done = qScopeGuard([this] { Refreshing = false; });
        for (TIzmerPanel *p : QList<TIzmerPanel *>(PanelList))
            regroup = p->RefreshFromFile() || regroup;
    }
    if (regroup)
        Regroup();
}

void TPatientPanels::RecomputeAll()
{
    for (TIzmerPanel *p : QList<TIzmerPanel *>(PanelList)) {
        p->UpdateStatistics(true);
        p->ArrangeControls();
    }
    for (QWidget *h : QList<QWidget *>(HistogramWindows))
        HostWindow->HistogramComputeStatistics(h, true);
}

void TPatientPanels::UpdateAllInfoTexts()
{
    for (TIzmerPanel *p : PanelList)
        p->UpdateInfoTexts();
}

void TPatientPanels::NumberForReport()
{
    ReportOrder.clear();
    for (;;) {
        int best = -1;
        for (int i = 0; i < PanelList.size(); ++i) {
            TIzmerPanel *p = PanelList[i];
            if (!p->Picked) {
                p->lIzmerenie->setText(QString());
                p->lIzmerenie->setProperty("Tag", 0);
                continue;
            }
            if (ReportOrder.contains(i) || p->ReportNumber >= 65535)
                continue;
            if (best < 0 || p->ReportNumber < PanelList[best]->ReportNumber)
                best = i;
        }
        if (best < 0)
            break;
        ReportOrder.append(best);
    }
    for (int n = 1; n <= ReportOrder.size(); ++n) {
        TIzmerPanel *p = PanelList[ReportOrder[n - 1]];
        p->ReportNumber = n;
        p->lIzmerenie->setProperty("Tag", 0);
        p->FigureText = FormatNumberedText(LoadText(2637), {(n - 1) / 2 + 1, n % 2 == 1 ? 1 : 2});
        p->lIzmerenie->setText(p->FigureText);
        QPalette pal = p->lIzmerenie->palette();
        pal.setColor(QPalette::WindowText, QColor::fromRgb(look::MarkedMeasurement));
        p->lIzmerenie->setPalette(pal);
    }
    if (EnablePromptOk)
        EnablePromptOk(!ReportOrder.isEmpty());
    else if (fmErrorMessage && fmErrorMessage->SelectMode())
        fmErrorMessage->albnOK->setEnabled(!ReportOrder.isEmpty());
}
