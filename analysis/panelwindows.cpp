#include "analysis/panelwindows.h"

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Upatientdata.h"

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
    auto *w = new Tfm3DList(panel);
    w->Display = panel->DisplayState();
    w->Palette = panel->Palette;
    w->lDescription->setText(panel->lDescription->text());
    if (QWidget *main = MainWindow())
        w->move(main->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
    w->show();
    return w;
}

void TAnalysisPanelsHost::ReleaseView3D(QWidget *view)
{
    auto *w = qobject_cast<Tfm3DList *>(view);
    if (!w) {
        delete view;
        return;
    }
    w->DetachPanel();
    w->close();
}
