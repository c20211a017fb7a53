/*
 * Prepares what a 3D view draws and moves its camera, without any OpenGL call. Layer values become
 * grid points, whose heights are scaled once the range is known; EmitQuads then joins a grid with
 * the layer's picture, matched by row and column, into arrays. The camera's drag runs from
 * MouseDown to MouseUp and leaves its last speeds behind, which TimerTick goes on applying.
 */
#include "analysis/view3d.h"

#include <algorithm>
#include <cmath>

#include "settings/Ucommon.h"

void CCamera3D::NormalizeAngles()
{
    // Both ends stay as they are: 360 is not turned into 0. 725 comes down in two steps, to 365
    // and then 5.
    while (AngleX < -360.0f)
        AngleX += 360.0f;
    while (AngleX > 360.0f)
        AngleX -= 360.0f;
    while (AngleY < -360.0f)
        AngleY += 360.0f;
    while (AngleY > 360.0f)
        AngleY -= 360.0f;
}

void CCamera3D::RotateStep(float dAngleX, float dAngleY, float dZoom)
{
    Zoom += dZoom;
    AngleY += dAngleY;
    AngleX += dAngleX;
    NormalizeAngles();
}

void CCamera3D::MouseDown(int x, int y)
{
    // With the speeds cleared a plain click stops a spin: without a move in between, MouseUp finds
    // 0 and leaves the timer off.
    TimerEnabled = false;
    SpeedX = SpeedY = 0.0f;
    Dragging = true;
    LastMouseX = x;
    LastMouseY = y;
}

bool CCamera3D::MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (!Dragging)
        return false;
    SpeedY = float(y - LastMouseY) * 0.1f;
    SpeedX = float(x - LastMouseX) * 0.1f;
    if (buttons & Qt::MiddleButton) {
        PanX += SpeedX;
        PanY -= SpeedY;
    } else if (buttons & Qt::RightButton) {
        Zoom += SpeedX + SpeedY;
    } else if (buttons & Qt::LeftButton) {
        // The test below needs an angle within one turn: 480 has to become 120 to be seen as
        // upside down. The swapped sign stays in SpeedX, so a spin after the release goes on the
        // same way.
        NormalizeAngles();
        const float a = std::fabs(AngleX);
        if (a > 90.0f && a < 270.0f) // upside down: left and right turn the other way
            SpeedX = -SpeedX;
        AngleX += SpeedY;
        AngleY += SpeedX;
    }
    LastMouseX = x;
    LastMouseY = y;
    return true;
}

void CCamera3D::MouseUp()
{
    if (!Dragging)
        return;
    // The last movement decides, at 0.1 per pixel: 6 pixels give 0.6 and the view spins on, 5 give
    // 0.5 and it stops.
    TimerEnabled = std::fabs(SpeedX) > 0.5f || std::fabs(SpeedY) > 0.5f;
    Dragging = false;
}

void CCamera3D::TimerTick()
{
    if (IntroRunning) {
        Zoom -= IntroStep;
        ++IntroTicksDone;
        // Ten ticks lower Zoom by 150 for one layer, by 450 for seven. A drag speed ends the
        // opening after this step, and the timer stops with it, so no spin follows that drag.
        if (IntroTicksDone >= kIntroTicks || SpeedX != 0.0f || SpeedY != 0.0f) {
            IntroRunning = false;
            IntroTicksDone = 0;
            TimerEnabled = false;
        }
        return;
    }
    NormalizeAngles();
    AngleX += SpeedY;
    AngleY += SpeedX;
}

float ProjectionAspect(int width, int height)
{
    const int lo = std::min(width, height), hi = std::max(width, height);
    // A view without width or height would divide by zero. 800 x 400 and 400 x 800 both give 2.
    if (lo <= 0)
        return 1.0f;
    return std::max(1.0f, float(hi) / float(lo));
}

namespace {
// The grid of one layer with its raw heights; min and max run on from their values (both start at 0
// for a grid of its own, and go on over the seven layers of a stack).
void FillGrid(const float *values, std::vector<CPoint3D> &points, float &min, float &max)
{
    points.assign(size_t(kGridPoints), CPoint3D{});
    for (int i = 0; i < kGridSide; ++i)
        for (int k = 0; k < kGridSide; ++k) {
            // Value rows run from the bottom up, grid rows from the top down: grid row 0 reads
            // value row 287.
            const float v = values[(kGridSide - 1 - i) * kGridSide + k];
            points[size_t(i * kGridSide + k)] = CPoint3D{-143.5f + float(k), v, -143.5f + float(i)};
            if (v > max)
                max = v;
            else if (v < min)
                min = v;
        }
}

void ScaleHeights(std::vector<CPoint3D> &points, float min, float max, float span, float offset)
{
    // The range includes 0, so it is empty only when every value is 0; scale 1 then avoids
    // dividing by zero and the grid lies flat at -offset. One layer with values 1 to 4 has the
    // range 0 to 4 and scale 35.875: 4 lands at 71.75, 1 at -35.875.
    const float scale = max > min ? span / (max - min) : 1.0f;
    for (CPoint3D &p : points)
        p.y = (p.y - min) * scale - offset;
}
} // namespace

CSceneExtent BuildOneLayerGrid(const float *values, std::vector<CPoint3D> &points)
{
    float min = 0.0f, max = 0.0f;
    FillGrid(values, points, min, max);
    ScaleHeights(points, min, max, 143.5f, 71.75f);
    return CSceneExtent{288.0f, 143.5f, 288.0f};
}

CSceneExtent BuildSevenLayerGrids(const std::array<const float *, kLayerCount> &values,
                                  std::array<std::vector<CPoint3D>, kLayerCount> &points)
{
    float min = 0.0f, max = 0.0f;
    // All seven layers are read before any is scaled; otherwise the first ones would use a range
    // still growing.
    for (int layer = 0; layer < kLayerCount; ++layer)
        FillGrid(values[size_t(layer)], points[size_t(layer)], min, max);
    for (std::vector<CPoint3D> &grid : points)
        ScaleHeights(grid, min, max, 60.0f, 30.0f);
    return CSceneExtent{288.0f, 60.0f, 288.0f};
}

void EmitQuads(const std::vector<CPoint3D> &points, const QImage &colours, const uint8_t *electrodeFlags,
               bool outsideContacts, float lift, float alpha, CQuadMesh &out)
{
    out.Clear();
    if (points.size() != size_t(kGridPoints))
        return;
    const QImage picture = colours.format() == QImage::Format_RGB32 || colours.format() == QImage::Format_ARGB32
                               ? colours
                               : colours.convertToFormat(QImage::Format_RGB32);
    // A picture that is too small supplies no rows, and the quads come out black.
    const bool usable = picture.width() >= kGridSide && picture.height() >= kGridSide;
    const bool all = outsideContacts || !electrodeFlags;
    const int cellSide = kGridSide - 1;
    size_t quads = 0;
    // Counted first, so the arrays get their exact size for the raw pointers below; the condition
    // must stay the same as in the emitting loop. Cell (17, 40) looks up flag 1 x 18 + 2 = 20.
    for (int i = 0; i < cellSide; ++i)
        for (int k = 0; k < cellSide; ++k)
            quads += all || electrodeFlags[(i / kLayerCellPixels) * 18 + k / kLayerCellPixels] != 0 ? 1 : 0;
    out.Vertices.resize(quads * 12);
    out.Normals.resize(quads * 12);
    out.Colours.resize(quads * 16);
    float *v = out.Vertices.data(), *n = out.Normals.data(), *c = out.Colours.data();
    for (int i = 0; i < cellSide; ++i) {
        const auto *row = usable ? reinterpret_cast<const uint32_t *>(picture.constScanLine(i)) : nullptr;
        const CPoint3D *top = points.data() + size_t(i) * kGridSide, *below = top + kGridSide;
        for (int k = 0; k < cellSide; ++k) {
            if (!all && electrodeFlags[(i / kLayerCellPixels) * 18 + k / kLayerCellPixels] == 0)
                continue;
            const CPoint3D &p0 = top[k], &p1 = below[k], &p2 = below[k + 1], &p3 = top[k + 1];
            // The cross product of P0 - P3 and P1 - P0, without the terms that vanish on the grid.
            const float a = (p0.y - p3.y) * (p1.z - p0.z);
            // Neighbouring points lie 1 apart in x and z, so b is 1: the normal points up and
            // length is at least 1, never 0. A flat quad gives (0, 1, 0).
            const float b = -(p1.z - p0.z) * (p0.x - p3.x);
            const float cz = (p0.x - p3.x) * (p1.y - p0.y);
            const float length = std::sqrt(a * a + b * b + cz * cz);
            const float nx = a / length, ny = b / length, nz = cz / length;
            const uint32_t pixel = row ? row[k] : 0u;
            const float r = float((pixel >> 16) & 0xFF) / 255.0f, g = float((pixel >> 8) & 0xFF) / 255.0f,
                        bl = float(pixel & 0xFF) / 255.0f;
            for (const CPoint3D *p : {&p0, &p1, &p2, &p3}) {
                *v++ = p->x;
                *v++ = p->y + lift;
                *v++ = p->z;
                *n++ = nx;
                *n++ = ny;
                *n++ = nz;
                *c++ = r;
                *c++ = g;
                *c++ = bl;
                *c++ = alpha;
            }
        }
    }
}

LayerRenderSettings ViewRenderSettings()
{
    LayerRenderSettings rs;
    if (const CProgramSettings *st = ProgramSettings) {
        rs.ConductivityCorrection = st->ConductivityCorrection;
        rs.RelativeScale = st->RelativeScale;
        rs.ScaleMin = st->ScaleMin;
        rs.ScaleMax = st->ScaleMax;
        rs.ShowIntegralImage = st->ShowIntegralImage;
    }
    return rs;
}

QImage RenderLayerBitmap(const float *values, const CViewDisplay &display, const LayerRenderSettings &settings,
                         float measurementMin, float measurementMax, float layerKey)
{
    QImage picture(kLayerPictureSide, kLayerPictureSide, QImage::Format_RGB32);
    const LayerColourRule rule =
        PanelColourRule(display.State, settings, display.Palette, measurementMin, measurementMax, layerKey);
    // The row step is passed in pixels, not bytes; the signed cast keeps the division from turning
    // unsigned.
    RenderLayerPixels(values, rule, reinterpret_cast<uint32_t *>(picture.bits()),
                      picture.bytesPerLine() / ptrdiff_t(sizeof(uint32_t)));
    return picture;
}
