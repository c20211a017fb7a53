#pragma once
// The OpenGL 3D views of the layers: CImage3D (camera, lighting, clock labels, mouse, pictures) and its
// two views, CImage3D1Layer (one layer of a histogram window as a lit, opaque relief) and CImage3D7Layer
// (the seven layers of a panel as translucent reliefs stacked 20 units apart, in the 3D window).
//
// A view is a QOpenGLWidget laid over its host's drawing panel, filling it; the one-layer view draws offscreen
// instead, and a plain widget on the panel shows its pictures (CScenePicture), so that the histogram window
// never becomes a window Qt composes with OpenGL. It keeps a compatibility
// context with the fixed pipeline: the reliefs' quads are uploaded once into GL array buffers and only
// drawn by a paint (a software renderer compiles the 2.3 million vertices of seven reliefs into display
// lists a hundred times slower than it uploads them); the clock labels are glyph display lists (names
// from glGenLists). Buffers and lists are made again whenever Qt makes the context anew. Pictures,
// film frames and prints are rendered into a framebuffer object of exactly the panel's size: the screen
// is never read. The geometry and colours come from view3d.h. A context that cannot be made or made current
// is told once (Failed, or the message box), and the view draws nothing more.
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <vector>

#include "analysis/view3d.h"

class QOpenGLFramebufferObject;
class QPainter;
class CImage3D;

// The picture of an offscreen view (the one-layer relief) on its host's panel: a plain widget that draws the
// view's pictures and passes the mouse to it, so that the host's window never holds an OpenGL view (Qt composes
// a window that had one with OpenGL from then on, and cannot draw it when a context fails). It goes with the
// panel, and the view with it; the view takes it away when it goes first.
class CScenePicture : public QWidget {
    Q_OBJECT
public:
    explicit CScenePicture(CImage3D *view);
    ~CScenePicture() override;
    CImage3D *SceneView() const { return View.data(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class CImage3D;
    QPointer<CImage3D> View;
};
class TIzmerPanel;
class Tfm3DList;

// The quads of one relief in a GL array buffer: vertices, then normals, then colours.
struct CSurfaceBuffer {
    unsigned Buffer = 0;
    int VertexCount = 0;
    size_t NormalOffset = 0, ColourOffset = 0;
};

class CImage3D : public QOpenGLWidget {
    Q_OBJECT
    friend class CScenePicture;

public:
    // Whether an OpenGL context can be made on this display at all (none with QT_XCB_GL_INTEGRATION=none, or
    // where the X server offers no GL): without one no view is made, since Qt cannot compose an OpenGL view
    // into a window then. Asked until a context has been made once (a driver may refuse one now and then).
    static bool ContextPossible();
    // Whether the view's context shares its objects with the one Qt composes the view's window with: only then
    // do its pictures reach the screen. Qt's GLX plug-in makes a context that shares nothing when the driver
    // refuses the shared one (the window then shows its own controls, upside down, in the view's place).
    bool SharesWithWindow() const;
    // drawPanel: the host's panel the view covers (its parent); introStep: see CCamera3D. offscreen: the view is
    // no widget of the panel but draws offscreen, and its Picture shows its pictures on the panel.
    CImage3D(QWidget *drawPanel, float introStep, bool offscreen = false);
    ~CImage3D() override;

    // The turn and zoom buttons and keys.
    void RotateStep(float dAngleX, float dAngleY, float dZoom);
    // The panel's mouse (pixels of the panel); the view's own mouse events come here too.
    void MouseDown(int x, int y);
    void MouseMove(Qt::MouseButtons buttons, int x, int y);
    void MouseUp();
    // The spin timer's tick (the opening zoom or the spin).
    void TimerTick();

    // The picture of the scene as a BMP (".bmp") or JPEG (".jpg", ".jpeg", quality 90) file, by the
    // extension in any letter case; false without a message for another extension. A GL failure is shown
    // in the message box (a failed context only by Fail) and gives false; a file that cannot be written
    // raises text 157 with the system's reason, a picture named whose folder's flush failed EFileNotOnDisk
    // (settings/fileerror.h).
    bool SaveImage(const QString &fileName);
    static bool IsPictureName(const QString &fileName);

    // Builds the reliefs again from the host's current display state (the host repaints afterwards).
    void RebuildLists();

    // The scene rendered offscreen at the view's size: upright, 0xFFRRGGBB. forPaper: white background,
    // black labels. Throws EOSError with the GL error's text; a view without a usable context raises
    // "wglMakeCurrent::Error".
    QImage RenderScene(bool forPaper);

    // Raises an EOSError with gluErrorString's text when GL reports an error.
    static void CheckGLError();

    // Asks for the scene to be drawn again (the view, or its picture on the panel).
    void Redraw();
    // The scene as the view shows it, drawn offscreen (a null picture, the failure told soon, where it cannot be).
    QImage Frame();
    // The picture widget of an offscreen view on its panel (null for a view on the panel itself).
    QPointer<CScenePicture> Picture;

    CCamera3D Camera;
    CViewDisplay Display;
    float MeasurementMin = 0.0f, MeasurementMax = 0.0f;
    CSceneExtent Extent;
    QTimer *SpinTimer = nullptr;
    // The view's GL context could not be made or made current (told once: by Failed when it is connected,
    // else by the message box; the view stays black).
    bool ContextFailed = false;
    // The first picture is the empty scene, and the reliefs are built once it is on the screen (the host
    // shows a notice over the view until FirstPicture). Set before the view is shown.
    bool ListsAfterFirstFrame = false;

signals:
    // The context failed (text: the error's text); the host tells the user and closes the view.
    void Failed(const QString &text);
    // The first picture with the reliefs is on the screen.
    void FirstPicture();

public:

protected:
    // The host's display state into Display (and the view's own copies); the panel shown (may be null).
    virtual TIzmerPanel *ShownPanel() const = 0;
    // Builds the scene's reliefs from the host's display state (the context is current).
    virtual void BuildLists() = 0;
    // Draws the reliefs shown; returns the height of the clock labels.
    virtual float DrawLists() = 0;
    // Frees the reliefs' buffers (the context is current).
    virtual void DeleteLists() = 0;

    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The set-up steps.
    void SetupLighting();
    void CreateFontLists();
    void DrawText(const char *text);
    // The projection of the view's size and the camera's model-view transformation.
    void SetupProjection(int w, int h);
    void SetupModelView();
    // Draws the scene into the bound framebuffer (lists and labels).
    void DrawScene(bool forPaper);
    // The scene drawn into the offscreen framebuffer of the view's size and read back: bottom-up rows of
    // bytes B, G, R, 0xFF. Throws EOSError.
    void RenderOffscreen(bool forPaper, uint8_t *bottomUp);
    // Makes the context current; false (told once) when it cannot be.
    bool MakeCurrent();
    // The context failed: told once (Failed, or the message box when nothing hears it).
    void Fail(const QString &text);
    // The same, once the event queue is back (from a paint).
    void FailSoon(const QString &text);
    // The reliefs left for after the first frame are built and drawn.
    void BuildPendingLists();
    // A relief's quads in a GL buffer (uploaded once, drawn by every paint); translucent reliefs blend.
    void UploadMesh(CSurfaceBuffer &surface, const CQuadMesh &mesh);
    void DrawSurface(const CSurfaceBuffer &surface, bool translucent);
    void FreeSurface(CSurfaceBuffer &surface);
    void SyncTimer();
    void ReleaseGL();
    // Stops following the context and frees the GL objects in it. Each kind of view calls it from its
    // destructor, while its own lists still exist.
    void ReleaseContext();

    unsigned FontListBase = 0;
    bool Initialized = false;
    bool ListsPending = false;   // the reliefs wait for the first frame (ListsAfterFirstFrame)
    bool PictureAwaited = false; // FirstPicture is told at the next frame drawn with the reliefs
    bool FailPending = false;    // a failure is told once the event queue is back
    QPointer<QOpenGLContext> ContextSeen;
    std::unique_ptr<QOpenGLFramebufferObject> Offscreen;
    QPointer<QWidget> DrawPanel;
};

// What the one-layer view reads of the window that hosts it (the layer histogram window in its 3D mode).
class TOneLayer3DHost {
public:
    virtual ~TOneLayer3DHost() = default;
    // The panel the view covers (the window's rzpl3D).
    virtual QWidget *DrawPanel3D() = 0;
    // The panel whose layer is shown; null when it is gone.
    virtual TIzmerPanel *Panel3D() = 0;
    virtual int Layer3D() const = 0;
    // The window's display values and palette.
    virtual CViewDisplay Display3D() const = 0;
    virtual float ThresholdKey3D() const = 0;
    // The window's own picture of the layer, or null (the panel's picture is used).
    virtual const QImage *OwnImage3D() const = 0;
};

class CImage3D1Layer : public CImage3D {
    Q_OBJECT
public:
    // The view of the host's layer, shown on its drawing panel by its Picture. Create it through OpenOneLayerView.
    explicit CImage3D1Layer(TOneLayer3DHost &host);
    ~CImage3D1Layer() override;

    std::vector<CPoint3D> Points;
    // A host the view keeps (the second OpenOneLayerView).
    std::unique_ptr<TOneLayer3DHost> OwnedHost;

protected:
    TIzmerPanel *ShownPanel() const override;
    void BuildLists() override;
    float DrawLists() override;
    void DeleteLists() override;

private:
    TOneLayer3DHost &Host;
    CSurfaceBuffer Surface;
};

// Opens the one-layer 3D view of a histogram window's layer: its picture covers the host's drawing panel, and
// its opening zoom starts with its first picture, drawn before the picture is shown (under the wait cursor).
// Where no context can be made or that picture drawn (no OpenGL, or a driver that refuses one now) the box says
// so and there is no view (null); a context that fails later is told by the box, the picture left black. The host frees it (delete) when the 3D mode ends;
// it goes with the drawing panel too. The second form hands the host to the view, which keeps it.
CImage3D1Layer *OpenOneLayerView(TOneLayer3DHost &host);
CImage3D1Layer *OpenOneLayerView(std::unique_ptr<TOneLayer3DHost> host);

class CImage3D7Layer : public CImage3D {
    Q_OBJECT
public:
    // The view of the window's panel, laid over the window's rzpl3D.
    explicit CImage3D7Layer(Tfm3DList *host);
    ~CImage3D7Layer() override;

    // The scene as a film frame: bottom-up rows, bytes B, G, R, 0xFF; buffer holds width x height x 4
    // bytes of the view. GL errors raise EOSError.
    void GrabFrame(uint8_t *buffer);
    // The print command: the print dialog, then the page (name and code, the caption from "Date" on,
    // the scene on white with black labels). A view whose context failed prints nothing (Fail told it).
    void Print();
    // Draws the printed page (1020 x 723 units) of a scene picture.
    void DrawPrintPage(QPainter &p, const QImage &scene) const;

    std::array<std::vector<CPoint3D>, kLayerCount> Points;
    std::array<QImage, kLayerCount> LayerBitmaps;
    bool OutsideContacts = false;

protected:
    TIzmerPanel *ShownPanel() const override;
    void BuildLists() override;
    float DrawLists() override;
    void DeleteLists() override;

private:
    QPointer<Tfm3DList> Host;
    std::array<CSurfaceBuffer, kLayerCount> Surfaces; // Surfaces[j] shows layer No. 7 - j
};
