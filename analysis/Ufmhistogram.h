#pragma once
// TfmHistogram: the layer-histogram window of one layer of one panel. Kept in the set of panels'
// HistogramWindows from its creation to its destruction. This is the window's frame: the fields the
// panels and their dialogs write and the operations they call; drawing and statistics come later.
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "measurement/displaydialogs.h"
#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"

class TIzmerPanel;

class TfmHistogram : public QWidget, public TDisplayPreview {
    Q_OBJECT
public:
    explicit TfmHistogram(QWidget *parent = nullptr);
    ~TfmHistogram() override;

    // Recolours the layer picture and the scale bar from the display fields, then the statistics.
    void RenderImage();
    // Statistics and histogram of the selection against the comparison partner; with force even
    // when the selection is unchanged.
    void ComputeStatistics(bool force);
    // "Date <date> Layer <n>", preceded by "Code <code>" while several patients are open.
    void UpdateDescription();
    // Hints of the contrast, highlight and scale buttons from the display fields.
    void UpdateHints();
    // Takes the common display settings and follows them again (clears OwnDisplaySettings).
    void FollowCommonSettings();

    // The contrast and highlight dialogs' preview: takes the fields, renders, renews the hints.
    void PreviewDisplay(const LayerDisplayState &state, unsigned fields) override;
    void GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                      double &suspiciousUpper) const override;

    void algbnContrastClick();
    void algbnSelectClick();

    QString DateText;
    QString PatientCodeText;
    QString FilePathText;
    QPointer<TIzmerPanel> Panel; // the owning panel; empty once it is closed
    int Layer = 0;
    float ThresholdKey = 0.0f;
    // ContrastLeft, ContrastRight, HighlightLower, HighlightUpper, HighlightArea, ColorScale,
    // InvertingScale, BenignChanges, SuspiciousChanges and ColorCount of the window.
    LayerDisplayState Display;
    const uint32_t *Palette = nullptr;
    const float *LayerGrid = nullptr; // 36 x 36 float32 of the panel's record; null once the panel is gone
    bool OwnDisplaySettings = false;
    // Comparison partner: another panel and its layer.
    QPointer<TIzmerPanel> PartnerPanel;
    int PartnerLayer = 0;
    // Benign and suspicious ranges of the last grading.
    double BenignLower = 0, BenignUpper = 0, SuspiciousLower = 0, SuspiciousUpper = 0;
    LayerHistogram Histogram{};

    QLabel *lDescription = nullptr;
};
