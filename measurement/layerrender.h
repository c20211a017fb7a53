#pragma once
// Widget-free building and rendering of the seven layer pictures of a measurement.
//
// CLayerImages is what a layer panel owns for its pictures: the resampled 288 x 288 layers, their
// range, the per-layer keys, the rendered 288 and 144 pixel pictures and the display state of the
// last rendering. The panel calls BuildLayerImages once (with its progress bar as the callback),
// RenderLayerImages after every change of its display state, and PaintSelectionFrames for its
// histogram mode; it only shows what these produce:
//
//     Images.BuildLayerImages(Data, correction, false, [&](int position) { bar->setValue(position); ... });
//     switch (Images.RenderLayerImages(Data, state, settings)) {
//     case CLayerImages::Outcome::Skipped: break;
//     case CLayerImages::Outcome::NoData: /* hide the seven images, caption text 2635 */ break;
//     default: /* Rendered or Failed (text 2636 already delivered) */ Images.PaintSelectionFrames(frame, out);
//     }
//
// Pictures are QImage::Format_RGB32 (pixels 0xFFRRGGBB); the tables hold 0x00RRGGBB.
//
// The colouring of one value (LayerColourRule / LayerPixelColour) is shared by every window that
// draws a layer; the rule carries the few documented differences between windows as fields.
#include "measurement/layertables.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

inline constexpr int kLayerPictureSide = 288;
inline constexpr int kLayerThumbnailSide = 144;
inline constexpr int kLayerPicturePixels = kLayerPictureSide * kLayerPictureSide;
inline constexpr int kLayerCellPixels = 16; // one electrode cell of a 288-pixel picture

inline constexpr size_t kLayerBytes = size_t(kLayerCells) * sizeof(float);

// What the rendering reads of a measurement record (IZMER_DATA). The fields of the record are packed
// (the layers start at an odd offset), so they are passed as bytes and read with memcpy.
struct LayerRecordView {
    const uint8_t *PreviewImage = nullptr;   // 5,184 bytes: 36 x 36 float32, or 72 x 72 bytes of older files
    const uint8_t *ElectrodeFlags = nullptr; // 18 x 18 bytes, 0 = electrode without usable contact
    const uint8_t *LayerImages = nullptr;    // 7 x 36 x 36 float32, layer after layer, row after row
    uint8_t DataPresent = 0;

    static LayerRecordView Of(const IZMER_DATA &record);
    const uint8_t *Layer(int layer) const { return LayerImages + size_t(layer) * kLayerBytes; }
};

// The display values of a panel (or any window) that decide how its pictures look. Two states are
// equal when every value is equal, the doubles compared exactly.
struct LayerDisplayState {
    double ContrastLeft = 0.0;
    double ContrastRight = 1.0;
    double HighlightLower = 0.0;
    double HighlightUpper = 0.0;
    bool HighlightArea = false;
    bool ColorScale = true;
    bool InvertingScale = false;
    bool BenignChanges = false;
    bool SuspiciousChanges = false;
    uint8_t ColorCount = 0; // 0, 1, 2 for 16, 32, 64 colours
    bool operator==(const LayerDisplayState &) const = default;
};

// What a display change of a panel touched (a panel's display change, a dialog's preview).
enum PanelDisplayField : unsigned {
    pdContrast = 1,   // ContrastLeft, ContrastRight
    pdInversion = 2,  // InvertingScale
    pdHighlight = 4,  // HighlightLower, HighlightUpper, HighlightArea, BenignChanges, SuspiciousChanges
    pdColorScale = 8, // ColorScale
    pdColorCount = 16 // ColorCount and the palette
};
// Copies the fields named by `fields` from source into target.
void CopyDisplayFields(LayerDisplayState &target, const LayerDisplayState &source, unsigned fields);

// The program settings the rendering reads (the panel fills this from the settings object).
struct LayerRenderSettings {
    double ConductivityCorrection = 0.0;
    bool RelativeScale = false;
    double ScaleMin = 0.0;
    double ScaleMax = 1.0;
    bool ShowIntegralImage = false;
};

// The skip test: true when a rendering without force can return at once because the pictures were
// drawn before with this very state.
bool RenderIsCurrent(const std::optional<LayerDisplayState> &rendered, const LayerDisplayState &state, bool force);

// How one layer value becomes a pixel. Colours are 0x00RRGGBB.
struct LayerColourRule {
    const uint32_t *Palette = Palette16.data();
    int Colours = 16; // N
    int Step = 16;    // 256 / N: the grey quantisation
    bool ColorScale = true;
    bool Inverting = false;
    double ContrastLeft = 0.0;
    double ContrastRight = 1.0;
    // Normalisation K' = (K - ScaleLo) / (ScaleHi - ScaleLo) in float32, or K' = K.
    bool Identity = true;
    double ScaleLo = 0.0;
    double ScaleHi = 1.0;
    // Highlighting (inside the electrode disc only).
    bool HighlightArea = false;
    bool BenignChanges = false;
    bool SuspiciousChanges = false;
    float BenignLower = kNoThreshold;
    float BenignUpper = kNoThreshold;
    double HighlightLower = 0.0;
    double HighlightUpper = 0.0;
    // Suspicious values lie above BenignUpper (the panels) or from BenignUpper on (the histogram
    // window, which also stops them at 1.3).
    bool SuspiciousFromUpper = false;
    float SuspiciousCap = std::numeric_limits<float>::infinity();
};

// The rule of a layer panel: the palette of the state's colour count (or `palette` when the count is
// unknown), the normalisation of the settings with the given range of the resampled layers, and the
// threshold bounds of the layer key.
LayerColourRule PanelColourRule(const LayerDisplayState &state, const LayerRenderSettings &settings,
                                const uint32_t *palette, float resampledMin, float resampledMax, float layerKey);

inline constexpr uint32_t kLayerWhite = 0xFFFFFF;
inline constexpr uint32_t kLayerBlack = 0x000000;
inline constexpr uint32_t kLayerGreen = 0x00FF00;
inline constexpr uint32_t kLayerRed = 0xFF0000;
inline constexpr uint32_t kLayerGreyTop = 0xF0F0F0; // grey scale above the contrast window

// K' of a value under the rule. A zero-width range acts as a step: values at or below ScaleLo give 0,
// values above give 1. NaN stays NaN.
float NormalizeLayerValue(float value, const LayerColourRule &rule);
// The colour (0x00RRGGBB) of a value K; `insideDisc` tells whether its pixel lies in an electrode
// cell. A NaN value takes the low end of the scale.
uint32_t LayerPixelColour(float value, bool insideDisc, const LayerColourRule &rule);

// The colours of a rule over a range of values, as a table of buckets: a bucket that lies within one
// step of the scale (and of one highlight range) holds its colour; a bucket a boundary crosses is
// looked up exactly, as are values outside the range and NaN. The colour is therefore always the one
// LayerPixelColour gives; only the work per pixel shrinks.
class LayerColourTable {
public:
    // The colours outside the electrode disc (no highlight).
    LayerColourTable(const LayerColourRule &rule, float lo, float hi);
    // The colours inside the disc under the highlight of `layerRule`, whose scale (palette,
    // normalisation, contrast) must be that of this table: the scale steps are found once per
    // rendering, the highlight ranges of each layer are laid over them.
    LayerColourTable Inside(const LayerColourRule &layerRule) const;

    uint32_t Colour(float value) const
    {
        if (!Usable)
            return Exact(value);
        return Resolve(Entries[size_t(Offset + Bucket(value))], value);
    }
    uint32_t Exact(float value) const;
    bool IsUsable() const { return Usable; }
    // The buckets of this table. A table made by Inside() keeps the outside buckets in front of its own
    // (CombinedData: kBuckets outside entries, then kBuckets inside entries).
    const uint32_t *EntryData() const { return Entries.data() + Offset; }
    const uint32_t *CombinedData() const { return Offset ? Entries.data() : nullptr; }
    float RangeLow() const { return Lo; }
    float BucketScale() const { return Scale; }
    const void *SplitData() const { return Splits.data(); }

    // An entry is a colour, or kMixed with kExact (look the value up exactly) or with the index of a
    // split: the one step boundary inside the bucket and the colours on either side of it.
    static constexpr int kBuckets = 8192;
    static constexpr uint32_t kMixed = 0x01000000u;
    static constexpr uint32_t kExact = 0x02000000u;
    struct Split {
        float From; // first value of the upper colour
        uint32_t Below, Above;
    };
    static_assert(sizeof(Split) == 12);
    // Values of the range fall into buckets 1 .. kBuckets - 2; the first and the last bucket take what
    // lies outside it (and NaN) and are always looked up exactly.
    int Bucket(float value) const
    {
        float f = (value - Lo) * Scale + 1.0f;
        f = f >= 0.0f ? f : 0.0f; // NaN too
        f = f < float(kBuckets - 1) ? f : float(kBuckets - 1);
        return static_cast<int>(f);
    }
    uint32_t Resolve(uint32_t entry, float value) const
    {
        if (!(entry & kMixed))
            return entry;
        if (entry & kExact)
            return Exact(value);
        const Split &split = Splits[entry & 0xFFFFu];
        return value < split.From ? split.Below : split.Above;
    }

private:
    void Overlay(float first, float last, uint32_t colour);

    LayerColourRule Rule;
    bool InsideDisc = false;
    float Lo = 0.0f, Hi = 0.0f, Scale = 0.0f;
    bool Usable = false;
    std::vector<uint32_t> Entries;
    size_t Offset = 0;
    std::vector<Split> Splits;
};

// Renders one 288 x 288 layer picture: pixel row y shows row 287 - y of the resampled layer (the
// picture is the grid upside down). Pixels are written as 0xFFRRGGBB (opaque, as QImage::Format_RGB32
// keeps them); strideInPixels is the distance between two rows of the target. `outside` (the table of
// a rule with the same scale) may be shared by the layers of one rendering; without one, one is built.
void RenderLayerPixels(const float *resampled288, const LayerColourRule &rule, uint32_t *pixels,
                       ptrdiff_t strideInPixels, const LayerColourTable *outside = nullptr);
// Whether the renderer may use the AVX2 loops where the processor has them (on by default; tests
// switch it off to check the other loops give the same pixels).
void AllowWideVectorLoops(bool allow);

// The integral (preview) picture from its resampled 288 x 288 values, top row first: byte value
// v = value x 255 clamped to 0..255 (NaN 0), inverted 255 - v, then palette[trunc(v / step)] or the
// grey level (trunc(v) div step) x step.
void RenderIntegralPixels(const float *resampled288, const uint32_t *palette, int colours, bool colorScale,
                          bool inverting, uint32_t *pixels, ptrdiff_t strideInPixels);

// True when the first float32 of the preview field lies in -2 .. 2: the field holds 36 x 36 floats;
// otherwise (outside, or not a number) it holds the 72 x 72 bytes of an older file.
bool PreviewHoldsFloats(const uint8_t *preview);

// Halves a picture: every target pixel is the rounded average of a 2 x 2 block, channel by channel.
void ReducePictureByHalf(const uint32_t *src, ptrdiff_t srcStride, int srcWidth, int srcHeight, uint32_t *dst,
                         ptrdiff_t dstStride);
void ReducePictureByHalf(const QImage &src, QImage &dst);

// Draws ElectrodeDot with its top-left corner at (x0, y0), clipped to the picture.
void DrawElectrodeDot(uint32_t *pixels, ptrdiff_t strideInPixels, int width, int height, int x0, int y0);
// Draws the dot on every electrode cell whose flag is 0, at pixel (16 c, 16 r) of a 288 picture.
void DrawElectrodeDots(uint32_t *pixels, ptrdiff_t strideInPixels, const uint8_t *electrodeFlags);
void DrawElectrodeDots(QImage &picture, const uint8_t *electrodeFlags);

// A one-pixel frame over the rectangle spanned by two corners in any order: columns min(x1, x2) ..
// max(x1, x2) - 1 and rows min(y1, y2) .. max(y1, y2) - 1, clipped to the picture. Nothing is drawn
// for an empty rectangle.
void FrameRectangle(QImage &picture, int x1, int y1, int x2, int y2, uint32_t colour);

// The resampling call of the reconstruction library and the text of its last error.
using ResampleFunction = int (*)(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth,
                                 int srcHeight);
using ErrorTextFunction = const char *(*)();
struct LayerResampler {
    ResampleFunction Resample = nullptr;
    ErrorTextFunction ErrorText = nullptr;
    // Resamples into 288 x 288 values; a failure throws EOSError "VEXO:" and the library's text.
    void To288(const float *src, int srcWidth, int srcHeight, float *dst) const;
};
// The reconstruction library's vexo_resample and errmsg.
LayerResampler LibraryResampler();

// The selection frame of a panel in histogram mode.
struct SelectionFrameState {
    bool HistogramMode = false;
    int ImageSize = kLayerPictureSide; // 288 or 144: the size the panel shows
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    bool ColorScale = true; // red frame in colour scale, white in grey scale
    bool ShowIntegral = false;
};

// The pictures an image control gets in histogram mode.
struct FramedPictures {
    std::array<QImage, kLayerCount> Layers;
    QImage Integral; // a plain copy, no frame
};

class CLayerImages {
public:
    // withIntegral: the panel keeps integral pictures (the setting was on when it was created and it
    // is not a derived view).
    explicit CLayerImages(bool withIntegral = false, LayerResampler resampler = LibraryResampler());

    enum class Outcome {
        Skipped,  // same display state as the last rendering, nothing drawn
        NoData,   // the record holds no reconstruction: hide the pictures and show text 2635
        Rendered, // every picture drawn
        Failed,   // drawing stopped; text 2636 has been delivered; the pictures keep what was drawn
    };

    // Resamples every layer not yet built (every layer with rebuildAll) from its 36 x 36 values plus
    // the correction; ResampledMin / ResampledMax start again from 1.0 / 0.0 and cover the layers
    // built by this call. `progress` gets the position L + 1 after each built layer (the panel lets its
    // message queue run there). A library failure throws EOSError "VEXO: ..."; layers built before
    // it stay built.
    void BuildLayerImages(const LayerRecordView &record, double correction, bool rebuildAll = false,
                          const std::function<void(int position)> &progress = {});
    void BuildLayerImages(const IZMER_DATA &record, double correction, bool rebuildAll = false,
                          const std::function<void(int position)> &progress = {})
    {
        BuildLayerImages(LayerRecordView::Of(record), correction, rebuildAll, progress);
    }

    // Renders the integral picture and the seven layer pictures (288 and 144) from the state. After a
    // Rendered or Failed outcome the caller paints the selection frames (PaintSelectionFrames).
    Outcome RenderLayerImages(const LayerRecordView &record, const LayerDisplayState &state,
                              const LayerRenderSettings &settings, bool force = false);
    Outcome RenderLayerImages(const IZMER_DATA &record, const LayerDisplayState &state,
                              const LayerRenderSettings &settings, bool force = false)
    {
        return RenderLayerImages(LayerRecordView::Of(record), state, settings, force);
    }

    // The pictures of the size the panel shows, each layer framed with the selection; false (and
    // nothing written) outside histogram mode.
    bool PaintSelectionFrames(const SelectionFrameState &frame, FramedPictures &out) const;

    // Copies the resampled layers, their range and the ready flags of another panel (a derived view).
    void CopyResampledFrom(const CLayerImages &other);

    // The 288-pixel picture of a layer as the last rendering drew it: the kept one, or (KeepLargePictures
    // off) drawn anew from the resampled layer with that rendering's state and settings. record: the one
    // rendered (its electrode flags). Null before the first rendering.
    QImage LargePicture(int layer, const LayerRecordView &record) const;
    QImage LargePicture(int layer, const IZMER_DATA &record) const { return LargePicture(layer, LayerRecordView::Of(record)); }

    bool HasIntegral() const { return WithIntegral; }
    const float *ResampledLayer(int layer) const { return ResampledLayers.data() + size_t(layer) * kLayerPicturePixels; }

    std::vector<float> ResampledLayers; // 7 x 288 x 288
    float ResampledMin = 1.0f;
    float ResampledMax = 0.0f;
    std::array<bool, kLayerCount> LayerReady{};
    std::array<float, kLayerCount> LayerKey{};

    // Off: a rendering keeps only the 144-pixel layer pictures and LayerBitmaps288 stay empty (a band that
    // shows 144 pixels needs no more); LargePicture draws a 288-pixel one when asked.
    bool KeepLargePictures = true;
    std::array<QImage, kLayerCount> LayerBitmaps288;
    std::array<QImage, kLayerCount> LayerBitmaps144;
    QImage IntegralBitmap288;
    QImage IntegralBitmap144;
    bool IntegralShown = false; // the last rendering drew the integral picture

    std::optional<LayerDisplayState> RenderedState; // empty until the first rendering
    const uint32_t *Palette = Palette16.data();

private:
    void RenderPictures(const LayerRecordView &record, const LayerDisplayState &state,
                        const LayerRenderSettings &settings);
    void RenderIntegral(const LayerRecordView &record, const LayerDisplayState &state);

    bool WithIntegral;
    LayerResampler Resampler;
    LayerRenderSettings RenderedSettings; // of the last rendering
};
