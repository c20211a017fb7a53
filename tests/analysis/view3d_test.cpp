// The 3D views without GL: the camera's steps, drags and animation, the height grids, the quads and the
// layer colouring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/view3d.h"
#include "measurement/izmerdata.h"
#include "measurement/layerrender.h"

namespace {
std::vector<float> Layer(float value) { return std::vector<float>(size_t(kGridPoints), value); }

// A drag from (100, 100) by (dx, dy) with the given buttons, released.
void Drag(CCamera3D &cam, Qt::MouseButtons buttons, int dx, int dy)
{
    cam.MouseDown(100, 100);
    cam.MouseMove(buttons, 100 + dx, 100 + dy);
    cam.MouseUp();
}

// A camera whose opening zoom is over.
CCamera3D Settled()
{
    CCamera3D cam(kIntroStepSevenLayers);
    cam.IntroRunning = false;
    return cam;
}
} // namespace

TEST(Camera3D, StepsKeepAnglesWithinAFullTurn)
{
    struct Case {
        float startX, startY, dX, dY, dZoom, wantX, wantY, wantZoom;
    };
    const Case cases[] = {
        {358, 0, 5, 0, 0, 3, 0, 0},       // past 360 comes back
        {-358, 0, -5, 0, 0, -3, 0, 0},    // below -360 comes back
        {355, 0, 5, 0, 0, 360, 0, 0},     // exactly 360 stays
        {0, -357, 0, -5, 0, 0, -2, 0},    // the other angle too
        {90, 0, -5, 5, 5, 85, 5, 5},      // the turn and zoom buttons
        {90, 0, 0, 0, -5, 90, 0, -5},
    };
    for (const Case &c : cases) {
        CCamera3D cam(kIntroStepOneLayer);
        cam.AngleX = c.startX;
        cam.AngleY = c.startY;
        cam.RotateStep(c.dX, c.dY, c.dZoom);
        EXPECT_FLOAT_EQ(cam.AngleX, c.wantX) << c.startX << " + " << c.dX;
        EXPECT_FLOAT_EQ(cam.AngleY, c.wantY) << c.startY << " + " << c.dY;
        EXPECT_FLOAT_EQ(cam.Zoom, c.wantZoom);
    }
    CCamera3D far(kIntroStepOneLayer);
    far.AngleX = 1000;
    far.AngleY = -1000;
    far.NormalizeAngles();
    EXPECT_FLOAT_EQ(far.AngleX, 280);
    EXPECT_FLOAT_EQ(far.AngleY, -280);
}

TEST(Camera3D, DragsTurnPanAndZoom)
{
    struct Case {
        float angleX;
        float wantAngleY; // after a left drag 10 pixels to the right
    };
    // Upside down (90 < |AngleX| < 270) a drag to the right turns the other way.
    for (const Case c : {Case{180, -1}, Case{90, 1}, Case{0, 1}, Case{-180, -1}, Case{270, 1}, Case{269, -1}}) {
        CCamera3D cam = Settled();
        cam.AngleX = c.angleX;
        Drag(cam, Qt::LeftButton, 10, 0);
        EXPECT_FLOAT_EQ(cam.AngleY, c.wantAngleY) << "AngleX " << c.angleX;
    }
    CCamera3D up = Settled();
    Drag(up, Qt::LeftButton, 0, 20);
    EXPECT_FLOAT_EQ(up.AngleX, 92);

    CCamera3D pan = Settled();
    Drag(pan, Qt::MiddleButton | Qt::LeftButton, 10, 20); // the middle button wins
    EXPECT_FLOAT_EQ(pan.PanX, 1);
    EXPECT_FLOAT_EQ(pan.PanY, -2);
    EXPECT_FLOAT_EQ(pan.AngleX, 90);

    CCamera3D zoom = Settled();
    Drag(zoom, Qt::RightButton | Qt::LeftButton, 10, 20);
    EXPECT_FLOAT_EQ(zoom.Zoom, 3);
    EXPECT_FLOAT_EQ(zoom.AngleY, 0);

    CCamera3D none = Settled();
    EXPECT_FALSE(none.MouseMove(Qt::LeftButton, 5, 5)); // no press, no drag
    EXPECT_FLOAT_EQ(none.AngleY, 0);
}

TEST(Camera3D, ReleaseSpeedDecidesTheSpin)
{
    for (const int pixels : {5, 6}) { // 0.5 and 0.6 degrees a tick
        CCamera3D cam = Settled();
        Drag(cam, Qt::LeftButton, pixels, 0);
        const float angle = cam.AngleY;
        EXPECT_EQ(cam.TimerEnabled, pixels == 6);
        if (!cam.TimerEnabled)
            continue;
        cam.TimerTick();
        cam.TimerTick();
        EXPECT_NEAR(cam.AngleY - angle, 1.2f, 1e-5);
        EXPECT_TRUE(cam.TimerEnabled);
        cam.MouseDown(0, 0); // a press stops it
        EXPECT_FALSE(cam.TimerEnabled);
    }
    // A quick pan released keeps spinning by the same speeds.
    CCamera3D pan = Settled();
    Drag(pan, Qt::MiddleButton, 0, 8);
    EXPECT_TRUE(pan.TimerEnabled);
}

TEST(Camera3D, OpeningZoomPerViewPausedByAPressEndedByAQuickDrag)
{
    CCamera3D one(kIntroStepOneLayer), seven(kIntroStepSevenLayers);
    for (CCamera3D *cam : {&one, &seven}) {
        cam->Zoom = -432;
        cam->TimerEnabled = true;
    }
    // Both views run their opening zoom at the same time.
    for (int tick = 0; tick < 10; ++tick) {
        EXPECT_TRUE(one.IntroRunning && seven.IntroRunning) << tick;
        one.TimerTick();
        seven.TimerTick();
    }
    EXPECT_FLOAT_EQ(one.Zoom, -582);
    EXPECT_FLOAT_EQ(seven.Zoom, -882);
    EXPECT_FALSE(one.IntroRunning || seven.IntroRunning || one.TimerEnabled || seven.TimerEnabled);

    CCamera3D paused(kIntroStepSevenLayers);
    paused.Zoom = -432;
    paused.TimerEnabled = true;
    paused.TimerTick();
    paused.MouseDown(10, 10);
    EXPECT_FALSE(paused.TimerEnabled);
    paused.MouseUp(); // a slow release: the opening zoom stays paused
    EXPECT_FALSE(paused.TimerEnabled);
    EXPECT_TRUE(paused.IntroRunning);

    paused.MouseDown(10, 10);
    paused.MouseMove(Qt::LeftButton, 30, 10);
    paused.MouseUp(); // quick: the timer runs again
    ASSERT_TRUE(paused.TimerEnabled);
    const float angleY = paused.AngleY;
    paused.TimerTick(); // one more zoom step, then the opening zoom ends without a spin
    EXPECT_FLOAT_EQ(paused.Zoom, -432 - 2 * 45);
    EXPECT_FALSE(paused.IntroRunning);
    EXPECT_FALSE(paused.TimerEnabled);
    EXPECT_FLOAT_EQ(paused.AngleY, angleY);
}

TEST(Camera3D, ProjectionAspectIsLongSideOverShortSide)
{
    EXPECT_FLOAT_EQ(ProjectionAspect(600, 600), 1);
    EXPECT_FLOAT_EQ(ProjectionAspect(800, 400), 2);
    EXPECT_FLOAT_EQ(ProjectionAspect(400, 800), 2);
    EXPECT_FLOAT_EQ(ProjectionAspect(0, 400), 1);
}

TEST(HeightGrid, OneLayerHeightsFromZeroOrTheirOwnRange)
{
    std::vector<CPoint3D> points;
    const CSceneExtent e = BuildOneLayerGrid(Layer(0.4f).data(), points);
    EXPECT_FLOAT_EQ(e.X, 288);
    EXPECT_FLOAT_EQ(e.Y, 143.5f);
    EXPECT_FLOAT_EQ(e.Z, 288);
    ASSERT_EQ(points.size(), size_t(kGridPoints));
    for (const CPoint3D &p : points)
        ASSERT_EQ(p.y, 71.75f); // constant c > 0: scaled from 0, flat on top
    BuildOneLayerGrid(Layer(0.0f).data(), points);
    for (const CPoint3D &p : points)
        ASSERT_EQ(p.y, -71.75f); // all zero: scale 1, flat at the bottom

    // Value row 0 is the picture's bottom row, grid row 287; a negative value lowers the range.
    std::vector<float> values = Layer(0.5f);
    values[0] = -0.5f;           // value row 0, column 0
    values[287 * 288 + 5] = 1.5f; // value row 287, column 5
    BuildOneLayerGrid(values.data(), points);
    const CPoint3D &low = points[287 * 288 + 0], &high = points[0 * 288 + 5];
    EXPECT_FLOAT_EQ(low.x, -143.5f);
    EXPECT_FLOAT_EQ(low.z, 143.5f);
    EXPECT_FLOAT_EQ(low.y, -71.75f);
    EXPECT_FLOAT_EQ(high.x, -138.5f);
    EXPECT_FLOAT_EQ(high.z, -143.5f);
    EXPECT_FLOAT_EQ(high.y, 71.75f);
    EXPECT_FLOAT_EQ(points[100].y, 0.0f); // 0.5 is the middle of the range -0.5 .. 1.5
}

TEST(HeightGrid, SevenLayersShareOneRange)
{
    std::vector<std::vector<float>> layers;
    std::array<const float *, kLayerCount> values{};
    for (int l = 0; l < kLayerCount; ++l) {
        layers.push_back(Layer(0.1f * float(l + 1)));
        values[size_t(l)] = layers.back().data();
    }
    std::array<std::vector<CPoint3D>, kLayerCount> grids;
    const CSceneExtent e = BuildSevenLayerGrids(values, grids);
    EXPECT_FLOAT_EQ(e.Y, 60);
    // Common range 0 .. 0.7 over the 60 units from -30 to 30: layer No. 7 (0.7) on top of its slot, the lower
    // layers lower in theirs, 60 / 7 = 8.57 apart (the float32 results of the 0.1 steps).
    const float want[kLayerCount] = {-21.4285698f, -12.8571415f, -4.2857132f, 4.28571701f,
                                     12.8571434f,  21.4285736f,  30.0f};
    for (int l = 0; l < kLayerCount; ++l)
        EXPECT_FLOAT_EQ(grids[size_t(l)][1000].y, want[l]) << l;
    EXPECT_FLOAT_EQ(grids[6][0].y, 30);
    EXPECT_FLOAT_EQ(StackedLayerLift(0), -60); // list 10: layer No. 7
    EXPECT_FLOAT_EQ(StackedLayerLift(6), 60);  // list 16: layer No. 1
}

TEST(Quads, ContactCellsOnlyUnlessOutsideIsShown)
{
    std::vector<CPoint3D> points;
    BuildOneLayerGrid(Layer(0.3f).data(), points);
    const QImage colours(288, 288, QImage::Format_RGB32);
    uint8_t flags[18 * 18] = {};
    CQuadMesh mesh;
    EmitQuads(points, colours, flags, false, 0, 1, mesh);
    EXPECT_EQ(mesh.QuadCount(), 0);
    flags[0] = 1;             // a whole cell: 16 x 16 quads
    flags[5 * 18 + 17] = 3;   // last column: 15 x 16 (the grid's last column has no quad)
    flags[17 * 18 + 17] = 1;  // corner: 15 x 15
    EmitQuads(points, colours, flags, false, 0, 1, mesh);
    EXPECT_EQ(mesh.QuadCount(), 256 + 240 + 225);
    EXPECT_EQ(mesh.Normals.size(), mesh.Vertices.size());
    EXPECT_EQ(mesh.Colours.size(), size_t(mesh.QuadCount()) * 16);
    EmitQuads(points, colours, flags, true, 0, 1, mesh);
    EXPECT_EQ(mesh.QuadCount(), 287 * 287);
    EmitQuads(points, colours, nullptr, false, 0, 1, mesh);
    EXPECT_EQ(mesh.QuadCount(), 287 * 287);
}

TEST(Quads, NormalColourOrderAndLiftOfACell)
{
    // Grid heights from values: value row 287 - i is grid row i.
    std::vector<float> values = Layer(0.0f);
    const auto set = [&](int i, int k, float v) { values[size_t((287 - i) * 288 + k)] = v; };
    set(10, 20, 0.2f);  // P0
    set(11, 20, 0.6f);  // P1
    set(11, 21, 0.4f);  // P2
    set(10, 21, 1.0f);  // P3 (also the maximum: scale 143.5)
    std::vector<CPoint3D> points;
    BuildOneLayerGrid(values.data(), points);
    QImage colours(288, 288, QImage::Format_RGB32);
    colours.fill(0);
    colours.setPixel(20, 10, qRgb(255, 51, 0)); // picture row 10, column 20
    CQuadMesh mesh;
    EmitQuads(points, colours, nullptr, true, 20, 0.65f, mesh);
    ASSERT_EQ(mesh.QuadCount(), 287 * 287);
    const size_t q = size_t(10 * 287 + 20);
    const float *v = &mesh.Vertices[q * 12];
    const float h = 143.5f, base = -71.75f + 20;
    const float want[12] = {-123.5f, 0.2f * h + base, -133.5f, -123.5f, 0.6f * h + base, -132.5f,
                            -122.5f, 0.4f * h + base, -132.5f, -122.5f, 1.0f * h + base, -133.5f};
    for (int c = 0; c < 12; ++c)
        EXPECT_NEAR(v[c], want[c], 1e-4) << c;
    // a = (y0 - y3)(z1 - z0), b = -(z1 - z0)(x0 - x3), c = (x0 - x3)(y1 - y0), normalised.
    const float a = (0.2f - 1.0f) * h, b = 1.0f, c = -(0.6f - 0.2f) * h;
    const float len = std::sqrt(a * a + b * b + c * c);
    for (int vert = 0; vert < 4; ++vert) {
        EXPECT_NEAR(mesh.Normals[q * 12 + size_t(vert) * 3 + 0], a / len, 1e-5);
        EXPECT_NEAR(mesh.Normals[q * 12 + size_t(vert) * 3 + 1], b / len, 1e-5);
        EXPECT_NEAR(mesh.Normals[q * 12 + size_t(vert) * 3 + 2], c / len, 1e-5);
        const float *rgba = &mesh.Colours[q * 16 + size_t(vert) * 4];
        EXPECT_FLOAT_EQ(rgba[0], 1.0f);
        EXPECT_FLOAT_EQ(rgba[1], 0.2f);
        EXPECT_FLOAT_EQ(rgba[2], 0.0f);
        EXPECT_FLOAT_EQ(rgba[3], 0.65f);
    }
}

namespace {
int NearestResample(float *dst, int dw, int dh, const float *src, int sw, int sh)
{
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            dst[y * dw + x] = src[(y * sh / dh) * sw + x * sw / dw];
    return 0;
}
const char *NoError() { return ""; }
} // namespace

TEST(LayerBitmap3D, EqualsThePanelsPictureWithoutDots)
{
    IZMER_DATA data;
    data.Clear();
    data.Header.DataPresent = 1;
    std::memset(data.ElectrodeFlags, 1, sizeof data.ElectrodeFlags);
    data.ElectrodeFlags[3][4] = 0; // one dot on the panel's pictures
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c)
                data.LayerImages[l][r][c] = float(l) * 0.05f + float(r) * 0.02f - float(c) * 0.01f + 0.1f;
    CLayerImages images(false, LayerResampler{&NearestResample, &NoError});
    images.BuildLayerImages(data, 0.0);

    struct Case {
        const char *name;
        LayerDisplayState state;
        LayerRenderSettings settings;
    };
    LayerDisplayState colour64;
    colour64.ColorCount = 2;
    LayerDisplayState grey = colour64;
    grey.ColorScale = false;
    grey.HighlightArea = true;
    grey.BenignChanges = true;
    LayerDisplayState inverted16;
    inverted16.InvertingScale = true;
    inverted16.ContrastLeft = 0.2;
    inverted16.ContrastRight = 0.7;
    inverted16.HighlightArea = true;
    inverted16.HighlightLower = 0.3;
    inverted16.HighlightUpper = 0.4;
    LayerRenderSettings relative;
    relative.RelativeScale = true;
    const Case cases[] = {{"64 colours", colour64, {}},
                          {"grey, benign", grey, {}},
                          {"inverted 16, contrast, highlight", inverted16, {}},
                          {"relative scale", colour64, relative}};
    for (const Case &c : cases) {
        images.RenderLayerImages(data, c.state, c.settings, true);
        for (int l = 0; l < kLayerCount; ++l) {
            const CViewDisplay display{c.state, images.Palette};
            QImage ours = RenderLayerBitmap(images.ResampledLayer(l), display, c.settings, images.ResampledMin,
                                            images.ResampledMax, images.LayerKey[size_t(l)]);
            ASSERT_EQ(ours.size(), QSize(288, 288));
            EXPECT_NE(ours, images.LayerBitmaps288[size_t(l)]) << "the panel's has its dot";
            DrawElectrodeDots(ours, &data.ElectrodeFlags[0][0]);
            EXPECT_EQ(ours, images.LayerBitmaps288[size_t(l)]) << c.name << ", layer " << l + 1;
        }
    }
}

TEST(LayerBitmap3D, KeysOutsideTheTableGiveBoundsOfOnePointThree)
{
    // Benign highlighting marks lower <= v <= upper: with bounds 1.3 only the value 1.3 itself.
    CViewDisplay display;
    display.State.HighlightArea = true;
    display.State.BenignChanges = true;
    display.Palette = Palette16.data();
    std::vector<float> values = Layer(0.5f);
    values[144 * 288 + 144] = 1.3f; // picture row 143, column 144: inside the disc
    for (const float key : {0.005f, 0.95f}) {
        const QImage picture = RenderLayerBitmap(values.data(), display, {}, 0, 1, key);
        EXPECT_EQ(picture.pixel(144, 287 - 144) & 0xFFFFFFu, kLayerWhite) << key;
        EXPECT_EQ(picture.pixel(150, 150) & 0xFFFFFFu, Palette16[8]) << key;
    }
    const QImage inTable = RenderLayerBitmap(values.data(), display, {}, 0, 1, 0.5f);
    EXPECT_NE(inTable.pixel(144, 143) & 0xFFFFFFu, kLayerWhite); // 1.3 is above a table row's bounds
}
