#include <gtest/gtest.h>

#include "platform/electrodemask.h"
#include "measurement/layerrender.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Nearest-neighbour stand-in for the library's resampling; records the source size it was given.
int gLastSourceWidth = 0;
int gResampleCalls = 0;
int gFailAtCall = -1; // the call (counted from 0) that fails

int NearestResample(float *dst, int dw, int dh, const float *src, int sw, int sh)
{
    gLastSourceWidth = sw;
    if (gResampleCalls++ == gFailAtCall)
        return 1;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            dst[y * dw + x] = src[(y * sh / dh) * sw + x * sw / dw];
    return 0;
}

const char *FakeErrorText() { return "grid too small"; }

LayerResampler Fake() { return {&NearestResample, &FakeErrorText}; }

uint32_t Rgb(const QImage &picture, int x, int y) { return picture.pixel(x, y) & 0xFFFFFFu; }

// A measurement record with every layer value given by a function of (layer, grid row, grid column).
struct Record {
    IZMER_DATA data;

    Record()
    {
        data.Clear();
        data.Header.DataPresent = 1;
        std::memset(data.ElectrodeFlags, 1, sizeof data.ElectrodeFlags);
    }
    template <class F> void SetLayers(F value)
    {
        for (int l = 0; l < kLayerCount; ++l)
            for (int r = 0; r < 36; ++r)
                for (int c = 0; c < 36; ++c)
                    data.LayerImages[l][r][c] = value(l, r, c);
    }
    void SetPreviewFloats(float first, float rest)
    {
        for (int i = 0; i < 36 * 36; ++i) {
            const float v = i == 0 ? first : rest;
            std::memcpy(data.PreviewImage + size_t(i) * 4, &v, 4);
        }
    }
    void SetFlag(int r, int c, uint8_t flag) { data.ElectrodeFlags[r][c] = flag; }
    LayerRecordView View() const { return LayerRecordView::Of(data); }
};

struct LayerRender : ::testing::Test {
    void SetUp() override
    {
        gResampleCalls = 0;
        gFailAtCall = -1;
        previousSink = SetMessageSink([this](MessageKind, const QString &text) {
            messages << text;
            return 1;
        });
    }
    void TearDown() override { SetMessageSink(previousSink); }

    // Builds and renders a record whose layers all hold `value`, resampled with `correction`.
    CLayerImages Rendered(const Record &record, const LayerDisplayState &state, LayerRenderSettings settings = {},
                          double correction = 0.0)
    {
        CLayerImages images(settings.ShowIntegralImage, Fake());
        images.BuildLayerImages(record.data, correction);
        EXPECT_EQ(images.RenderLayerImages(record.data, state, settings), CLayerImages::Outcome::Rendered);
        return images;
    }

    MessageSink previousSink;
    QStringList messages;
};

// Every pixel of both sizes of every layer has the colour.
void ExpectUniform(const CLayerImages &images, uint32_t colour)
{
    for (int l = 0; l < kLayerCount; ++l) {
        for (const QImage *picture : {&images.LayerBitmaps288[size_t(l)], &images.LayerBitmaps144[size_t(l)]}) {
            ASSERT_FALSE(picture->isNull());
            int wrong = 0;
            for (int y = 0; y < picture->height(); ++y)
                for (int x = 0; x < picture->width(); ++x)
                    wrong += Rgb(*picture, x, y) != colour;
            EXPECT_EQ(wrong, 0) << "layer " << l << " size " << picture->width() << " colour " << std::hex << colour;
        }
    }
}

} // namespace

TEST_F(LayerRender, ConstantLayersTakeOnePaletteColour)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    LayerDisplayState state; // 16 colours, contrast 0..1, colour scale, no inversion, no highlight
    ExpectUniform(Rendered(record, state), Palette16[8]);

    state.ContrastRight = 0.5; // K' at the right bound: t = 16, limited to the last colour
    ExpectUniform(Rendered(record, state), Palette16[15]);
    state.InvertingScale = true;
    ExpectUniform(Rendered(record, state), Palette16[0]);
    state.InvertingScale = false;
    state.ContrastLeft = 0.5;
    state.ContrastRight = 0.75; // K' at the left bound: index 0
    ExpectUniform(Rendered(record, state), Palette16[0]);
}

TEST_F(LayerRender, GreyAboveTheWindowIsNotWhiteForAnyColourCount)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    LayerDisplayState state;
    state.ColorScale = false;
    state.ContrastRight = 0.25;
    for (uint8_t count : {0, 1, 2}) {
        state.ColorCount = count;
        ExpectUniform(Rendered(record, state), kLayerGreyTop);
    }
    state.InvertingScale = true;
    ExpectUniform(Rendered(record, state), kLayerBlack);
    // Inside the window the grey level is quantised by the colour count: 0.5 of 0..1 is 127.5.
    state.InvertingScale = false;
    state.ContrastRight = 1.0;
    const uint32_t expected[3] = {0x707070, 0x787878, 0x7C7C7C};
    for (uint8_t count : {0, 1, 2}) {
        state.ColorCount = count;
        ExpectUniform(Rendered(record, state), expected[count]);
    }
}

TEST_F(LayerRender, HighlightPaintsOnlyDiscCells)
{
    // Layers hold 0.5 (key 0.5: benign 0.82 .. 0.92); resampled with +0.35 they show 0.85.
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    LayerDisplayState state;
    state.HighlightArea = true;
    state.BenignChanges = true;
    state.ColorScale = false;
    const CLayerImages grey = Rendered(record, state, {}, 0.35);
    state.ColorScale = true;
    const CLayerImages colour = Rendered(record, state, {}, 0.35);
    for (int l = 0; l < kLayerCount; ++l) {
        EXPECT_EQ(grey.LayerKey[size_t(l)], 0.5f);
        for (int y = 0; y < kLayerPictureSide; ++y)
            for (int x = 0; x < kLayerPictureSide; ++x) {
                const bool inside = IsElectrodeCell(y / 16, x / 16);
                ASSERT_EQ(Rgb(grey.LayerBitmaps288[size_t(l)], x, y) == kLayerGreen, inside) << x << "," << y;
                ASSERT_EQ(Rgb(colour.LayerBitmaps288[size_t(l)], x, y) == kLayerWhite, inside) << x << "," << y;
            }
    }

    // Suspicious (above 0.92): +0.45 gives 0.95; benign off, suspicious on.
    state.BenignChanges = false;
    state.SuspiciousChanges = true;
    state.ColorScale = false;
    const CLayerImages suspicious = Rendered(record, state, {}, 0.45);
    EXPECT_EQ(Rgb(suspicious.LayerBitmaps288[0], 144, 144), kLayerRed);
    EXPECT_NE(Rgb(suspicious.LayerBitmaps288[0], 0, 0), kLayerRed);

    // The free range when neither grade is chosen: white in colour scale.
    state.SuspiciousChanges = false;
    state.ColorScale = true;
    state.HighlightLower = 0.4;
    state.HighlightUpper = 0.6;
    const CLayerImages range = Rendered(record, state);
    EXPECT_EQ(Rgb(range.LayerBitmaps288[3], 144, 144), kLayerWhite);
    EXPECT_EQ(Rgb(range.LayerBitmaps288[3], 0, 0), Palette16[8]);
}

TEST_F(LayerRender, PicturesShowTheGridUpsideDown)
{
    // Grid row 0 (the first stored row) holds 0.9, the rest 0.1: it is the bottom of the picture.
    Record record;
    record.SetLayers([](int, int r, int) { return r == 0 ? 0.9f : 0.1f; });
    const CLayerImages images = Rendered(record, {});
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 0, 287), Palette16[14]);
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 0, 0), Palette16[1]);
    EXPECT_EQ(Rgb(images.LayerBitmaps144[0], 0, 143), Palette16[14]);
}

TEST_F(LayerRender, ElectrodeDotsOnlyOnTheLargePictures)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    record.SetFlag(5, 3, 0); // an electrode without contact
    record.SetFlag(0, 0, 0); // outside the disc: never a dot
    LayerRenderSettings settings;
    settings.ShowIntegralImage = true;
    record.SetPreviewFloats(0.5f, 0.5f);
    const CLayerImages images = Rendered(record, {}, settings);
    for (int l = 0; l < kLayerCount; ++l) {
        const QImage &picture = images.LayerBitmaps288[size_t(l)];
        for (int y = 0; y < kLayerPictureSide; ++y)
            for (int x = 0; x < kLayerPictureSide; ++x) {
                uint32_t expected = Palette16[8];
                if (y / 16 == 5 && x / 16 == 3) {
                    const uint8_t kind = ElectrodeDot[size_t((y % 16) * 16 + x % 16)];
                    if (kind == kDotFill)
                        expected = kDotFillColour;
                    else if (kind == kDotOutline)
                        expected = kDotOutlineColour;
                }
                ASSERT_EQ(Rgb(picture, x, y), expected) << "layer " << l << " at " << x << "," << y;
            }
    }
    // The integral picture carries it too, at the same corner.
    EXPECT_EQ(Rgb(images.IntegralBitmap288, 3 * 16 + 7, 5 * 16 + 7), kDotFillColour);
    EXPECT_EQ(Rgb(images.IntegralBitmap288, 3 * 16 + 7, 5 * 16 + 4), kDotOutlineColour);
    // The 144-pixel pictures carry none.
    for (int l = 0; l < kLayerCount; ++l)
        for (int y = 0; y < kLayerThumbnailSide; ++y)
            for (int x = 0; x < kLayerThumbnailSide; ++x)
                ASSERT_EQ(Rgb(images.LayerBitmaps144[size_t(l)], x, y), Palette16[8]);
}

TEST_F(LayerRender, PreviewKindFollowsTheFirstFloat)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    LayerRenderSettings settings;
    settings.ShowIntegralImage = true;

    record.SetPreviewFloats(2.0f, 0.25f); // floats: 0.25 x 255 = 63.75, colour 63.75 / 16 -> 3
    CLayerImages floats(true, Fake());
    floats.BuildLayerImages(record.View(), 0.0);
    ASSERT_EQ(floats.RenderLayerImages(record.View(), {}, settings), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(gLastSourceWidth, 36);
    EXPECT_TRUE(floats.IntegralShown);
    EXPECT_EQ(Rgb(floats.IntegralBitmap288, 200, 200), Palette16[3]);
    EXPECT_EQ(Rgb(floats.IntegralBitmap288, 0, 0), Palette16[15]); // 2.0 x 255 limited to 255
    EXPECT_EQ(Rgb(floats.IntegralBitmap144, 100, 100), Palette16[3]);

    record.SetPreviewFloats(2.5f, 0.25f); // bytes of an older file
    std::memset(record.data.PreviewImage + 4, 255, 72 * 72 - 4);
    CLayerImages bytes(true, Fake());
    bytes.BuildLayerImages(record.View(), 0.0);
    LayerDisplayState grey;
    grey.ColorScale = false;
    ASSERT_EQ(bytes.RenderLayerImages(record.View(), grey, settings), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(gLastSourceWidth, 72);
    EXPECT_EQ(Rgb(bytes.IntegralBitmap288, 200, 200), 0xF0F0F0u); // 255 quantised by 16

    // NaN as the first float also means bytes; a panel without integral pictures never draws one.
    record.SetPreviewFloats(kNaN, 0.25f);
    EXPECT_FALSE(PreviewHoldsFloats(record.View().PreviewImage));
    CLayerImages none(false, Fake());
    none.BuildLayerImages(record.View(), 0.0);
    ASSERT_EQ(none.RenderLayerImages(record.View(), {}, settings), CLayerImages::Outcome::Rendered);
    EXPECT_FALSE(none.IntegralShown);
    EXPECT_TRUE(none.IntegralBitmap288.isNull());
}

TEST_F(LayerRender, SkipTestAndMissingData)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    CLayerImages images(false, Fake());
    images.BuildLayerImages(record.View(), 0.0);
    LayerDisplayState state;
    ASSERT_EQ(images.RenderLayerImages(record.View(), state, {}), CLayerImages::Outcome::Rendered);
    images.LayerBitmaps288[0].setPixel(0, 0, 0xFF123456u); // a mark a new drawing would remove
    EXPECT_EQ(images.RenderLayerImages(record.View(), state, {}), CLayerImages::Outcome::Skipped);
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 0, 0), 0x123456u);
    // A settings change alone does not redraw; a display change or force does.
    LayerRenderSettings grey;
    grey.RelativeScale = true;
    EXPECT_EQ(images.RenderLayerImages(record.View(), state, grey), CLayerImages::Outcome::Skipped);
    EXPECT_EQ(images.RenderLayerImages(record.View(), state, {}, true), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 0, 0), Palette16[8]);
    state.HighlightUpper = 0.25;
    EXPECT_EQ(images.RenderLayerImages(record.View(), state, {}), CLayerImages::Outcome::Rendered);

    // No data: nothing drawn, but the state is recorded.
    Record empty;
    empty.data.Header.DataPresent = 0;
    CLayerImages blank(false, Fake());
    EXPECT_EQ(blank.RenderLayerImages(empty.View(), state, {}), CLayerImages::Outcome::NoData);
    EXPECT_TRUE(blank.LayerBitmaps288[0].isNull());
    ASSERT_TRUE(blank.RenderedState.has_value());
    EXPECT_EQ(*blank.RenderedState, state);
    EXPECT_EQ(blank.RenderLayerImages(empty.View(), state, {}), CLayerImages::Outcome::Skipped);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(LayerRender, ZeroWidthWindowsAndDamagedValuesTakeDefinedColours)
{
    // Layer 0: NaN everywhere; layer 1: 0.5; layer 2: 0.75; layers 3..6: a NaN in a 0.5 layer.
    Record record;
    record.SetLayers([](int l, int r, int c) {
        if (l == 0 || (l >= 3 && r == 10 && c == 10))
            return kNaN;
        return l == 2 ? 0.75f : 0.5f;
    });
    for (bool colour : {true, false}) {
        for (bool inverting : {false, true}) {
            LayerDisplayState state;
            state.ColorScale = colour;
            state.InvertingScale = inverting;
            state.ContrastLeft = state.ContrastRight = 0.5;
            state.HighlightArea = true;
            state.BenignChanges = state.SuspiciousChanges = true;
            const CLayerImages images = Rendered(record, state);
            const uint32_t low = colour ? (inverting ? Palette16[15] : Palette16[0]) : (inverting ? kLayerGreyTop : kLayerBlack);
            const uint32_t high = colour ? (inverting ? Palette16[0] : Palette16[15]) : (inverting ? kLayerBlack : kLayerGreyTop);
            EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 144, 144), low);  // NaN: low end
            EXPECT_EQ(Rgb(images.LayerBitmaps288[1], 144, 144), low);  // at the bound: low end
            EXPECT_EQ(Rgb(images.LayerBitmaps288[2], 144, 144), high); // above: high end
            EXPECT_TRUE(std::isnan(images.LayerKey[0]));
            EXPECT_TRUE(std::isnan(images.LayerKey[4]));
        }
    }

    // Zero-width normalisation ranges: constant layers under the relative scale (min = max), and a
    // scale whose minimum equals its maximum.
    Record flat;
    flat.SetLayers([](int l, int, int) { return l == 1 ? 0.75f : 0.5f; });
    LayerDisplayState state;
    LayerRenderSettings relative;
    relative.RelativeScale = true;
    CLayerImages images(false, Fake());
    images.BuildLayerImages(flat.View(), 0.0);
    EXPECT_EQ(images.ResampledMin, 0.5f);
    EXPECT_EQ(images.ResampledMax, 0.75f);
    LayerRenderSettings scale;
    scale.ScaleMin = scale.ScaleMax = 0.5;
    ASSERT_EQ(images.RenderLayerImages(flat.View(), state, scale), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 144, 144), Palette16[0]);  // at the minimum: 0
    EXPECT_EQ(Rgb(images.LayerBitmaps288[1], 144, 144), Palette16[15]); // above: 1
    CLayerImages one(false, Fake());
    one.BuildLayerImages(flat.View(), 0.0);
    one.ResampledMax = one.ResampledMin;
    ASSERT_EQ(one.RenderLayerImages(flat.View(), state, relative), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(Rgb(one.LayerBitmaps288[0], 144, 144), Palette16[0]);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(LayerRender, NormalisationRoundsEveryStepToFloat)
{
    // The offset from the scale's low end and the scale's width each become float32 before the division;
    // the marked cases come out a float32 step away from a division in double.
    const struct {
        double Lo, Hi;
        float Value, Expected;
    } cases[] = {
        {0.1, 0.7, 0.4f, 0.5f},
        {0.1, 0.7, 0.37f, 0.449999988f}, // in double: 0.450000018
        {0.1, 0.7, 0.5f, 0.666666627f},  // in double: 0.666666687
        // The relative range: ResampledMin / ResampledMax are float32 already.
        {0.2f, 0.9f, 0.4f, 0.285714298f},
        {0.2f, 0.9f, 0.23f, 0.042857144f}, // in double: 0.0428571478
    };
    LayerColourRule rule;
    rule.Identity = false;
    for (const auto &c : cases) {
        rule.ScaleLo = c.Lo;
        rule.ScaleHi = c.Hi;
        EXPECT_EQ(NormalizeLayerValue(c.Value, rule), c.Expected) << c.Value << " in " << c.Lo << " .. " << c.Hi;
    }
    // Extreme scales never convert out of range.
    rule.ScaleLo = -1e300;
    rule.ScaleHi = 1e300;
    EXPECT_EQ(LayerPixelColour(0.4f, true, rule), Palette16[0]);
}

TEST_F(LayerRender, BuildReportsProgressAndLibraryFailures)
{
    Record record;
    record.SetLayers([](int l, int r, int c) { return 0.1f * float(l) + (r == 7 && c == 9 ? 0.05f : 0.0f); });
    CLayerImages images(false, Fake());
    std::vector<int> positions;
    gFailAtCall = 3;
    try {
        images.BuildLayerImages(record.View(), 0.2, false, [&](int p) { positions.push_back(p); });
        FAIL() << "no failure";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.Text, QStringLiteral("VEXO: grid too small"));
    }
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(images.LayerReady[2]);
    EXPECT_FALSE(images.LayerReady[3]);

    // The next call builds only what is missing; the range covers the layers of that call.
    gFailAtCall = -1;
    positions.clear();
    images.BuildLayerImages(record.View(), 0.2, false, [&](int p) { positions.push_back(p); });
    EXPECT_EQ(positions, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(images.ResampledMin, float(double(0.1f * 3.0f) + 0.2));
    EXPECT_EQ(images.ResampledMax, float(double(0.1f * 6.0f + 0.05f) + 0.2));
    EXPECT_EQ(images.ResampledLayer(6)[0], float(double(0.1f * 6.0f) + 0.2));

    // With rebuildAll every layer is built again (the capture program's reconstruction does this).
    positions.clear();
    images.BuildLayerImages(record.View(), 0.0, true, [&](int p) { positions.push_back(p); });
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(images.ResampledMin, 0.0f);
    EXPECT_EQ(images.ResampledLayer(6)[0], 0.1f * 6.0f);

    // A derived view takes the resampled layers as they are and renders the same pictures.
    CLayerImages derived(false, LayerResampler{});
    derived.CopyResampledFrom(images);
    derived.BuildLayerImages(record.View(), 0.5); // nothing left to build, no library needed
    EXPECT_EQ(derived.ResampledLayers, images.ResampledLayers);
    ASSERT_EQ(derived.RenderLayerImages(record.View(), {}, {}), CLayerImages::Outcome::Rendered);
    ASSERT_EQ(images.RenderLayerImages(record.View(), {}, {}), CLayerImages::Outcome::Rendered);
    EXPECT_EQ(derived.LayerBitmaps288[4], images.LayerBitmaps288[4]);

    // A library that is missing fails the same way.
    CLayerImages orphan(false, LayerResampler{});
    EXPECT_THROW(orphan.BuildLayerImages(record.View(), 0.0), EOSError);
}

TEST_F(LayerRender, FailureEndsWithErrorTextAndFramesStillPaint)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    record.SetPreviewFloats(0.5f, 0.5f);
    LayerRenderSettings settings;
    settings.ShowIntegralImage = true;
    CLayerImages images(true, Fake());
    images.BuildLayerImages(record.View(), 0.0);
    gFailAtCall = gResampleCalls; // the integral picture's resampling fails
    EXPECT_EQ(images.RenderLayerImages(record.View(), {}, settings), CLayerImages::Outcome::Failed);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Error imaging."));

    SelectionFrameState frame;
    frame.HistogramMode = true;
    frame.X1 = 200, frame.Y1 = 150, frame.X2 = 100, frame.Y2 = 50; // corners in any order
    FramedPictures out;
    EXPECT_TRUE(images.PaintSelectionFrames(frame, out));
    // Nothing was drawn before the failure: the frames land on empty pictures without harm.
    EXPECT_TRUE(out.Layers[0].isNull());
}

TEST_F(LayerRender, SelectionFramesOnTheShownSize)
{
    Record record;
    record.SetLayers([](int, int, int) { return 0.5f; });
    const CLayerImages images = Rendered(record, {});
    SelectionFrameState frame;
    FramedPictures out;
    EXPECT_FALSE(images.PaintSelectionFrames(frame, out));
    EXPECT_TRUE(out.Layers[0].isNull());

    frame.HistogramMode = true;
    frame.X1 = 100, frame.Y1 = 80, frame.X2 = 20, frame.Y2 = 10;
    ASSERT_TRUE(images.PaintSelectionFrames(frame, out));
    for (int l = 0; l < kLayerCount; ++l) {
        const QImage &p = out.Layers[size_t(l)];
        ASSERT_EQ(p.width(), 288);
        EXPECT_EQ(Rgb(p, 20, 10), kLayerRed);
        EXPECT_EQ(Rgb(p, 99, 79), kLayerRed);
        EXPECT_EQ(Rgb(p, 60, 79), kLayerRed);
        EXPECT_EQ(Rgb(p, 100, 80), Palette16[8]);
        EXPECT_EQ(Rgb(p, 60, 40), Palette16[8]);
    }
    // The panel's own pictures stay unframed.
    EXPECT_EQ(Rgb(images.LayerBitmaps288[0], 20, 10), Palette16[8]);

    frame.ImageSize = 144;
    frame.ColorScale = false;
    frame.X1 = 0, frame.Y1 = 0, frame.X2 = 144, frame.Y2 = 144; // the whole picture
    ASSERT_TRUE(images.PaintSelectionFrames(frame, out));
    EXPECT_EQ(out.Layers[3].width(), 144);
    EXPECT_EQ(Rgb(out.Layers[3], 143, 143), kLayerWhite);
    EXPECT_EQ(Rgb(out.Layers[3], 0, 70), kLayerWhite);
    EXPECT_EQ(Rgb(out.Layers[3], 70, 70), Palette16[8]);
}

TEST(LayerPixels, HalvingAveragesEachChannel)
{
    const uint32_t src[4] = {0xFF000000u | 0x102030, 0xFF000000u | 0x304050, 0xFF000000u | 0xFFFFFF,
                             0xFF000000u | 0x000001};
    uint32_t dst = 0;
    ReducePictureByHalf(src, 2, 2, 2, &dst, 1);
    // (0x10+0x30+0xFF+0)/4 = 0x50 (rounded), (0x20+0x40+0xFF+0)/4 = 0x58, (0x30+0x50+0xFF+1)/4 = 0x60
    EXPECT_EQ(dst, 0xFF505860u);
}

TEST(LayerPixels, ColourRuleTable)
{
    LayerColourRule rule;
    rule.Palette = Palette64.data();
    rule.Colours = 64;
    rule.Step = 4;
    rule.ContrastLeft = 0.2;
    rule.ContrastRight = 0.6;
    struct Case { float value; uint32_t colour; };
    const Case cases[] = {
        {0.1f, Palette64[0]},  {0.2f, Palette64[0]},   {0.4f, Palette64[32]}, // exactly half the window
        {0.6f, Palette64[63]}, {0.61f, Palette64[63]}, {kNaN, Palette64[0]},
        {std::numeric_limits<float>::infinity(), Palette64[63]},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LayerPixelColour(c.value, false, rule), c.colour) << c.value;

    // The histogram window's suspicious grade starts at the upper bound and stops at 1.3.
    rule.HighlightArea = true;
    rule.SuspiciousChanges = true;
    rule.BenignLower = 0.82f;
    rule.BenignUpper = 0.92f;
    EXPECT_NE(LayerPixelColour(0.92f, true, rule), kLayerBlack);
    EXPECT_EQ(LayerPixelColour(1.5f, true, rule), kLayerBlack);
    EXPECT_NE(LayerPixelColour(1.5f, false, rule), kLayerBlack); // outside the disc: never highlighted
    rule.SuspiciousFromUpper = true;
    rule.SuspiciousCap = kNoThreshold;
    EXPECT_EQ(LayerPixelColour(0.92f, true, rule), kLayerBlack);
    EXPECT_NE(LayerPixelColour(1.5f, true, rule), kLayerBlack);
}

namespace {
// Restores the wide vector loops at the end of a test.
struct VectorLoops {
    explicit VectorLoops(bool allow) { AllowWideVectorLoops(allow); }
    ~VectorLoops() { AllowWideVectorLoops(true); }
};

// A layer full of values that land on and around the steps of the rule: uniform values, values a few
// float steps from every colour boundary and from the highlight bounds, and damaged ones.
std::vector<float> ValuesAroundSteps(const LayerColourRule &rule, uint32_t seed)
{
    std::vector<double> edges = {rule.BenignLower, rule.BenignUpper, rule.HighlightLower, rule.HighlightUpper,
                                 rule.ScaleLo, rule.ScaleHi, rule.SuspiciousCap};
    const double lo = rule.Identity ? 0.0 : rule.ScaleLo, hi = rule.Identity ? 1.0 : rule.ScaleHi;
    for (int i = 0; i <= 256; ++i) {
        const double kp = rule.ContrastLeft + (rule.ContrastRight - rule.ContrastLeft) * i / 256.0;
        edges.push_back(lo + kp * (hi - lo));
    }
    std::vector<float> values(kLayerPicturePixels);
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (float &v : values) {
        const uint32_t kind = next() % 10;
        if (kind < 5) {
            v = float(next() % 1000000) / 1000000.0f * 1.6f - 0.2f;
        } else if (kind < 9) {
            v = float(edges[next() % edges.size()]);
            for (int s = int(next() % 7) - 3; s != 0; s += s > 0 ? -1 : 1)
                v = std::nextafter(v, s > 0 ? 10.0f : -10.0f);
        } else {
            const float special[] = {kNaN, std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f};
            v = special[next() % 7];
        }
    }
    return values;
}
} // namespace

TEST(LayerPixels, FastLoopsGiveExactlyTheColoursOfTheRule)
{
    std::vector<LayerColourRule> rules;
    for (int variant = 0; variant < 24; ++variant) {
        LayerColourRule rule;
        const int count = variant % 3;
        rule.Palette = PaletteForColorCount(count);
        rule.Colours = 16 << count;
        rule.Step = 16 >> count;
        rule.ColorScale = variant % 2 == 0;
        rule.Inverting = variant % 4 >= 2;
        rule.ContrastLeft = 0.05 + 0.01 * variant;
        rule.ContrastRight = variant == 5 ? rule.ContrastLeft : 0.93 - 0.01 * variant;
        if (variant % 5 == 1) {
            rule.Identity = false;
            rule.ScaleLo = 0.2f; // a relative scale: the range of the resampled layers
            rule.ScaleHi = 1.1f;
        } else if (variant % 5 == 2) {
            rule.Identity = false;
            rule.ScaleLo = -0.1;
            rule.ScaleHi = variant == 7 ? -0.1 : 1.3;
        }
        rule.HighlightArea = variant % 3 != 2;
        rule.BenignChanges = variant % 4 == 0 || variant % 4 == 3;
        rule.SuspiciousChanges = variant % 4 >= 2;
        const ThresholdBounds bounds = LayerThresholds(0.3f + 0.02f * float(variant));
        rule.BenignLower = bounds.Lower;
        rule.BenignUpper = bounds.Upper;
        rule.HighlightLower = 0.33;
        rule.HighlightUpper = 0.47;
        if (variant % 6 == 5) {
            rule.SuspiciousFromUpper = true;
            rule.SuspiciousCap = kNoThreshold;
        }
        rules.push_back(rule);
    }
    std::vector<uint32_t> pixels(kLayerPicturePixels);
    for (bool wide : {true, false}) {
        VectorLoops loops(wide);
        for (size_t r = 0; r < rules.size(); ++r) {
            const LayerColourRule &rule = rules[r];
            const std::vector<float> values = ValuesAroundSteps(rule, uint32_t(r + 1));
            // With a table of its own (over the range of the values) and with tables of other ranges,
            // as a panel shares one over its layers.
            const LayerColourTable narrow(rule, 0.25f, 0.75f), usual(rule, -0.2f, 1.4f);
            for (const LayerColourTable *table : {static_cast<const LayerColourTable *>(nullptr), &narrow, &usual}) {
                RenderLayerPixels(values.data(), rule, pixels.data(), kLayerPictureSide, table);
                int wrong = 0;
                for (int y = 0; y < kLayerPictureSide; ++y)
                    for (int x = 0; x < kLayerPictureSide; ++x) {
                        const float v = values[size_t((kLayerPictureSide - 1 - y) * kLayerPictureSide + x)];
                        const uint32_t expected =
                            LayerPixelColour(v, IsElectrodeCell(y / 16, x / 16), rule) | 0xFF000000u;
                        if (pixels[size_t(y * kLayerPictureSide + x)] != expected && ++wrong <= 3)
                            ADD_FAILURE() << "rule " << r << " wide " << wide << " value " << v << " at " << x << ","
                                          << y << std::hex << " got " << pixels[size_t(y * kLayerPictureSide + x)]
                                          << " expected " << expected;
                    }
                EXPECT_EQ(wrong, 0) << "rule " << r;
            }
        }
    }
}

TEST(LayerPixels, HalvingLoopsAgree)
{
    std::vector<uint32_t> src(288 * 288);
    uint32_t state = 7;
    for (uint32_t &p : src) {
        state = state * 1664525u + 1013904223u;
        p = state;
    }
    std::vector<uint32_t> wide(144 * 144), plain(144 * 144), reference(144 * 144);
    {
        VectorLoops loops(true);
        ReducePictureByHalf(src.data(), 288, 288, 288, wide.data(), 144);
    }
    {
        VectorLoops loops(false);
        ReducePictureByHalf(src.data(), 288, 288, 288, plain.data(), 144);
    }
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 144; ++x) {
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 2;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += (src[size_t((2 * y + dy) * 288 + 2 * x + dx)] >> shift) & 0xFF;
                out |= (sum / 4) << shift;
            }
            reference[size_t(y * 144 + x)] = out;
        }
    EXPECT_EQ(wide, reference);
    EXPECT_EQ(plain, reference);
}
