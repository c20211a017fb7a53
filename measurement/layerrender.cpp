#include "measurement/layerrender.h"

#include "measurement/electrodemask.h"
#include "platform/vexo/vexo.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

// The library may be missing from a build that only renders (tools, some tests).
#pragma weak vexo_resample
#pragma weak errmsg

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// double -> float32 without leaving the range of float (out-of-range conversions are undefined).
float NarrowToFloat(double d)
{
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    if (d > double(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (d < -double(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// trunc of a float already known to lie in [0, limit]; anything else (NaN included) is clamped first.
int TruncClamped(float v, int limit)
{
    if (!(v >= 0.0f))
        return 0;
    if (!(v <= float(limit)))
        return limit;
    return static_cast<int>(v);
}

uint32_t Grey(int level) { return uint32_t(level) * 0x010101u; }

// Colour of the two ends of the scale (low = below the contrast window).
uint32_t LowEnd(const LayerColourRule &rule)
{
    if (rule.ColorScale)
        return rule.Inverting ? rule.Palette[rule.Colours - 1] : rule.Palette[0];
    return rule.Inverting ? kGreyTop : kBlack;
}

uint32_t HighEnd(const LayerColourRule &rule)
{
    if (rule.ColorScale)
        return rule.Inverting ? rule.Palette[0] : rule.Palette[rule.Colours - 1];
    return rule.Inverting ? kBlack : kGreyTop;
}

bool Highlighted(float k, const LayerColourRule &rule, uint32_t &colour)
{
    if (rule.BenignChanges || rule.SuspiciousChanges) {
        if (rule.BenignChanges && rule.BenignLower <= k && k <= rule.BenignUpper) {
            colour = rule.ColorScale ? kWhite : kGreen;
            return true;
        }
        if (rule.SuspiciousChanges && (k > rule.BenignUpper || (rule.SuspiciousFromUpper && k == rule.BenignUpper)) &&
            k <= rule.SuspiciousCap) {
            colour = rule.ColorScale ? kBlack : kRed;
            return true;
        }
        return false;
    }
    if (rule.HighlightLower <= double(k) && double(k) <= rule.HighlightUpper) {
        colour = rule.ColorScale ? kWhite : kRed;
        return true;
    }
    return false;
}

uint32_t ScaleColour(float kp, const LayerColourRule &rule)
{
    const double kd = kp;
    if (std::isnan(kp) || kd < rule.ContrastLeft)
        return LowEnd(rule);
    if (kd > rule.ContrastRight)
        return HighEnd(rule);
    // Here ContrastLeft <= K' <= ContrastRight. A window of no width is a step: K' is at its bound.
    const float offset = NarrowToFloat(kd - rule.ContrastLeft);
    const float width = NarrowToFloat(rule.ContrastRight - rule.ContrastLeft);
    if (!(width > 0.0f))
        return LowEnd(rule);
    const float share = offset / width;
    if (rule.ColorScale) {
        const int i = TruncClamped(share * float(rule.Colours), rule.Colours - 1);
        return rule.Palette[rule.Inverting ? rule.Colours - 1 - i : i];
    }
    float v = share * 255.0f;
    if (v > 255.0f)
        v = 255.0f;
    int g = rule.Inverting ? TruncClamped(255.0f - v, 255) : TruncClamped(v, 255);
    g = g / rule.Step * rule.Step;
    return Grey(g);
}

} // namespace

LayerRecordView LayerRecordView::Of(const IZMER_DATA &record)
{
    LayerRecordView view;
    view.PreviewImage = record.PreviewImage;
    view.ElectrodeFlags = record.Flags();
    view.LayerImages = record.LayerImages[0][0][0].Bytes;
    view.DataPresent = record.Header.DataPresent;
    return view;
}

bool RenderIsCurrent(const std::optional<LayerDisplayState> &rendered, const LayerDisplayState &state, bool force)
{
    return !force && rendered.has_value() && *rendered == state;
}

LayerColourRule PanelColourRule(const LayerDisplayState &state, const LayerRenderSettings &settings,
                                const uint32_t *palette, float resampledMin, float resampledMax, float layerKey)
{
    LayerColourRule rule;
    if (const uint32_t *chosen = PaletteForColorCount(state.ColorCount))
        palette = chosen;
    if (!palette)
        palette = Palette16.data();
    rule.Palette = palette;
    rule.Colours = PaletteSize(palette);
    rule.Step = 256 / rule.Colours;
    rule.ColorScale = state.ColorScale;
    rule.Inverting = state.InvertingScale;
    rule.ContrastLeft = state.ContrastLeft;
    rule.ContrastRight = state.ContrastRight;
    if (settings.RelativeScale) {
        rule.Identity = false;
        rule.ScaleLo = resampledMin;
        rule.ScaleHi = resampledMax;
    } else if (settings.ScaleMin != 0.0 || settings.ScaleMax != 1.0) {
        rule.Identity = false;
        rule.ScaleLo = settings.ScaleMin;
        rule.ScaleHi = settings.ScaleMax;
    }
    rule.HighlightArea = state.HighlightArea;
    rule.BenignChanges = state.BenignChanges;
    rule.SuspiciousChanges = state.SuspiciousChanges;
    const ThresholdBounds bounds = LayerThresholds(layerKey);
    rule.BenignLower = bounds.Lower;
    rule.BenignUpper = bounds.Upper;
    rule.HighlightLower = state.HighlightLower;
    rule.HighlightUpper = state.HighlightUpper;
    return rule;
}

float NormalizeLayerValue(float value, const LayerColourRule &rule)
{
    if (rule.Identity || std::isnan(value))
        return value;
    const float width = NarrowToFloat(rule.ScaleHi - rule.ScaleLo);
    if (width == 0.0f)
        return double(value) <= rule.ScaleLo ? 0.0f : 1.0f;
    const float offset = NarrowToFloat(double(value) - rule.ScaleLo);
    return offset / width;
}

uint32_t LayerPixelColour(float value, bool insideDisc, const LayerColourRule &rule)
{
    uint32_t colour;
    if (rule.HighlightArea && insideDisc && Highlighted(value, rule, colour))
        return colour;
    return ScaleColour(NormalizeLayerValue(value, rule), rule);
}

void RenderLayerPixels(const float *resampled288, const LayerColourRule &rule, uint32_t *pixels,
                       ptrdiff_t strideInPixels)
{
    const bool highlight = rule.HighlightArea;
    for (int y = 0; y < kPictureSide; ++y) {
        const float *src = resampled288 + size_t(kPictureSide - 1 - y) * kPictureSide;
        uint32_t *dst = pixels + y * strideInPixels;
        const int maskRow = y / kCellPixels;
        for (int x = 0; x < kPictureSide; ++x) {
            const float k = src[x];
            uint32_t colour;
            if (!(highlight && IsElectrodeCell(maskRow, x / kCellPixels) && Highlighted(k, rule, colour)))
                colour = ScaleColour(NormalizeLayerValue(k, rule), rule);
            dst[x] = colour | kOpaque;
        }
    }
}

void RenderIntegralPixels(const float *resampled288, const uint32_t *palette, int colours, bool colorScale,
                          bool inverting, uint32_t *pixels, ptrdiff_t strideInPixels)
{
    const int step = 256 / colours;
    for (int y = 0; y < kPictureSide; ++y) {
        const float *src = resampled288 + size_t(y) * kPictureSide;
        uint32_t *dst = pixels + y * strideInPixels;
        for (int x = 0; x < kPictureSide; ++x) {
            float v = src[x] * 255.0f;
            if (v > 255.0f)
                v = 255.0f;
            if (!(v >= 0.0f))
                v = 0.0f;
            if (inverting)
                v = 255.0f - v;
            uint32_t colour;
            if (colorScale)
                colour = palette[TruncClamped(v / float(step), colours - 1)];
            else
                colour = Grey(TruncClamped(v, 255) / step * step);
            dst[x] = colour | kOpaque;
        }
    }
}

bool PreviewHoldsFloats(const uint8_t *preview)
{
    const float first = ReadLayerValue(preview, 0);
    return first >= -2.0f && first <= 2.0f;
}

void ReducePictureByHalf(const uint32_t *src, ptrdiff_t srcStride, int srcWidth, int srcHeight, uint32_t *dst,
                         ptrdiff_t dstStride)
{
    for (int y = 0; y + 1 < srcHeight; y += 2) {
        const uint32_t *a = src + y * srcStride;
        const uint32_t *b = a + srcStride;
        uint32_t *out = dst + (y / 2) * dstStride;
        for (int x = 0; x + 1 < srcWidth; x += 2) {
            const uint32_t p0 = a[x], p1 = a[x + 1], p2 = b[x], p3 = b[x + 1];
            // Red and blue, then green and alpha, averaged side by side in 10-bit lanes.
            const uint32_t rb = ((p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF) + 0x020002) >> 2;
            const uint32_t ga = (((p0 >> 8) & 0xFF00FF) + ((p1 >> 8) & 0xFF00FF) + ((p2 >> 8) & 0xFF00FF) +
                                 ((p3 >> 8) & 0xFF00FF) + 0x020002) >> 2;
            out[x / 2] = (rb & 0xFF00FF) | ((ga & 0xFF00FF) << 8);
        }
    }
}

void ReducePictureByHalf(const QImage &src, QImage &dst)
{
    if (dst.width() != src.width() / 2 || dst.height() != src.height() / 2 || dst.format() != QImage::Format_RGB32)
        dst = QImage(src.width() / 2, src.height() / 2, QImage::Format_RGB32);
    if (dst.isNull())
        throw std::bad_alloc();
    ReducePictureByHalf(reinterpret_cast<const uint32_t *>(src.constBits()), src.bytesPerLine() / 4, src.width(),
                        src.height(), reinterpret_cast<uint32_t *>(dst.bits()), dst.bytesPerLine() / 4);
}

void DrawElectrodeDot(uint32_t *pixels, ptrdiff_t strideInPixels, int width, int height, int x0, int y0)
{
    for (int r = 0; r < kDotSize; ++r) {
        const int y = y0 + r;
        if (y < 0 || y >= height)
            continue;
        for (int c = 0; c < kDotSize; ++c) {
            const int x = x0 + c;
            const uint8_t kind = ElectrodeDot[size_t(r * kDotSize + c)];
            if (kind == kDotClear || x < 0 || x >= width)
                continue;
            pixels[y * strideInPixels + x] = (kind == kDotFill ? kDotFillColour : kDotOutlineColour) | kOpaque;
        }
    }
}

void DrawElectrodeDots(uint32_t *pixels, ptrdiff_t strideInPixels, const uint8_t *electrodeFlags)
{
    for (int r = 0; r < electrode_grid::kGrid; ++r)
        for (int c = 0; c < electrode_grid::kGrid; ++c)
            if (IsElectrodeCell(r, c) && electrodeFlags[r * electrode_grid::kGrid + c] == 0)
                DrawElectrodeDot(pixels, strideInPixels, kPictureSide, kPictureSide, kCellPixels * c,
                                 kCellPixels * r);
}

void DrawElectrodeDots(QImage &picture, const uint8_t *electrodeFlags)
{
    if (picture.width() < kPictureSide || picture.height() < kPictureSide ||
        picture.format() != QImage::Format_RGB32)
        return;
    DrawElectrodeDots(reinterpret_cast<uint32_t *>(picture.bits()), picture.bytesPerLine() / 4, electrodeFlags);
}

void FrameRectangle(QImage &picture, int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (picture.format() != QImage::Format_RGB32)
        return;
    const int left = std::min(x1, x2), right = std::max(x1, x2) - 1;
    const int top = std::min(y1, y2), bottom = std::max(y1, y2) - 1;
    if (right < left || bottom < top)
        return;
    const uint32_t pixel = colour | kOpaque;
    const int w = picture.width(), h = picture.height();
    auto put = [&](int x, int y) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            reinterpret_cast<uint32_t *>(picture.scanLine(y))[x] = pixel;
    };
    for (int x = left; x <= right; ++x) {
        put(x, top);
        put(x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
        put(left, y);
        put(right, y);
    }
}

void LayerResampler::To288(const float *src, int srcWidth, int srcHeight, float *dst) const
{
    if (!Resample)
        throw EOSError(QStringLiteral("VEXO: ") + QStringLiteral("the reconstruction library is not available"));
    if (Resample(dst, kPictureSide, kPictureSide, src, srcWidth, srcHeight) != 0) {
        const char *text = ErrorText ? ErrorText() : nullptr;
        throw EOSError(QStringLiteral("VEXO: ") + QString::fromLocal8Bit(text ? text : ""));
    }
}

LayerResampler LibraryResampler()
{
    LayerResampler resampler;
    resampler.Resample = &vexo_resample;
    resampler.ErrorText = &errmsg;
    return resampler;
}

CLayerImages::CLayerImages(bool withIntegral, LayerResampler resampler)
    : ResampledLayers(size_t(kLayerCount) * kPicturePixels, 0.0f), WithIntegral(withIntegral), Resampler(resampler)
{
}

void CLayerImages::CopyResampledFrom(const CLayerImages &other)
{
    ResampledLayers = other.ResampledLayers;
    ResampledMin = other.ResampledMin;
    ResampledMax = other.ResampledMax;
    LayerReady = other.LayerReady;
}

void CLayerImages::BuildLayerImages(const LayerRecordView &record, double correction, bool rebuildAll,
                                    const std::function<void(int)> &progress)
{
    ResampledMin = 1.0f;
    ResampledMax = 0.0f;
    std::vector<float> grid(kLayerCells);
    for (int layer = 0; layer < kLayerCount; ++layer) {
        if (LayerReady[size_t(layer)] && !rebuildAll)
            continue;
        const uint8_t *values = record.Layer(layer);
        for (int i = 0; i < kLayerCells; ++i)
            grid[size_t(i)] = NarrowToFloat(double(ReadLayerValue(values, size_t(i))) + correction);
        float *out = ResampledLayers.data() + size_t(layer) * kPicturePixels;
        Resampler.To288(grid.data(), kLayerSide, kLayerSide, out);
        for (int i = 0; i < kPicturePixels; ++i) {
            const float v = out[i];
            // NaN from a damaged file stays out of the range (it would spoil every relative scale).
            if (v > ResampledMax)
                ResampledMax = v;
            if (v < ResampledMin)
                ResampledMin = v;
        }
        LayerReady[size_t(layer)] = true;
        if (progress)
            progress(layer + 1);
    }
}

CLayerImages::Outcome CLayerImages::RenderLayerImages(const LayerRecordView &record, const LayerDisplayState &state,
                                                      const LayerRenderSettings &settings, bool force)
{
    if (RenderIsCurrent(RenderedState, state, force))
        return Outcome::Skipped;
    RenderedState = state;
    if (!record.DataPresent)
        return Outcome::NoData;
    try {
        RenderPictures(record, state, settings);
        return Outcome::Rendered;
    } catch (...) {
        // Whatever failed (the library, memory for a picture), the panel keeps what was drawn.
        try {
            DeliverMessage(MessageKind::Message, LoadText(2636));
        } catch (...) {
        }
        return Outcome::Failed;
    }
}

namespace {
void EnsurePicture(QImage &picture, int side)
{
    if (picture.width() != side || picture.height() != side || picture.format() != QImage::Format_RGB32)
        picture = QImage(side, side, QImage::Format_RGB32);
    if (picture.isNull())
        throw std::bad_alloc();
}

uint32_t *Pixels(QImage &picture) { return reinterpret_cast<uint32_t *>(picture.bits()); }
ptrdiff_t Stride(const QImage &picture) { return picture.bytesPerLine() / 4; }
} // namespace

void CLayerImages::RenderIntegral(const LayerRecordView &record, const LayerDisplayState &state)
{
    std::vector<float> resampled(kPicturePixels);
    if (PreviewHoldsFloats(record.PreviewImage)) {
        std::vector<float> grid(kLayerCells);
        for (int i = 0; i < kLayerCells; ++i)
            grid[size_t(i)] = ReadLayerValue(record.PreviewImage, size_t(i));
        Resampler.To288(grid.data(), kLayerSide, kLayerSide, resampled.data());
    } else {
        constexpr int side = 72;
        std::vector<float> grid(side * side);
        for (int i = 0; i < side * side; ++i)
            grid[size_t(i)] = float(record.PreviewImage[i]) * (1.0f / 255.0f);
        Resampler.To288(grid.data(), side, side, resampled.data());
    }
    EnsurePicture(IntegralBitmap288, kPictureSide);
    RenderIntegralPixels(resampled.data(), Palette, PaletteSize(Palette), state.ColorScale, state.InvertingScale,
                         Pixels(IntegralBitmap288), Stride(IntegralBitmap288));
    ReducePictureByHalf(IntegralBitmap288, IntegralBitmap144);
}

void CLayerImages::RenderPictures(const LayerRecordView &record, const LayerDisplayState &state,
                                  const LayerRenderSettings &settings)
{
    if (const uint32_t *chosen = PaletteForColorCount(state.ColorCount))
        Palette = chosen;

    IntegralShown = false;
    if (settings.ShowIntegralImage && WithIntegral) {
        IntegralShown = true;
        RenderIntegral(record, state);
    }

    for (int layer = 0; layer < kLayerCount; ++layer)
        LayerKey[size_t(layer)] = ComputeLayerKey(record.Layer(layer), settings.ConductivityCorrection,
                                                  LayerKey[size_t(layer)]);

    for (int layer = 0; layer < kLayerCount; ++layer) {
        const LayerColourRule rule =
            PanelColourRule(state, settings, Palette, ResampledMin, ResampledMax, LayerKey[size_t(layer)]);
        QImage &picture = LayerBitmaps288[size_t(layer)];
        EnsurePicture(picture, kPictureSide);
        RenderLayerPixels(ResampledLayer(layer), rule, Pixels(picture), Stride(picture));
        ReducePictureByHalf(picture, LayerBitmaps144[size_t(layer)]);
    }

    if (IntegralShown)
        DrawElectrodeDots(IntegralBitmap288, record.ElectrodeFlags);
    for (QImage &picture : LayerBitmaps288)
        DrawElectrodeDots(picture, record.ElectrodeFlags);
}

bool CLayerImages::PaintSelectionFrames(const SelectionFrameState &frame, FramedPictures &out) const
{
    if (!frame.HistogramMode)
        return false;
    const bool small = frame.ImageSize == kThumbnailSide;
    if (frame.ShowIntegral)
        out.Integral = (small ? IntegralBitmap144 : IntegralBitmap288).copy();
    const uint32_t colour = frame.ColorScale ? kRed : kWhite;
    for (int layer = 0; layer < kLayerCount; ++layer) {
        QImage picture = (small ? LayerBitmaps144 : LayerBitmaps288)[size_t(layer)].copy();
        FrameRectangle(picture, frame.X1, frame.Y1, frame.X2, frame.Y2, colour);
        out.Layers[size_t(layer)] = std::move(picture);
    }
    return true;
}
