/*
 * Turns the layer values of a record into 288-pixel pictures and half-size copies. Values are
 * corrected, resampled and kept with their common range; BuildLayerImages must therefore run
 * before RenderLayerImages. Rendering derives a colour rule from the display state and tabulates
 * it over that range, so that most pixels need one lookup, while doubtful values go back to the
 * exact colour function. The vector loops and the scalar loop read the same tables. The last
 * rendered state and settings are kept, to skip repeated work and to redraw a large picture later.
 */
#include "measurement/layerrender.h"

#include "platform/electrodemask.h"
#include "platform/vexo/vexo.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Marks builds that contain the AVX2 functions. Those carry their own target attribute, so the
// rest of the file can be compiled for processors without AVX2; HasAvx2 decides at run time
// whether they are entered.
#define ZIRA_HAVE_AVX2_PATH 1
#endif

namespace {

constexpr uint32_t kOpaquePixel = 0xFF000000u;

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
    // The negated comparison is true for NaN as well, so the cast below never sees it.
    if (!(v >= 0.0f))
        return 0;
    if (!(v <= float(limit)))
        return limit;
    return static_cast<int>(v);
}

// The level is repeated in the three colour channels, so 0x70 becomes 0x707070. The top byte stays
// 0 and is filled in when the pixel is stored.
uint32_t Grey(int level) { return uint32_t(level) * 0x010101u; }

// Colour of the two ends of the scale (low = below the contrast window).
uint32_t LowEnd(const LayerColourRule &rule)
{
    if (rule.ColorScale)
        return rule.Inverting ? rule.Palette[rule.Colours - 1] : rule.Palette[0];
    return rule.Inverting ? kLayerGreyTop : kLayerBlack;
}

uint32_t HighEnd(const LayerColourRule &rule)
{
    if (rule.ColorScale)
        return rule.Inverting ? rule.Palette[0] : rule.Palette[rule.Colours - 1];
    return rule.Inverting ? kLayerBlack : kLayerGreyTop;
}

// Tests the value before any scale normalisation and sets the colour only when it returns true.
// Once either kind of change is switched on, the plain highlight range is not consulted, even for
// a value that neither kind matches.
bool Highlighted(float k, const LayerColourRule &rule, uint32_t &colour)
{
    if (rule.BenignChanges || rule.SuspiciousChanges) {
        if (rule.BenignChanges && rule.BenignLower <= k && k <= rule.BenignUpper) {
            colour = rule.ColorScale ? kLayerWhite : kLayerGreen;
            return true;
        }
        // The upper benign bound itself belongs to this range only with SuspiciousFromUpper set,
        // and even then the benign test above takes it first when both kinds are on.
        if (rule.SuspiciousChanges && (k > rule.BenignUpper || (rule.SuspiciousFromUpper && k == rule.BenignUpper)) &&
            k <= rule.SuspiciousCap) {
            colour = rule.ColorScale ? kLayerBlack : kLayerRed;
            return true;
        }
        return false;
    }
    // The bounds are doubles and the value is widened for the comparison. LayerColourTable::Inside
    // turns them into float bounds that select exactly the same values.
    if (rule.HighlightLower <= double(k) && double(k) <= rule.HighlightUpper) {
        colour = rule.ColorScale ? kLayerWhite : kLayerRed;
        return true;
    }
    return false;
}

// The colour of K' on the scale. `region` (when asked for) tells which branch gave it: 0 the low end
// (below the window, NaN, or at a window of no width), 1 a step inside the window, 2 the high end.
uint32_t ScaleColour(float kp, const LayerColourRule &rule, int *region = nullptr)
{
    int where = 0;
    if (!region)
        region = &where;
    *region = 0;
    // The window is compared in double, so its bounds are not rounded to float before they decide
    // on which side a value lies.
    const double kd = kp;
    if (std::isnan(kp) || kd < rule.ContrastLeft)
        return LowEnd(rule);
    if (kd > rule.ContrastRight) {
        *region = 2;
        return HighEnd(rule);
    }
    // Here ContrastLeft <= K' <= ContrastRight. A window of no width is a step: K' is at its bound.
    const float offset = NarrowToFloat(kd - rule.ContrastLeft);
    const float width = NarrowToFloat(rule.ContrastRight - rule.ContrastLeft);
    // Catches a zero width, and a NaN one, before the division below.
    if (!(width > 0.0f))
        return LowEnd(rule);
    *region = 1;
    const float share = offset / width;
    if (rule.ColorScale) {
        // With 16 colours a share of 0.5 gives index 8, or 7 when inverted. A share of 1 would
        // give 16, one past the palette, and is clamped to 15.
        const int i = TruncClamped(share * float(rule.Colours), rule.Colours - 1);
        return rule.Palette[rule.Inverting ? rule.Colours - 1 - i : i];
    }
    float v = share * 255.0f;
    if (v > 255.0f)
        v = 255.0f;
    // Inversion comes before the rounding down to a step. With Step 16 a share of 0.9 is 229.5 and
    // gives grey 224; inverted it is 25.5 and gives 16, not the mirrored 31.
    int g = rule.Inverting ? TruncClamped(255.0f - v, 255) : TruncClamped(v, 255);
    g = g / rule.Step * rule.Step;
    return Grey(g);
}

} // namespace

// The view refers to the bytes inside the record, so the record must stay in place while the view
// is used. The address of the first layer value serves for all seven layers, which follow one
// another without gaps.
LayerRecordView LayerRecordView::Of(const IZMER_DATA &record)
{
    LayerRecordView view;
    view.PreviewImage = record.PreviewImage;
    view.ElectrodeFlags = record.Flags();
    view.LayerImages = record.LayerImages[0][0][0].Bytes;
    view.DataPresent = record.Header.DataPresent;
    return view;
}

// The first call has no rendered state and so is never current; force overrides an equal state.
bool RenderIsCurrent(const std::optional<LayerDisplayState> &rendered, const LayerDisplayState &state, bool force)
{
    return !force && rendered.has_value() && *rendered == state;
}

// Gathers everything a pixel's colour depends on. The layer key affects only the benign and
// suspicious bounds, which is why RenderPictures can build its shared table with key 0 and still
// give each layer its own rule.
LayerColourRule PanelColourRule(const LayerDisplayState &state, const LayerRenderSettings &settings,
                                const uint32_t *palette, float resampledMin, float resampledMax, float layerKey)
{
    LayerColourRule rule;
    // The palette for the chosen colour count comes first, then the caller's palette, then
    // Palette16, so the size below is taken from a real palette.
    if (const uint32_t *chosen = PaletteForColorCount(state.ColorCount))
        palette = chosen;
    if (!palette)
        palette = Palette16.data();
    rule.Palette = palette;
    rule.Colours = PaletteSize(palette);
    // Grey pictures follow the palette size too: 16 colours give steps of 16 grey levels, 0 to
    // 240.
    rule.Step = 256 / rule.Colours;
    rule.ColorScale = state.ColorScale;
    rule.Inverting = state.InvertingScale;
    rule.ContrastLeft = state.ContrastLeft;
    rule.ContrastRight = state.ContrastRight;
    // The relative scale goes before the configured one and stretches the range found among the
    // resampled values. Configured limits of exactly 0 and 1 change nothing, so the rule's
    // identity setting is then left alone.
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
    // A scale without width becomes a step instead of a division by zero: values up to ScaleLo
    // give 0, larger ones 1.
    if (width == 0.0f)
        return double(value) <= rule.ScaleLo ? 0.0f : 1.0f;
    const float offset = NarrowToFloat(double(value) - rule.ScaleLo);
    return offset / width;
}

uint32_t LayerPixelColour(float value, bool insideDisc, const LayerColourRule &rule)
{
    // The highlight sees the layer value itself, while the scale sees the normalised one, so
    // changing the scale does not move the highlighted area.
    uint32_t colour;
    if (rule.HighlightArea && insideDisc && Highlighted(value, rule, colour))
        return colour;
    return ScaleColour(NormalizeLayerValue(value, rule), rule);
}

namespace {
// Floats in their numeric order as integers (-0.0 just below +0.0), and back.
int64_t OrderOf(float v)
{
    // Neighbouring floats get neighbouring integers: +0.0 is 0, -0.0 is -1 and the negative number
    // closest to zero is -2. This lets the table constructor bisect over floats and step from one
    // to the next by adding 1.
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return (bits & 0x80000000u) ? -int64_t(bits & 0x7FFFFFFFu) - 1 : int64_t(bits);
}

float FromOrder(int64_t order)
{
    // Undoes OrderOf: -1 gives magnitude 0 with the sign bit set, which is -0.0 again.
    const uint32_t bits = order >= 0 ? uint32_t(order) : (uint32_t(-(order + 1)) | 0x80000000u);
    return std::bit_cast<float>(bits);
}
} // namespace

// The reference result: what a table entry gives for a value must be equal to what this gives.
uint32_t LayerColourTable::Exact(float value) const { return LayerPixelColour(value, InsideDisc, Rule); }

LayerColourTable::LayerColourTable(const LayerColourRule &rule, float lo, float hi) : Rule(rule), Lo(lo), Hi(hi)
{
    // The table relies on K' being finite and monotonic over the range (checked here) and on the
    // scale being monotonic in K'; otherwise every value is looked up exactly.
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi && std::isfinite(rule.ContrastLeft) &&
          std::isfinite(rule.ContrastRight) && std::isfinite(NarrowToFloat(rule.ContrastRight - rule.ContrastLeft))))
        return;
    // Checking the two ends is enough, because the offset from ScaleLo changes monotonically
    // between them.
    if (!rule.Identity &&
        !(std::isfinite(NarrowToFloat(rule.ScaleHi - rule.ScaleLo)) &&
          std::isfinite(NarrowToFloat(double(lo) - rule.ScaleLo)) && std::isfinite(NarrowToFloat(double(hi) - rule.ScaleLo))))
        return;
    // The two buckets left out are for the ends. Bucket adds 1 after scaling, so lo falls in
    // bucket 1 and hi in the last one, while bucket 0 receives values below lo and NaN.
    Scale = float(kBuckets - 2) / (hi - lo);
    // A range of a few tiny floats can make the quotient overflow; such a table stays unusable.
    if (!std::isfinite(Scale))
        return;
    // The colour of a value then runs through the low end, the steps of the window and the high end
    // in order, each a run of consecutive floats: find where each run ends by bisection over the floats
    // of the range. Runs are told apart by colour and branch, since grey 0xF0F0F0 is both a step of
    // the window and its high end.
    const auto key = [this](float value) {
        int region = 0;
        const uint32_t colour = ScaleColour(NormalizeLayerValue(value, Rule), Rule, &region);
        // The branch number goes into bits 25 and 26, above the 24 bits of colour, so equal
        // colours from different branches compare as different.
        return colour | uint32_t(region) << 25;
    };
    struct Run {
        int64_t First, Last;
        uint32_t Colour;
    };
    // Runs are found from lo upwards, each starting at the float right after the end of the one
    // before, so together they cover the range without gaps or overlap.
    std::vector<Run> runs;
    const int64_t end = OrderOf(hi);
    for (int64_t first = OrderOf(lo); first <= end;) {
        const uint32_t colour = key(FromOrder(first));
        int64_t last = end;
        // If the top of the range already has this colour, the run reaches to the end and needs no
        // search.
        if (key(FromOrder(end)) != colour) {
            int64_t same = first, other = end;
            // The float at same has the run's colour and the one at other has not. Halving the gap
            // until they are neighbours leaves the last float of the run in same; 32-bit floats
            // need about 32 rounds at most.
            while (other - same > 1) {
                const int64_t mid = same + (other - same) / 2;
                (key(FromOrder(mid)) == colour ? same : other) = mid;
            }
            last = same;
        }
        // The branch bits have done their work and are removed; the entry keeps the plain colour.
        runs.push_back({first, last, colour & 0xFFFFFFu});
        if (runs.size() > 4 * 256) // not a monotonic scale: look every value up exactly
            return;
        first = last + 1;
    }
    // Buckets start as exact, so one that no run fills is still answered correctly, only more
    // slowly.
    Entries.assign(kBuckets, kMixed | kExact);
    // Neighbouring runs may share a bucket, and the later one then overwrites the earlier. The
    // passes below find those buckets by the run starts and mark them mixed.
    for (const Run &run : runs)
        std::fill(Entries.begin() + Bucket(FromOrder(run.First)), Entries.begin() + Bucket(FromOrder(run.Last)) + 1,
                  run.Colour);
    // The end buckets also receive clamped values from outside the range, whose colour the runs do
    // not describe.
    Entries.front() = Entries.back() = kMixed | kExact;
    // A bucket holding the start of one run only holds values of that run and of the one before.
    std::vector<int> starts(kBuckets, 0);
    // Counts the boundaries in each bucket. The first run is left out because no other run comes
    // before it.
    for (size_t i = 1; i < runs.size(); ++i)
        ++starts[size_t(Bucket(FromOrder(runs[i].First)))];
    for (size_t i = 1; i < runs.size(); ++i) {
        const int b = Bucket(FromOrder(runs[i].First));
        // With one boundary a single comparison decides the colour. Two or more starts mean at
        // least three runs in the bucket, which one split cannot tell apart, so these values are
        // worked out exactly.
        if (starts[size_t(b)] == 1 && b != 0 && b != kBuckets - 1) {
            // The low bits of a mixed entry are the index of its split. The limit of 1,024 runs
            // keeps that index within the 16 bits the AVX2 loop masks out.
            Entries[size_t(b)] = kMixed | uint32_t(Splits.size());
            Splits.push_back({FromOrder(runs[i].First), runs[i - 1].Colour, runs[i].Colour});
        } else {
            Entries[size_t(b)] = kMixed | kExact;
        }
    }
    // Set as the last step, so that the early returns above leave the table to exact lookup.
    Usable = true;
}

// Paints a highlighted range over the entries of the inner table. The range is first cut to that
// of the table; a range wholly outside it, or with a NaN bound, changes nothing.
void LayerColourTable::Overlay(float first, float last, uint32_t colour)
{
    first = std::max(first, Lo);
    last = std::min(last, Hi);
    if (!(first <= last))
        return;
    const int a = Bucket(first), b = Bucket(last);
    uint32_t *entries = Entries.data() + Offset;
    // Buckets strictly between the two ends lie completely inside the range and can take the
    // colour. This also replaces mixed entries, since a highlight covers the scale steps below it.
    for (int i = a + 1; i < b; ++i)
        entries[i] = colour;
    // The end buckets may hold values on both sides of the bound, so they go back to the exact
    // function. If both bounds share a bucket, that one bucket is all that changes.
    entries[a] = kMixed | kExact;
    entries[b] = kMixed | kExact;
}

namespace {
// The first float whose double value is at least d, and the last one at most d.
float FirstFloatFrom(double d)
{
    const float f = NarrowToFloat(d);
    // Narrowing rounds to the nearest float, which may lie just below d; one step up then restores
    // the bound. For 0.1 the nearest float is about 0.1000000015, so it is kept here, while
    // LastFloatUpTo steps down from it.
    return double(f) < d ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

float LastFloatUpTo(double d)
{
    const float f = NarrowToFloat(d);
    return double(f) > d ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
} // namespace

// Derives the table for disc cells from the one for the scale. The result holds the outer entries
// followed by its own copy, so a single array serves both kinds of cell, and Offset leads to the
// second half. The splits are copied unchanged, so their indexes mean the same in both halves. It
// must be called on a table that has not been through this step, whose entries are one plain
// block.
LayerColourTable LayerColourTable::Inside(const LayerColourRule &layerRule) const
{
    LayerColourTable inside(*this);
    inside.Rule = layerRule;
    inside.InsideDisc = true;
    // The layer's rule and the disc flag are already set, so exact lookups through the unusable
    // copy still include the highlight.
    if (!Usable)
        return inside;
    inside.Entries.insert(inside.Entries.end(), Entries.begin(), Entries.end());
    inside.Offset = Entries.size();
    if (!layerRule.HighlightArea)
        return inside;
    // Infinite or NaN bounds are not turned into bucket ranges; the whole inner table falls back
    // to exact lookup.
    if (!(std::isfinite(layerRule.HighlightLower) && std::isfinite(layerRule.HighlightUpper))) {
        inside.Usable = false;
        return inside;
    }
    // Later overlays win, as the earlier tests of the highlight do.
    if (layerRule.BenignChanges || layerRule.SuspiciousChanges) {
        if (layerRule.SuspiciousChanges) {
            // The next float above BenignUpper turns the strict comparison of Highlighted into an
            // inclusive bound, as Overlay includes both its ends.
            const float from = layerRule.SuspiciousFromUpper
                                   ? layerRule.BenignUpper
                                   : std::nextafter(layerRule.BenignUpper, std::numeric_limits<float>::infinity());
            inside.Overlay(from, layerRule.SuspiciousCap, layerRule.ColorScale ? kLayerBlack : kLayerRed);
        }
        // Painted second because Highlighted tests the benign range first; where the two ranges
        // meet, this colour has to remain.
        if (layerRule.BenignChanges)
            inside.Overlay(layerRule.BenignLower, layerRule.BenignUpper, layerRule.ColorScale ? kLayerWhite : kLayerGreen);
    } else {
        inside.Overlay(FirstFloatFrom(layerRule.HighlightLower), LastFloatUpTo(layerRule.HighlightUpper),
                       layerRule.ColorScale ? kLayerWhite : kLayerRed);
    }
    return inside;
}


#if defined(ZIRA_HAVE_AVX2_PATH)
namespace {
// The fast loop of RenderLayerPixels with eight pixels at a time and the table read by a gather, for
// processors that have AVX2 (checked at run time).
__attribute__((target("avx2"))) void RenderTablePixelsAvx2(const float *resampled288, const LayerColourTable &inside,
                                                           const LayerColourTable &outside, uint32_t *pixels,
                                                           ptrdiff_t strideInPixels)
{
    constexpr int kBuckets = LayerColourTable::kBuckets;
    // Both tables side by side: a pixel of a disc cell reads kBuckets entries further on.
    const int *entries = reinterpret_cast<const int *>(inside.CombinedData());
    // Range and scale are read from the outer table alone; the inner one is a copy of it and has
    // the same values.
    const __m256 lo = _mm256_set1_ps(outside.RangeLow()), scale = _mm256_set1_ps(outside.BucketScale());
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), last = _mm256_set1_ps(float(kBuckets - 1));
    const __m256i opaque = _mm256_set1_epi32(int32_t(kOpaquePixel));
    const __m256i mixed = _mm256_set1_epi32(int32_t(LayerColourTable::kMixed));
    const __m256i exact = _mm256_set1_epi32(int32_t(LayerColourTable::kExact));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), three = _mm256_set1_epi32(3);
    // A split is three 32-bit words: the boundary as a float, then the colour below and the colour
    // above. The two pointers read the same memory as floats and as integers, and the index is
    // multiplied by three to match.
    const float *splits = static_cast<const float *>(outside.SplitData());
    const int *splitInts = static_cast<const int *>(outside.SplitData());
    // One offset for each group of eight pixels. This works because a cell is 16 pixels wide, so a
    // group never crosses from one cell into the next.
    alignas(32) int32_t offsets[kLayerPictureSide / 8] = {};
    for (int y = 0; y < kLayerPictureSide; ++y) {
        // The mask is read again only when a new row of cells begins; the pixel rows in between
        // reuse the offsets.
        if (y % kLayerCellPixels == 0)
            for (int g = 0; g < kLayerPictureSide / 8; ++g)
                offsets[g] = IsElectrodeCell(y / kLayerCellPixels, g * 8 / kLayerCellPixels) ? kBuckets : 0;
        // The resampled grid starts with the bottom row and the picture with the top one, so
        // picture row 0 reads grid row 287.
        const float *src = resampled288 + size_t(kLayerPictureSide - 1 - y) * kLayerPictureSide;
        uint32_t *dst = pixels + y * strideInPixels;
        for (int g = 0; g < kLayerPictureSide / 8; ++g) {
            const int x = g * 8;
            const __m256 v = _mm256_loadu_ps(src + x);
            __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, lo), scale), one);
            // The operand order matters: the maximum instruction returns its second operand when
            // one is NaN, so with the operands exchanged NaN would get through. Clamping before
            // the conversion also keeps the gather inside the table.
            f = _mm256_min_ps(_mm256_max_ps(f, zero), last); // max(NaN, 0) is 0
            const __m256i index = _mm256_add_epi32(_mm256_cvttps_epi32(f), _mm256_set1_epi32(offsets[g]));
            __m256i c = _mm256_i32gather_epi32(entries, index, 4);
            // Most groups contain no mixed bucket and go straight to the store.
            if (!_mm256_testz_si256(c, mixed)) {
                // One exact value sends all eight pixels through the scalar route, because the
                // exact colour is an ordinary function call.
                if (!_mm256_testz_si256(c, exact)) {
                    alignas(32) int32_t idx[8];
                    _mm256_store_si256(reinterpret_cast<__m256i *>(idx), index);
                    for (int i = 0; i < 8; ++i) {
                        // An index of kBuckets or more was read from the second half, so the pixel
                        // belongs to a disc cell and needs the rule with the highlight.
                        const LayerColourTable &table = idx[i] >= kBuckets ? inside : outside;
                        dst[x + i] = table.Resolve(uint32_t(entries[size_t(idx[i])]), src[x + i]) | kOpaquePixel;
                    }
                    continue;
                }
                // Buckets with one step boundary: the colour on the value's side of it (both tables
                // share the splits of the scale).
                const __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(c, mixed), mixed);
                const __m256i at = _mm256_mullo_epi32(_mm256_and_si256(c, low16), three);
                // The masked gathers read splits for the mixed lanes only. In the other lanes
                // below and above both keep the colour c, so the blend returns it whichever way
                // the comparison falls.
                const __m256 from = _mm256_mask_i32gather_ps(zero, splits, at, _mm256_castsi256_ps(lanes), 4);
                const __m256i below = _mm256_mask_i32gather_epi32(c, splitInts + 1, at, lanes, 4);
                const __m256i above = _mm256_mask_i32gather_epi32(c, splitInts + 2, at, lanes, 4);
                // The boundary is the first float of the upper run, so a value equal to it must
                // take the colour above; hence the strict comparison.
                const __m256 isBelow = _mm256_cmp_ps(v, from, _CMP_LT_OQ);
                c = _mm256_castps_si256(
                    _mm256_blendv_ps(_mm256_castsi256_ps(above), _mm256_castsi256_ps(below), isBelow));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), _mm256_or_si256(c, opaque));
        }
    }
}

// A switch that keeps AVX2 machines on the narrower loops. Relaxed access is enough, as no other
// data is published through it.
std::atomic<bool> gAllowAvx2{true};

bool HasAvx2()
{
    // The processor is asked once and the answer kept, since this runs for each pair of rows in
    // ReducePictureByHalf; the switch is read afresh on each call.
    static const bool has = __builtin_cpu_supports("avx2");
    return has && gAllowAvx2.load(std::memory_order_relaxed);
}

// Four pixels with their channels widened to 16 bits.
__attribute__((target("avx2"))) inline __m256i Widened(const uint32_t *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Halves two rows with AVX2: sixteen source pixels of each row give eight target pixels.
__attribute__((target("avx2"))) int ReduceRowsAvx2(const uint32_t *a, const uint32_t *b, int srcWidth, uint32_t *out)
{
    // Adding 2 before the shift by 2 rounds the average of four to the nearest level: 10, 11, 11,
    // 11 add up to 43 and give 11.
    const __m256i two = _mm256_set1_epi16(2);
    // Packing works within each 128-bit half and leaves the target pixels in the order 0, 2, 4, 6,
    // 1, 3, 5, 7. This permutation puts them back into sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 16 <= srcWidth; x += 16) {
        // Vertical sums, four pixels (sixteen 16-bit channels) each.
        const __m256i s0 = _mm256_add_epi16(Widened(a + x), Widened(b + x));
        const __m256i s1 = _mm256_add_epi16(Widened(a + x + 4), Widened(b + x + 4));
        const __m256i s2 = _mm256_add_epi16(Widened(a + x + 8), Widened(b + x + 8));
        const __m256i s3 = _mm256_add_epi16(Widened(a + x + 12), Widened(b + x + 12));
        // Neighbours added: per 128-bit lane the pairs (0+1, 4+5) and (2+3, 6+7) of each half.
        const __m256i q0 = _mm256_add_epi16(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
        const __m256i q1 = _mm256_add_epi16(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3));
        const __m256i r0 = _mm256_srli_epi16(_mm256_add_epi16(q0, two), 2);
        const __m256i r1 = _mm256_srli_epi16(_mm256_add_epi16(q1, two), 2);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r0, r1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x / 2), packed);
    }
    // Tells the caller how many source pixels are done, so that the narrower loops continue from
    // there.
    return x;
}
} // namespace
#endif

// Has an effect only in builds with the AVX2 path. The choice is made when a picture or pair of
// rows begins, so it holds from the next one on.
void AllowWideVectorLoops(bool allow)
{
#if defined(ZIRA_HAVE_AVX2_PATH)
    gAllowAvx2.store(allow, std::memory_order_relaxed);
#else
    (void)allow;
#endif
}

void RenderLayerPixels(const float *resampled288, const LayerColourRule &rule, uint32_t *pixels,
                       ptrdiff_t strideInPixels, const LayerColourTable *outside)
{
    std::optional<LayerColourTable> own;
    // Without a shared table one is made for the range of this picture. If the picture holds
    // nothing but NaN, lo stays above hi, the table is unusable and each pixel is coloured
    // exactly.
    if (!outside) {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (int i = 0; i < kLayerPicturePixels; ++i) {
            lo = std::min(lo, resampled288[i]); // NaN never wins either comparison
            hi = std::max(hi, resampled288[i]);
        }
        own.emplace(rule, lo, hi);
        outside = &*own;
    }
    // A given outer table must have been built with the same scale, palette and contrast as the
    // rule, because pixels outside the disc are coloured by it alone. Its range need not cover
    // every value: those beyond it reach the end buckets and are resolved exactly.
    const LayerColourTable inside = outside->Inside(rule);
    const bool fast = inside.IsUsable() && outside->IsUsable();
#if defined(ZIRA_HAVE_AVX2_PATH)
    if (fast && inside.CombinedData() && HasAvx2()) {
        RenderTablePixelsAvx2(resampled288, inside, *outside, pixels, strideInPixels);
        return;
    }
#endif
#if defined(__SSE2__)
    // Both tables share one range and scale, so these constants hold for cells inside and outside
    // the disc.
    const __m128 lo = _mm_set1_ps(outside->RangeLow()), scale = _mm_set1_ps(outside->BucketScale()), one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps(), last = _mm_set1_ps(float(LayerColourTable::kBuckets - 1));
    const __m128i opaque = _mm_set1_epi32(int32_t(kOpaquePixel)), mixed = _mm_set1_epi32(int32_t(LayerColourTable::kMixed));
#endif
    for (int y = 0; y < kLayerPictureSide; ++y) {
        const float *src = resampled288 + size_t(kLayerPictureSide - 1 - y) * kLayerPictureSide;
        uint32_t *dst = pixels + y * strideInPixels;
        const int maskRow = y / kLayerCellPixels;
        for (int cell = 0; cell < electrode_grid::kGrid; ++cell) {
            // The table is chosen once per cell instead of per pixel, as a whole cell is either
            // inside the disc or outside it.
            const LayerColourTable &table = IsElectrodeCell(maskRow, cell) ? inside : *outside;
            const int x0 = cell * kLayerCellPixels, x1 = x0 + kLayerCellPixels;
            // An unusable table may have no entries at all, so this branch must come before its
            // entry pointer is used.
            if (!fast) {
                for (int x = x0; x < x1; ++x)
                    dst[x] = table.Colour(src[x]) | kOpaquePixel;
                continue;
            }
            const uint32_t *entries = table.EntryData();
            int x = x0;
#if defined(__SSE2__)
            // Four pixels at a time: the arithmetic of Bucket() in vector form.
            for (; x + 4 <= x1; x += 4) {
                __m128 f = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(src + x), lo), scale), one);
                f = _mm_min_ps(_mm_max_ps(f, zero), last); // max(NaN, 0) is 0
                alignas(16) int32_t index[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(index), _mm_cvttps_epi32(f));
                // SSE2 has no gather, so the four entries are fetched one by one; the arguments
                // run from the highest lane to the lowest.
                const __m128i c = _mm_set_epi32(int32_t(entries[index[3]]), int32_t(entries[index[2]]),
                                                int32_t(entries[index[1]]), int32_t(entries[index[0]]));
                // The mask is complete when none of the four entries is mixed. Otherwise each
                // pixel is resolved by itself.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(c, mixed), _mm_setzero_si128())) != 0xFFFF) {
                    for (int i = 0; i < 4; ++i)
                        dst[x + i] = table.Resolve(entries[index[i]], src[x + i]) | kOpaquePixel;
                    continue;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_or_si128(c, opaque));
            }
#endif
            // Takes the pixels the vector loop leaves over, or the whole cell in a build without
            // SSE2.
            for (; x < x1; ++x) {
                const float v = src[x];
                dst[x] = table.Resolve(entries[table.Bucket(v)], v) | kOpaquePixel;
            }
        }
    }
}

// Colours the preview picture. It differs from the layers: rows are taken in the order given,
// without the flip, and neither contrast window nor highlight applies.
void RenderIntegralPixels(const float *resampled288, const uint32_t *palette, int colours, bool colorScale,
                          bool inverting, uint32_t *pixels, ptrdiff_t strideInPixels)
{
    const int step = 256 / colours;
    for (int y = 0; y < kLayerPictureSide; ++y) {
        const float *src = resampled288 + size_t(y) * kLayerPictureSide;
        uint32_t *dst = pixels + y * strideInPixels;
        for (int x = 0; x < kLayerPictureSide; ++x) {
            float v = src[x] * 255.0f;
            if (v > 255.0f)
                v = 255.0f;
            // NaN fails the comparison and becomes 0. As this comes before the inversion, it ends
            // up at the top of an inverted scale.
            if (!(v >= 0.0f))
                v = 0.0f;
            if (inverting)
                v = 255.0f - v;
            uint32_t colour;
            // With 16 colours a value of 0.5 becomes 127.5, which gives palette entry 7 or grey
            // 112.
            if (colorScale)
                colour = palette[TruncClamped(v / float(step), colours - 1)];
            else
                colour = Grey(TruncClamped(v, 255) / step * step);
            dst[x] = colour | kOpaquePixel;
        }
    }
}

bool PreviewHoldsFloats(const uint8_t *preview)
{
    // The first four bytes decide for the whole preview. Four bytes of 200 read as a float of
    // about -411,000 and so mean the byte kind; NaN fails both comparisons and means the same.
    const float first = ReadLayerValue(preview, 0);
    return first >= -2.0f && first <= 2.0f;
}


// Averages blocks of 2 x 2 pixels. An odd last row or column is dropped. The three loops share x,
// each continuing where the wider one stopped, and they round alike, so the result does not depend
// on the processor.
void ReducePictureByHalf(const uint32_t *src, ptrdiff_t srcStride, int srcWidth, int srcHeight, uint32_t *dst,
                         ptrdiff_t dstStride)
{
    for (int y = 0; y + 1 < srcHeight; y += 2) {
        const uint32_t *a = src + y * srcStride;
        const uint32_t *b = a + srcStride;
        uint32_t *out = dst + (y / 2) * dstStride;
        int x = 0;
#if defined(ZIRA_HAVE_AVX2_PATH)
        if (HasAvx2())
            x = ReduceRowsAvx2(a, b, srcWidth, out);
#endif
#if defined(__SSE2__)
        // Eight source pixels of both rows give four target pixels; channels summed in 16 bits.
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        for (; x + 8 <= srcWidth; x += 8) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x + 4));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x + 4));
            const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
            const __m128i p23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
            const __m128i p45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
            const __m128i p67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
            const __m128i q0 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
            const __m128i q1 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
            const __m128i r0 = _mm_srli_epi16(_mm_add_epi16(q0, two), 2);
            const __m128i r1 = _mm_srli_epi16(_mm_add_epi16(q1, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x / 2), _mm_packus_epi16(r0, r1));
        }
#endif
        for (; x + 1 < srcWidth; x += 2) {
            const uint32_t p0 = a[x], p1 = a[x + 1], p2 = b[x], p3 = b[x + 1];
            // Red and blue, then green and alpha, averaged side by side in 10-bit lanes.
            const uint32_t rb = ((p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF) + 0x020002) >> 2;
            const uint32_t ga = (((p0 >> 8) & 0xFF00FF) + ((p1 >> 8) & 0xFF00FF) + ((p2 >> 8) & 0xFF00FF) +
                                 ((p3 >> 8) & 0xFF00FF) + 0x020002) >> 2;
            // The shift moves the two lowest bits of the upper lane into the top of the lower one;
            // the masks remove them before the channels are joined.
            out[x / 2] = (rb & 0xFF00FF) | ((ga & 0xFF00FF) << 8);
        }
    }
}

void ReducePictureByHalf(const QImage &src, QImage &dst)
{
    // A target that already fits keeps its buffer, which saves an allocation each time the
    // pictures are drawn again.
    if (dst.width() != src.width() / 2 || dst.height() != src.height() / 2 || dst.format() != QImage::Format_RGB32)
        dst = QImage(src.width() / 2, src.height() / 2, QImage::Format_RGB32);
    // QImage reports a failed allocation by being null. A source less than two pixels wide or high
    // ends here too, since its half has no size.
    if (dst.isNull())
        throw std::bad_alloc();
    // Strides are counted in pixels, and an RGB32 pixel has 4 bytes.
    ReducePictureByHalf(reinterpret_cast<const uint32_t *>(src.constBits()), src.bytesPerLine() / 4, src.width(),
                        src.height(), reinterpret_cast<uint32_t *>(dst.bits()), dst.bytesPerLine() / 4);
}

void DrawElectrodeDot(uint32_t *pixels, ptrdiff_t strideInPixels, int width, int height, int x0, int y0)
{
    for (int r = 0; r < kDotSize; ++r) {
        // Each row and column is tested against the picture, so a dot may hang over any edge, and
        // negative origins are allowed.
        const int y = y0 + r;
        if (y < 0 || y >= height)
            continue;
        for (int c = 0; c < kDotSize; ++c) {
            const int x = x0 + c;
            const uint8_t kind = ElectrodeDot[size_t(r * kDotSize + c)];
            if (kind == kDotClear || x < 0 || x >= width)
                continue;
            pixels[y * strideInPixels + x] = (kind == kDotFill ? kDotFillColour : kDotOutlineColour) | kOpaquePixel;
        }
    }
}

// Marks the disc cells whose flag is 0, with the dot's corner at the top left corner of its cell.
// Flag row 0 is the top row here, unlike row 0 of the layer values. The pixel block must be a full
// 288 x 288 picture.
void DrawElectrodeDots(uint32_t *pixels, ptrdiff_t strideInPixels, const uint8_t *electrodeFlags)
{
    for (int r = 0; r < electrode_grid::kGrid; ++r)
        for (int c = 0; c < electrode_grid::kGrid; ++c)
            if (IsElectrodeCell(r, c) && electrodeFlags[r * electrode_grid::kGrid + c] == 0)
                DrawElectrodeDot(pixels, strideInPixels, kLayerPictureSide, kLayerPictureSide, kLayerCellPixels * c,
                                 kLayerCellPixels * r);
}

void DrawElectrodeDots(QImage &picture, const uint8_t *electrodeFlags)
{
    // Null pictures stop here as well, which lets RenderPictures pass its whole array even when
    // large pictures are not kept.
    if (picture.width() < kLayerPictureSide || picture.height() < kLayerPictureSide ||
        picture.format() != QImage::Format_RGB32)
        return;
    DrawElectrodeDots(reinterpret_cast<uint32_t *>(picture.bits()), picture.bytesPerLine() / 4, electrodeFlags);
}

void FrameRectangle(QImage &picture, int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (picture.format() != QImage::Format_RGB32)
        return;
    // Corners may come in any order, and the larger coordinate is not part of the frame: 10 and 20
    // give columns 10 to 19. Equal coordinates therefore draw nothing.
    const int left = std::min(x1, x2), right = std::max(x1, x2) - 1;
    const int top = std::min(y1, y2), bottom = std::max(y1, y2) - 1;
    if (right < left || bottom < top)
        return;
    const uint32_t pixel = colour | kOpaquePixel;
    const int w = picture.width(), h = picture.height();
    // Clipping pixel by pixel leaves the visible part of a frame that reaches past the picture;
    // the hidden sides are not moved to its edge.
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
    // Any result but 0 counts as failure and becomes an exception carrying the library's text, or
    // an empty one if it has none. Callers must expect it from each resampling.
    if (Resample(dst, kLayerPictureSide, kLayerPictureSide, src, srcWidth, srcHeight) != 0) {
        const char *text = ErrorText ? ErrorText() : nullptr;
        throw EOSError(QStringLiteral("VEXO: ") + QString::fromLocal8Bit(text ? text : ""));
    }
}

LayerResampler LibraryResampler()
{
    // Only the two function addresses are stored; the library is first called when something is
    // resampled. Other functions can be put in their place through the constructor of
    // CLayerImages.
    LayerResampler resampler;
    resampler.Resample = &vexo_resample;
    resampler.ErrorText = &errmsg;
    return resampler;
}

// Room for seven pictures of 82,944 floats is taken at once, so the address of a layer's block
// stays fixed while layers are built one after another.
CLayerImages::CLayerImages(bool withIntegral, LayerResampler resampler)
    : ResampledLayers(size_t(kLayerCount) * kLayerPicturePixels, 0.0f), WithIntegral(withIntegral), Resampler(resampler)
{
}

// Takes over the values together with their range and ready marks, which belong together. The
// rendered state stays as it was, so drawing the new values under an unchanged display state needs
// force.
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
    // The range starts reversed, so the first ordinary value between 0 and 1 sets both ends.
    ResampledMin = 1.0f;
    ResampledMax = 0.0f;
    std::vector<float> grid(kLayerCells);
    for (int layer = 0; layer < kLayerCount; ++layer) {
        if (LayerReady[size_t(layer)] && !rebuildAll)
            continue;
        const uint8_t *values = record.Layer(layer);
        // The sum is formed in double and then narrowed. The grid keeps the stored order, bottom
        // row first; RenderLayerPixels does the flip.
        for (int i = 0; i < kLayerCells; ++i)
            grid[size_t(i)] = NarrowToFloat(double(ReadLayerValue(values, size_t(i))) + correction);
        float *out = ResampledLayers.data() + size_t(layer) * kLayerPicturePixels;
        Resampler.To288(grid.data(), kLayerSide, kLayerSide, out);
        for (int i = 0; i < kLayerPicturePixels; ++i) {
            const float v = out[i];
            // NaN from a damaged file stays out of the range (it would spoil every relative scale).
            if (v > ResampledMax)
                ResampledMax = v;
            if (v < ResampledMin)
                ResampledMin = v;
        }
        // Marked after the resampling has returned, so an exception does not mark a layer whose
        // values were never produced. The callback then receives the number of the layer counted
        // from 1.
        LayerReady[size_t(layer)] = true;
        if (progress)
            progress(layer + 1);
    }
}

// Compares, records and draws, in that order, and reports failures by its result instead of an
// exception.
CLayerImages::Outcome CLayerImages::RenderLayerImages(const LayerRecordView &record, const LayerDisplayState &state,
                                                      const LayerRenderSettings &settings, bool force)
{
    if (RenderIsCurrent(RenderedState, state, force))
        return Outcome::Skipped;
    // Recorded before the outcome is known: asking again with the same state returns Skipped even
    // after NoData or Failed, unless force is set.
    RenderedState = state;
    if (!record.DataPresent)
        return Outcome::NoData;
    try {
        RenderPictures(record, state, settings);
        return Outcome::Rendered;
    } catch (...) {
        // Whatever failed (the library, memory for a picture), the panel keeps what was drawn.
        try {
            // Delivering the message can throw as well, for example when memory is short; the
            // inner handler keeps that from leaving the function.
            DeliverMessage(MessageKind::Message, LoadText(2636));
        } catch (...) {
        }
        return Outcome::Failed;
    }
}

namespace {
void EnsurePicture(QImage &picture, int side)
{
    // The old buffer is reused if it fits. Its former contents remain, so the caller has to write
    // every pixel.
    if (picture.width() != side || picture.height() != side || picture.format() != QImage::Format_RGB32)
        picture = QImage(side, side, QImage::Format_RGB32);
    if (picture.isNull())
        throw std::bad_alloc();
}

// Asking for writable bits separates the picture from copies that still share its buffer, so
// pictures handed out earlier keep their pixels.
uint32_t *Pixels(QImage &picture) { return reinterpret_cast<uint32_t *>(picture.bits()); }
ptrdiff_t Stride(const QImage &picture) { return picture.bytesPerLine() / 4; }
} // namespace

// Draws the preview in both sizes. The two kinds of preview differ only in how the source grid is
// read; after resampling they take the same way.
void CLayerImages::RenderIntegral(const LayerRecordView &record, const LayerDisplayState &state)
{
    std::vector<float> resampled(kLayerPicturePixels);
    if (PreviewHoldsFloats(record.PreviewImage)) {
        std::vector<float> grid(kLayerCells);
        for (int i = 0; i < kLayerCells; ++i)
            grid[size_t(i)] = ReadLayerValue(record.PreviewImage, size_t(i));
        Resampler.To288(grid.data(), kLayerSide, kLayerSide, resampled.data());
    } else {
        // 72 x 72 bytes fill the same 5,184 bytes as 36 x 36 floats. Dividing by 255 brings them
        // to the 0..1 that RenderIntegralPixels expects.
        constexpr int side = 72;
        std::vector<float> grid(side * side);
        for (int i = 0; i < side * side; ++i)
            grid[size_t(i)] = float(record.PreviewImage[i]) * (1.0f / 255.0f);
        Resampler.To288(grid.data(), side, side, resampled.data());
    }
    EnsurePicture(IntegralBitmap288, kLayerPictureSide);
    RenderIntegralPixels(resampled.data(), Palette, PaletteSize(Palette), state.ColorScale, state.InvertingScale,
                         Pixels(IntegralBitmap288), Stride(IntegralBitmap288));
    // Halved before RenderPictures adds the electrode dots, so the small picture has none.
    ReducePictureByHalf(IntegralBitmap288, IntegralBitmap144);
}

// The palette is settled first because all pictures use it. The layer keys follow before the
// layers are drawn, as their threshold bounds depend on them, and the dots come last so that the
// small pictures stay without them.
void CLayerImages::RenderPictures(const LayerRecordView &record, const LayerDisplayState &state,
                                  const LayerRenderSettings &settings)
{
    // A colour count without a palette of its own leaves the previous palette in force.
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

    // The scale colours are the same for every layer (only the threshold bounds differ): one table.
    RenderedSettings = settings;
    // The range is sorted because it is still reversed, 1 to 0, when no values have been built.
    // Key 0 does no harm here: the shared table colours the scale without a highlight, and each
    // layer's own rule is added by Inside.
    const LayerColourTable table(PanelColourRule(state, settings, Palette, ResampledMin, ResampledMax, 0.0f),
                                std::min(ResampledMin, ResampledMax), std::max(ResampledMin, ResampledMax));
    // One picture serves all layers in turn when the large ones are not kept, which saves holding
    // seven of them.
    QImage scratch; // the 288-pixel picture of a layer that is not kept
    for (int layer = 0; layer < kLayerCount; ++layer) {
        const LayerColourRule rule =
            PanelColourRule(state, settings, Palette, ResampledMin, ResampledMax, LayerKey[size_t(layer)]);
        QImage &picture = KeepLargePictures ? LayerBitmaps288[size_t(layer)] : scratch;
        EnsurePicture(picture, kLayerPictureSide);
        RenderLayerPixels(ResampledLayer(layer), rule, Pixels(picture), Stride(picture), &table);
        ReducePictureByHalf(picture, LayerBitmaps144[size_t(layer)]);
        // Removes a picture from an earlier rendering that would no longer match; LargePicture
        // takes the null picture as a request to draw it again.
        if (!KeepLargePictures)
            LayerBitmaps288[size_t(layer)] = QImage();
    }

    if (IntegralShown)
        DrawElectrodeDots(IntegralBitmap288, record.ElectrodeFlags);
    for (QImage &picture : LayerBitmaps288)
        DrawElectrodeDots(picture, record.ElectrodeFlags);
}

// Returns the kept picture or draws it again from the resampled values and the settings of the
// last rendering. The record supplies only the data mark and the electrode flags, so it should be
// the one rendered last.
QImage CLayerImages::LargePicture(int layer, const LayerRecordView &record) const
{
    const size_t k = size_t(std::clamp(layer, 0, kLayerCount - 1));
    // Before the first rendering, or without data, there is nothing to draw from and the caller
    // gets the stored picture, which may be null.
    if (!LayerBitmaps288[k].isNull() || !RenderedState || !record.DataPresent)
        return LayerBitmaps288[k];
    // As RenderPictures draws it.
    const LayerDisplayState &state = *RenderedState;
    const LayerRenderSettings &settings = RenderedSettings;
    const LayerColourTable table(PanelColourRule(state, settings, Palette, ResampledMin, ResampledMax, 0.0f),
                                std::min(ResampledMin, ResampledMax), std::max(ResampledMin, ResampledMax));
    const LayerColourRule rule = PanelColourRule(state, settings, Palette, ResampledMin, ResampledMax, LayerKey[k]);
    QImage picture;
    EnsurePicture(picture, kLayerPictureSide);
    RenderLayerPixels(ResampledLayer(int(k)), rule, Pixels(picture), Stride(picture), &table);
    DrawElectrodeDots(picture, record.ElectrodeFlags);
    return picture;
}

// Frames are drawn on deep copies, so the stored pictures stay clean and a moved selection needs
// no new rendering. Outside histogram mode it returns false and leaves the output untouched.
bool CLayerImages::PaintSelectionFrames(const SelectionFrameState &frame, FramedPictures &out) const
{
    if (!frame.HistogramMode)
        return false;
    // The frame coordinates are used as they are, so they must already be in pixels of the chosen
    // picture size.
    const bool small = frame.ImageSize == kLayerThumbnailSide;
    if (frame.ShowIntegral)
        out.Integral = (small ? IntegralBitmap144 : IntegralBitmap288).copy();
    // Red stands out against the coloured scale's use of white, and white is the choice on grey
    // pictures.
    const uint32_t colour = frame.ColorScale ? kLayerRed : kLayerWhite;
    for (int layer = 0; layer < kLayerCount; ++layer) {
        QImage picture = (small ? LayerBitmaps144 : LayerBitmaps288)[size_t(layer)].copy();
        // A large picture that was not kept is null; its copy is null too and is passed on without
        // a frame.
        FrameRectangle(picture, frame.X1, frame.Y1, frame.X2, frame.Y2, colour);
        out.Layers[size_t(layer)] = std::move(picture);
    }
    return true;
}

// Copies the groups named by the bits of fields and leaves the others in the target alone, so
// several bits can be combined in one call. Fields of a group go together: taking a contrast bound
// without its partner could give a window with its ends reversed.
void CopyDisplayFields(LayerDisplayState &target, const LayerDisplayState &source, unsigned fields)
{
    if (fields & pdContrast) {
        target.ContrastLeft = source.ContrastLeft;
        target.ContrastRight = source.ContrastRight;
    }
    if (fields & pdInversion)
        target.InvertingScale = source.InvertingScale;
    // The bounds and the three switches form one group, since Highlighted reads them together to
    // choose its range.
    if (fields & pdHighlight) {
        target.HighlightLower = source.HighlightLower;
        target.HighlightUpper = source.HighlightUpper;
        target.HighlightArea = source.HighlightArea;
        target.BenignChanges = source.BenignChanges;
        target.SuspiciousChanges = source.SuspiciousChanges;
    }
    if (fields & pdColorScale)
        target.ColorScale = source.ColorScale;
    if (fields & pdColorCount)
        target.ColorCount = source.ColorCount;
}
