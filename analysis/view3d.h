#pragma once
// What the 3D views of the layers compute without a window: the camera with its drags, steps and
// animation (opening zoom and spin), the height grids of one or seven layers, the lit quads of a grid as
// vertex, normal and colour arrays, and the colouring of a layer into its 288 x 288 picture.
//
// Scene coordinates: grid point of row i and column k (0..287) at x = -143.5 + k, z = -143.5 + i, y the
// height. With AngleX 90 and AngleY 0 the grid is seen from above with row 0 at the top, as the layer
// picture shows it. The clock labels stand 160 units from the centre ("12" at -z, "3" at +x, ...).
#include <Qt>

#include <QImage>
#include <array>
#include <cstdint>
#include <vector>

#include "measurement/layerrender.h"

struct CPoint3D {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline constexpr int kGridSide = 288;
inline constexpr int kGridPoints = kGridSide * kGridSide; // 82,944
inline constexpr int kLayerSpacing3D = 20;                // height between two stacked layers
inline constexpr float kLayerAlpha3D = 0.65f;             // translucency of the stacked layers
inline constexpr int kSpinIntervalMs = 50;
inline constexpr int kIntroTicks = 10;
inline constexpr float kIntroStepOneLayer = 15.0f;
inline constexpr float kIntroStepSevenLayers = 45.0f;

// The camera of one view and its animation. The view runs a 50 ms timer while TimerEnabled is set and
// calls TimerTick from it; it repaints after every operation.
class CCamera3D {
public:
    // introStep: how far each opening-zoom tick moves the scene away (15 one layer, 45 seven layers).
    explicit CCamera3D(float introStep) : IntroStep(introStep) {}

    // Angles back within -360..360 (inclusive).
    void NormalizeAngles();
    // A step of the turn and zoom buttons and keys.
    void RotateStep(float dAngleX, float dAngleY, float dZoom);
    // Mouse press: stops the timer and the drag speeds; the drag begins.
    void MouseDown(int x, int y);
    // While dragging: the speeds are the last movement x 0.1; the middle button pans, the right button
    // zooms, the left button turns (left and right swapped while the model is upside down). Returns
    // true when the view should be repainted (a drag is on).
    bool MouseMove(Qt::MouseButtons buttons, int x, int y);
    // Release: a drag faster than 0.5 degrees per tick leaves the timer on (spin by the last speeds).
    void MouseUp();
    // One tick: the opening zoom moves the scene away for 10 ticks (fewer when a drag speed is set),
    // then ends and stops the timer; afterwards every tick turns by the drag speeds.
    void TimerTick();

    float AngleX = 90.0f, AngleY = 0.0f;
    float FieldOfView = 35.0f;
    float PanX = 0.0f, PanY = 0.0f, Zoom = 0.0f;
    float SpeedX = 0.0f, SpeedY = 0.0f;
    bool Dragging = false;
    int LastMouseX = 0, LastMouseY = 0;
    bool IntroRunning = true;
    int IntroTicksDone = 0; // per view: two views' opening zooms do not share it
    float IntroStep;
    bool TimerEnabled = false;
};

// The aspect of the projection: the larger side over the smaller, at least 1.
float ProjectionAspect(int width, int height);

// The scene's size along each axis (places the light) and the start zoom.
struct CSceneExtent {
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

// One layer: the 288 x 288 values (value row 0 is the bottom row of the picture) into a grid whose
// heights span 143.5 units centred on 0, scaled from min(0, smallest) to max(0, largest). Returns the
// extent (288, 143.5, 288).
CSceneExtent BuildOneLayerGrid(const float *values, std::vector<CPoint3D> &points);
// Seven layers with one common range: each grid's heights span 60 units (-30..30), layers keep their
// relative levels. Returns the extent (288, 60, 288).
CSceneExtent BuildSevenLayerGrids(const std::array<const float *, kLayerCount> &values,
                                  std::array<std::vector<CPoint3D>, kLayerCount> &points);
// The height offset of stacked layer list j (0 = layer No. 7 .. 6 = layer No. 1): j x 20 - 60.
inline float StackedLayerLift(int j) { return float(j * kLayerSpacing3D - 60); }

// The quads of a grid as arrays for GL_QUADS: four vertices a quad (P(i,k), P(i+1,k), P(i+1,k+1),
// P(i,k+1)), the quad's normal at each, the colour of picture pixel (row i, column k) with alpha.
struct CQuadMesh {
    std::vector<float> Vertices; // x, y, z
    std::vector<float> Normals;  // x, y, z
    std::vector<float> Colours;  // r, g, b, a
    int QuadCount() const { return int(Vertices.size() / 12); }
    void Clear()
    {
        Vertices.clear();
        Normals.clear();
        Colours.clear();
    }
};
// Emits the quads of every cell (i, k), 0..286, whose 16 x 16 electrode cell has a non-zero flag
// (18 x 18 bytes), or of every cell when outsideContacts is set (or there are no flags). Every vertex's
// height is raised by lift. colours: a 288 x 288 picture (pixels 0x??RRGGBB).
void EmitQuads(const std::vector<CPoint3D> &points, const QImage &colours, const uint8_t *electrodeFlags,
               bool outsideContacts, float lift, float alpha, CQuadMesh &out);

// The view's copy of a window's display state: the values and the palette in use.
struct CViewDisplay {
    LayerDisplayState State;
    const uint32_t *Palette = nullptr;
    bool operator==(const CViewDisplay &) const = default;
};

// The settings' scale values as the layer pictures use them.
LayerRenderSettings ViewRenderSettings();

// One layer coloured into a 288 x 288 picture (QImage::Format_RGB32) exactly as a panel colours its
// layer picture under the same display state, without the electrode dots. values: the resampled 288 x
// 288 layer; measurementMin / Max: the measurement's range (the relative scale); layerKey: the layer's
// key (threshold bounds).
QImage RenderLayerBitmap(const float *values, const CViewDisplay &display, const LayerRenderSettings &settings,
                         float measurementMin, float measurementMax, float layerKey);
