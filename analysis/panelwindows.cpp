/*
 * Gives the set of panels, which passes its windows around as plain widgets, access to the
 * histogram windows, the 3D view and the norm. The host's methods cast the widget to the type they
 * serve and skip one that does not fit, except that ReleaseView3D deletes it. Display values flow
 * from a panel to its windows, at opening and later through PushPanelDisplay; CompareWithNorma
 * hands its result back to the panel.
 */
#include "analysis/panelwindows.h"

#include "analysis/Ufmcomparenorma.h"
#include "settings/helpcontexts.h"
#include "settings/keyboardowner.h"
#include "settings/screencentre.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"
#include "analysis/normalist.h"
#include "measurement/Upatientdata.h"
#include "settings/Ucommon.h"
#include "settings/longwork.h"
#include "settings/messagesink.h"

void TAnalysisPanelsHost::HistogramFollowCommonSettings(QWidget *window)
{
    if (auto *h = qobject_cast<TfmHistogram *>(window)) {
        h->FollowCommonSettings();
        h->RenderImage();
    }
}

void TAnalysisPanelsHost::HistogramComputeStatistics(QWidget *window, bool force)
{
    if (auto *h = qobject_cast<TfmHistogram *>(window))
        h->ComputeStatistics(force);
}

void TAnalysisPanelsHost::HistogramUpdateDescription(QWidget *window)
{
    if (auto *h = qobject_cast<TfmHistogram *>(window))
        h->UpdateDescription();
}

TIzmerPanel *TAnalysisPanelsHost::HistogramPanel(QWidget *window)
{
    auto *h = qobject_cast<TfmHistogram *>(window);
    return h ? h->Panel.data() : nullptr;
}

QWidget *TAnalysisPanelsHost::OpenView3D(TIzmerPanel *panel)
{
    // The wait cursor on the screen before the first OpenGL work of the run (the check below), which may take
    // a second; the window keeps it until its view is drawn.
    const TWaitCursorShown busy;
    if (!CImage3D::ContextPossible()) {
        // No OpenGL on this display: no window, the box says why.
        ShowMessageBox(QStringLiteral("wglCreateContext::Error"));
        return nullptr;
    }
    // Values, palette and description are handed over before the window is shown, so its first
    // drawing has them; later display changes arrive through PushPanelDisplay.
    auto *w = new Tfm3DList(panel);
    w->Display = panel->DisplayState();
    w->Palette = panel->Palette;
    w->lDescription->setText(panel->lDescription->text());
    if (QWidget *main = MainWindow())
        CentreOver(w, main);
    w->show();
    return w;
}

bool TAnalysisPanelsHost::View3DOpening(QWidget *view)
{
    auto *w = qobject_cast<Tfm3DList *>(view);
    return w && w->Opening();
}

bool TAnalysisPanelsHost::SelectNormFilters(TIzmerPanel *panel) { return SelectNormFiltersOf(panel); }

void TAnalysisPanelsHost::ReleaseView3D(QWidget *view)
{
    auto *w = qobject_cast<Tfm3DList *>(view);
    if (!w) {
        delete view;
        return;
    }
    // Detached first: whatever runs while the window closes finds it already cut off from the
    // panel.
    w->DetachPanel();
    w->close();
}

namespace {
QList<QPointer<TfmHistogram>> WindowsOf(const TPatientPanels &set, const TIzmerPanel *panel)
{
    // A copy with guarded pointers: callers draw and recompute while they walk it, and a window
    // destroyed meanwhile turns null, which is why they test each entry again.
    QList<QPointer<TfmHistogram>> out;
    for (QWidget *w : set.HistogramWindows)
        if (auto *h = qobject_cast<TfmHistogram *>(w); h && h->Panel == panel)
            out.append(h);
    return out;
}
} // namespace

TfmHistogram *ShowLayerHistogram(TPatientPanels &set, TIzmerPanel *panel, int layer, std::optional<QPoint> topLeft,
                                 QWidget *centreOn)
{
    if (!panel || layer < 0 || layer > 6)
        return nullptr;
    // One window per panel and layer: when it exists, it stays where it is, and topLeft and
    // centreOn are ignored.
    for (const QPointer<TfmHistogram> &h : WindowsOf(set, panel))
        if (h && h->Layer == layer) {
            h->show();
            h->raise();
            GiveKeyboard(h);
            return h;
        }
    auto *w = new TfmHistogram;
    w->hide();
    w->setProperty("HelpContext", HelpContexts::HistogramWindow);
    w->SetupFromPanel(panel, layer);
    // Its size is known before it is placed.
    if (!w->testAttribute(Qt::WA_Resized))
        w->adjustSize();
    if (topLeft) {
        w->move(*topLeft);
    } else {
        // Over the part of the window it is asked from that the desktop's panels leave free (the work area
        // without one).
        CentreOver(w, centreOn);
    }
    w->show();
    // The new window is the one the doctor works in now (its keys, F1), as a window brought back is.
    GiveKeyboard(w);
    // The search starts again after each move, since the new place may be that of a window already
    // passed. With others at (120, 120) and (100, 100), a new one at (100, 100) goes to (120, 120)
    // and on the next pass to (140, 140). Windows of other panels count too.
    for (bool moved = true; moved;) {
        moved = false;
        for (QWidget *other : set.HistogramWindows)
            if (other != w && other->pos() == w->pos()) {
                w->move(w->pos() + QPoint(20, 20));
                moved = true;
                break;
            }
    }
    return w;
}

void PushPanelDisplay(TPatientPanels &set, TIzmerPanel *panel, unsigned fields)
{
    if (!panel)
        return;
    const LayerDisplayState state = panel->DisplayState();
    for (const QPointer<TfmHistogram> &h : WindowsOf(set, panel)) {
        if (!h)
            continue;
        // Only the named fields are overwritten; the window keeps its own values in the rest. The
        // palette is held beside the display state and needs its own copy.
        CopyDisplayFields(h->Display, state, fields);
        if (fields & pdColorCount)
            h->Palette = panel->Palette;
        h->RenderImage();
    }
    if (auto *view = qobject_cast<Tfm3DList *>(panel->View3D.data())) {
        CopyDisplayFields(view->Display, state, fields);
        if (fields & pdColorCount)
            view->Palette = panel->Palette;
        view->RebuildLists();
    }
}

void RecomputePanelHistograms(TPatientPanels &set, TIzmerPanel *panel)
{
    for (const QPointer<TfmHistogram> &h : WindowsOf(set, panel))
        if (h)
            h->ComputeStatistics(true);
}

void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow)
{
    if (!panel)
        return;
    // Without norm files the statistics would be those of N = 0 (mean 0, minimum 1, maximum 0),
    // which are no norm to compare with.
    if (!panel->NormList || panel->NormList->Count() == 0) {
        panel->NormComparison = false;
        return;
    }
    const CProgramSettings &st = *ProgramSettings;
    const CurveStyle style{st.HistogramGraphType, st.InterpolationCoefficient};
    // The parameters come in another order than CellRect takes them: the call (3, 5, 6, 2) means
    // columns 3 to 6 and rows 2 to 5 and becomes {3, 2, 6, 5}.
    panel->ShowNormComparison(CompareBandWithNorm(panel->NormList->Files(),
                                                  CellRect{firstColumn, firstRow, lastColumn, lastRow},
                                                  panel->Histograms, style));
}
