// The main window's TOMOGRAMS COMPARISON command, the select prompt's opening of the comparison window,
// and what that window and the printing of its page need of the main window.
#include "workstation/Ufmmain.h"

#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "export/printing.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/lookcolours.h"

#include <QLabel>

namespace {

// The comparison window as the printing of its page reads it.
class TComparePrintAdapter : public TComparisonPrintSource {
public:
    QPointer<TfmCompareIzmer> Window;

    TPrintHeader Header(int measurement) const override
    {
        TIzmerPanel *panel = measurement == 1 ? Window->Panel1.data() : Window->Panel2.data();
        if (panel)
            return PrintBlockOf(*panel).Header;
        QLabel *description = measurement == 1 ? Window->lDescription1 : Window->lDescription2;
        return {QString(), QString(), QString(), description->text()};
    }
    QString LayerTitle(int layer) const override { return Window->lLayer[size_t(layer)]->text(); }
    QImage Image(int measurement, int layer) const override
    {
        return Window->imIzmer[size_t((measurement - 1) * kLayerCount + layer)]->Picture();
    }
    QImage Histogram(int layer) const override { return Window->imHistogramm[size_t(layer)]->Picture(); }
    QString Label(const QString &name) const override
    {
        const QLabel *l = Window->findChild<QLabel *>(name);
        return l ? l->text() : QString();
    }
    void SetStayOnTop(bool onTop) override
    {
        if (Window)
            Window->SetStayOnTop(onTop);
    }
};

void ShowPickLabel(TIzmerPanel *panel, const QString &text, const QColor &colour, int tag)
{
    QPalette pal = panel->lIzmerenie->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    panel->lIzmerenie->setPalette(pal);
    panel->lIzmerenie->setText(text);
    panel->lIzmerenie->setProperty("Tag", tag);
}

} // namespace

void TfmMain::SetUpCompareCommands()
{
    SelectPromptHooks().CompareTwoPicked = [] { OpenCompareWindow(); };
    TCompareWindowHooks &h = CompareWindowHooks();
    h.SetComparing = [](bool comparing) {
        if (fmMain)
            fmMain->ComparingMeasurements = comparing;
    };
    h.PrintCaption = [] { return fmMain ? fmMain->Button(Command::Print)->Caption() : LoadText(120); };
    h.Print = [] {
        if (fmMain)
            fmMain->albnPrintClick();
    };
    h.ShowBandList = [] {
        if (fmMain)
            fmMain->jvscrmaxPatientData->setVisible(true);
    };
    ComparisonPrintSource = []() -> TComparisonPrintSource * {
        static TComparePrintAdapter adapter;
        adapter.Window = fmCompareIzmer;
        return adapter.Window ? &adapter : nullptr;
    };
}

void TfmMain::FreeCompareWindow()
{
    QPointer<TfmCompareIzmer> w = fmCompareIzmer;
    if (!w)
        return;
    // Closing leaves the comparison mode; the destruction closes the histogram windows shown then.
    w->close();
    delete w.data();
}

void TfmMain::albnCompareClick()
{
    if (Busy || !Panels)
        return;
    // 1. Two histogram windows of different panels become each other's partner.
    if (Panels->HistogramWindows.size() == 2) {
        auto *a = qobject_cast<TfmHistogram *>(Panels->HistogramWindows[0]);
        auto *b = qobject_cast<TfmHistogram *>(Panels->HistogramWindows[1]);
        if (a && b && a->Panel && b->Panel && a->Panel != b->Panel) {
            QPointer<TfmHistogram> first = a, second = b;
            a->SetPartner(b->Panel, b->Layer);
            b->SetPartner(a->Panel, a->Layer);
            first->ComputeStatistics(true);
            if (second)
                second->ComputeStatistics(true);
            return;
        }
    }
    // 2. Two panels: the pair in band order.
    if (Panels->PanelList.size() == 2) {
        Panels->FirstComparedPanel = Panels->PanelList[0];
        Panels->SecondComparedPanel = Panels->PanelList[1];
        OpenCompareWindow();
        return;
    }
    // 3. The current panel is measurement 1; the user picks the second.
    TIzmerPanel *current = Panels->Current();
    if (!current)
        return;
    Panels->FirstComparedPanel = current;
    Panels->SecondComparedPanel = nullptr;
    ShowSelectMeasurementPrompt(SelectPromptKind::Compare);
    // After the prompt: entering the select mode clears the panels' pick labels.
    ShowPickLabel(current, LoadText(161) + QStringLiteral(" 1"), QColor::fromRgb(look::MarkedMeasurement), 1);
}
