/*
 * Turns resampled measurement layers into lit OpenGL reliefs, one layer or seven stacked ones, and
 * delivers them as window pictures, image files, film frames or a printed page. The base view
 * keeps the context, camera timer, label font and drawing order, while the two derived views
 * supply geometry through BuildLists, DrawLists and DeleteLists. Lists can be built only after
 * initializeGL has run, and GL work outside Qt's own callbacks makes the context current first. An
 * offscreen view is not shown itself: a picture widget on the panel paints its frames and hands
 * mouse events back to it. Context failures end in Fail, which tells them once and stops the
 * timer.
 */
#include "analysis/Uimage3d.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPrinter>
#include <QScopeGuard>

#include "analysis/Ufm3dlist.h"
#include "measurement/Upatientdata.h"
#include "platform/bmpimage.h"
#include "platform/codepage.h"
#include "platform/jpegimage.h"
#include "platform/ini.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/fileerror.h"
#include "settings/guard.h"
#include "settings/longwork.h"
#include "settings/printoutput.h"
#include "settings/oserror.h"

namespace {
// Distance of the clock labels from the scene's vertical axis, in scene units rather than pixels,
// so they turn and zoom with the reliefs.
constexpr float kLabelDistance = 160.0f;
// Units of the print layout, not device pixels: DrawPrintPage places everything in them and Print
// scales them to the paper.
constexpr int kPageWidth = 1020, kPageHeight = 723;

} // namespace

// ---- the base ------------------------------------------------------------------------------------

CImage3D::CImage3D(QWidget *drawPanel, float introStep, bool offscreen)
    : QOpenGLWidget(offscreen ? nullptr : drawPanel), Camera(introStep), DrawPanel(drawPanel)
{
    if (offscreen) {
        // Never a window of its own: its pictures are drawn by the picture widget on the panel.
        setAttribute(Qt::WA_DontShowOnScreen);
        // An offscreen view has no parent, so its life hangs on this widget: the panel owns the
        // picture as a child, and the picture's destructor deletes the view.
        Picture = new CScenePicture(this);
    }
    // Must be set before the context is made. The compatibility profile is needed because the
    // drawing uses fixed lighting, display lists and GL_QUADS, which a core profile does not have.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    setFormat(format);
    setObjectName(QStringLiteral("View3D"));
    setMouseTracking(false);
    SpinTimer = new QTimer(this);
    SpinTimer->setInterval(kSpinIntervalMs);
    connect(SpinTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { TimerTick(); }); });
    // Runs after each picture has reached the screen and drives the two-stage opening: the swap of
    // the empty scene queues the building of the reliefs, and the swap after they are drawn emits
    // FirstPicture once.
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (ListsPending) {
            // The empty scene is on the screen: the reliefs are built once the event queue is back (the frame
            // is told before Qt has finished with it).
            QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { BuildPendingLists(); }); }, Qt::QueuedConnection);
        } else if (PictureAwaited) {
            PictureAwaited = false;
            emit FirstPicture();
        }
    });
    if (drawPanel) {
        setGeometry(drawPanel->rect());
        // The filter keeps the view as large as the panel; no layout does this.
        drawPanel->installEventFilter(this);
    }
}

// ---- the picture of an offscreen view ------------------------------------------------------------

CScenePicture::CScenePicture(CImage3D *view) : QWidget(view->DrawPanel), View(view)
{
    setObjectName(QStringLiteral("ScenePicture"));
    // Qt does not erase the background first, so paintEvent has to fill the widget itself, with
    // the frame or with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (View->DrawPanel)
        setGeometry(View->DrawPanel->rect());
}

CScenePicture::~CScenePicture()
{
    // It goes with the panel: the view with it.
    if (CImage3D *view = View.data()) {
        // Cleared before the delete, or the view's destructor would delete this widget a second
        // time.
        view->Picture = nullptr;
        delete view;
    }
}

// Draws a fresh frame at each paint. A view whose context has failed is not asked again; the
// picture then stays black, as it does for a null frame.
void CScenePicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QImage frame;
    if (View && !View->ContextFailed)
        RunGuarded([&] { frame = View->Frame(); });
    if (frame.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(0, 0, frame);
}

void CScenePicture::mousePressEvent(QMouseEvent *e)
{
    if (View)
        RunGuarded([&] { View->MouseDown(e->position().toPoint().x(), e->position().toPoint().y()); });
}

void CScenePicture::mouseMoveEvent(QMouseEvent *e)
{
    if (View)
        RunGuarded([&] { View->MouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y()); });
}

void CScenePicture::mouseReleaseEvent(QMouseEvent *)
{
    if (View)
        RunGuarded([&] { View->MouseUp(); });
}

// ---- the base, continued -------------------------------------------------------------------------

void CImage3D::Redraw()
{
    if (Picture)
        Picture->update();
    else
        update();
}

// Renders the scene without a window and returns it, or a null image on failure. On the first call
// Initialized is still false and the check below is skipped, because grabFramebuffer itself makes
// the context and runs initializeGL.
QImage CImage3D::Frame()
{
    if (Initialized) {
        // Made current here first: Qt draws with whatever context is current when it cannot make the view's so,
        // and with none at all it ends the program.
        if (QOpenGLContext::currentContext() == context())
            doneCurrent();
        makeCurrent();
        if (QOpenGLContext::currentContext() != context()) {
            FailSoon(QStringLiteral("wglMakeCurrent::Error"));
            return {};
        }
    }
    QImage frame = grabFramebuffer();
    if (!isValid() || !Initialized) {
        FailSoon(QStringLiteral("wglCreateContext::Error"));
        return {};
    }
    // paintGL may have queued a failure during the grab; that frame was not drawn and is dropped.
    return FailPending ? QImage() : frame;
}

void CImage3D::FailSoon(const QString &text)
{
    if (FailPending || ContextFailed)
        return;
    // Raised at once, so that further paints before the queued call runs do not queue the same
    // message again.
    FailPending = true;
    // Told once the event queue is back: never a box in the middle of a paint.
    QMetaObject::invokeMethod(this, [this, text] { RunGuarded([&] { Fail(text); }); }, Qt::QueuedConnection);
}

bool CImage3D::ContextPossible()
{
    // Once made, a context is taken as possible for the rest of the run (the check takes up to seconds); a
    // refusal is asked again at the next view.
    static bool possible = false;
    if (!possible) {
        QOpenGLContext probe;
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setRenderableType(QSurfaceFormat::OpenGL);
        probe.setFormat(format);
        possible = probe.create() && probe.isValid();
    }
    return possible;
}

bool CImage3D::SharesWithWindow() const
{
    // Qt leaves out the context it asked to share with where the driver made one without it.
    const QOpenGLContext *own = context();
    return own && own->isValid() && own->shareContext();
}

// Stops the timer and parts from the picture before the GL objects go. The derived destructors
// have called ReleaseContext already, so Initialized is false here and no GL work is repeated for
// them.
CImage3D::~CImage3D()
{
    SpinTimer->stop();
    if (CScenePicture *picture = Picture.data()) {
        // Without this the picture's destructor would delete the view that is being destroyed.
        picture->View = nullptr;
        delete picture;
    }
    ReleaseContext();
}

// Frees the GL objects while the view can still make its context current. The signal is cut first,
// so that the later destruction of the context does not call back into a view that is partly gone.
void CImage3D::ReleaseContext()
{
    if (ContextSeen)
        disconnect(ContextSeen, nullptr, this, nullptr);
    if (Initialized && context()) {
        makeCurrent();
        ReleaseGL();
        doneCurrent();
    }
}

bool CImage3D::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DrawPanel && event->type() == QEvent::Resize) {
        // Matters for an offscreen view too: its width and height are the size of the frames it
        // renders.
        setGeometry(DrawPanel->rect());
        if (Picture)
            Picture->setGeometry(DrawPanel->rect());
    }
    return QOpenGLWidget::eventFilter(watched, event);
}

// Needs the view's context current. It leaves Initialized false and FontListBase zero, so that a
// second call does nothing and a new context starts clean through initializeGL.
void CImage3D::ReleaseGL()
{
    if (!Initialized)
        return;
    DeleteLists();
    Offscreen.reset();
    if (FontListBase)
        glDeleteLists(FontListBase, 96);
    FontListBase = 0;
    Initialized = false;
}

void CImage3D::Fail(const QString &text)
{
    if (ContextFailed)
        return;
    // Set before the message goes out: a message box runs its own event loop, and a paint or tick
    // arriving there must not report the failure again.
    ContextFailed = true;
    SpinTimer->stop();
    // A connected listener takes over the telling; the box appears only when nobody listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&CImage3D::Failed)))
        emit Failed(text);
    else
        ShowMessageBox(text);
}

// For GL work outside Qt's paint calls. On false the failure has already been told through Fail;
// on true the caller has to call doneCurrent when finished.
bool CImage3D::MakeCurrent()
{
    if (!Initialized || !context() || !context()->isValid()) {
        Fail(QStringLiteral("wglCreateContext::Error"));
        return false;
    }
    // Made current anew, so that a context that cannot be any more is not taken for one still current.
    if (QOpenGLContext::currentContext() == context())
        context()->doneCurrent();
    makeCurrent();
    if (QOpenGLContext::currentContext() != context()) {
        Fail(QStringLiteral("wglMakeCurrent::Error"));
        return false;
    }
    return true;
}

// Second stage of the opening, queued by the frameSwapped handler. Several swaps can queue it more
// than once; the flag lets only the first call build.
void CImage3D::BuildPendingLists()
{
    if (!ListsPending || ContextFailed)
        return;
    ListsPending = false;
    if (!MakeCurrent())
        return;
    BuildLists();
    doneCurrent();
    // The next swapped frame shows the reliefs and then emits FirstPicture.
    PictureAwaited = true;
    if (Camera.IntroRunning) {
        Camera.TimerEnabled = true; // the opening zoom starts with the first picture of the reliefs
        SyncTimer();
    }
    Redraw();
}

// Brings the Qt timer in line with the camera's TimerEnabled flag, so it has to follow each step
// that may change the flag. A running timer is left alone, since starting it again would put off
// its next tick.
void CImage3D::SyncTimer()
{
    if (Camera.TimerEnabled && !SpinTimer->isActive())
        SpinTimer->start();
    else if (!Camera.TimerEnabled && SpinTimer->isActive())
        SpinTimer->stop();
}

void CImage3D::initializeGL()
{
    // Must be worked out before CreateFontLists, which sets FontListBase. It holds while the
    // opening zoom has not begun, so a context remade in mid-zoom rebuilds the lists without
    // starting the opening again.
    const bool first = !ContextFailed && Camera.IntroRunning && !SpinTimer->isActive() && FontListBase == 0;
    Initialized = true;
    // Qt makes the context anew when the view moves to another window: the lists go with the old one.
    if (ContextSeen != context()) {
        ContextSeen = context();
        // The signal comes while the old context can still be made current, the last moment at
        // which its buffers and lists can be freed.
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
            makeCurrent();
            ReleaseGL();
            doneCurrent();
        });
    }
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    // Makes the vertex colours act as the ambient and diffuse material. Without it the lit reliefs
    // would all take the plain white material of SetupLighting.
    glEnable(GL_COLOR_MATERIAL);
    CreateFontLists();
    // The reliefs are left for later: paintGL shows an empty scene first, and its swap starts
    // BuildPendingLists.
    if (first && ListsAfterFirstFrame) {
        ListsPending = true;
        return;
    }
    ListsPending = false;
    BuildLists();
    if (first)
        PictureAwaited = true;
    if (first && Camera.IntroRunning) {
        Camera.TimerEnabled = true; // the opening zoom starts
        SyncTimer();
    }
}

// Empty because projection and viewport are set anew for each picture, on the screen and offscreen
// alike.
void CImage3D::resizeGL(int, int) {}

void CImage3D::SetupProjection(int w, int h)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(Camera.FieldOfView, ProjectionAspect(w, h), 0.1, 10000.0);
    glViewport(0, 0, w, h);
}

void CImage3D::SetupLighting()
{
    // Lights back faces with reversed normals, so a relief seen from below is not left dark.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    // Percentages of the scene's extent, measured from its centre at 50. With an extent of 288 x
    // 60 x 288 the light stands at (0, 18, 144). The last 1.0 makes it a point light rather than a
    // direction.
    const GLfloat position[4] = {(50 - 50) * Extent.X * 0.01f, (80 - 50) * Extent.Y * 0.01f,
                                 (100 - 50) * Extent.Z * 0.01f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    const GLfloat ambient[4] = {0.15f, 0.15f, 0.15f, 0.0f};
    const GLfloat diffuse[4] = {0.70f, 0.70f, 0.70f, 0.0f};
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    const GLfloat matAmbient[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    const GLfloat matDiffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, matAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, matDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, zero);
}

// Paints each character with Qt, packs the white pixels into one bit each and compiles a display
// list per character. If no lists can be had, FontListBase stays 0 and DrawText draws nothing.
void CImage3D::CreateFontLists()
{
    // Glyphs of characters 32..127 as bitmaps: Liberation Sans Bold, 13 pixels.
    FontListBase = glGenLists(96);
    if (!FontListBase)
        return;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    const int height = metrics.height(), descent = metrics.descent();
    // The rows below are packed to whole bytes only, so GL must not expect them padded to four;
    // the default is put back at the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int c = 32; c < 128; ++c) {
        const QChar ch = QChar(c);
        const int advance = metrics.horizontalAdvance(ch);
        // A character without advance still needs an image one pixel wide, since a painter cannot
        // work on an empty one.
        const int width = std::max(1, advance);
        QImage glyph(width, height, QImage::Format_RGB32);
        glyph.fill(Qt::black);
        {
            QPainter p(&glyph);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(0, metrics.ascent(), QString(ch));
        }
        // Rounded up to whole bytes: 9 pixels take 2. Within a row the leftmost pixel is the
        // highest bit, so x = 10 lands in byte 1 with mask 0x20.
        const int rowBytes = (width + 7) / 8;
        std::vector<GLubyte> bits(size_t(rowBytes) * size_t(height), 0);
        for (int y = 0; y < height; ++y) // GL bitmaps begin with the bottom row
            for (int x = 0; x < width; ++x)
                if (qRed(glyph.pixel(x, height - 1 - y)) > 127)
                    bits[size_t(y * rowBytes + x / 8)] |= GLubyte(0x80 >> (x % 8));
        glNewList(FontListBase + GLuint(c - 32), GL_COMPILE);
        // The descent as origin puts the baseline on the raster position, and the advance moves
        // that position on for the next character. The list keeps its own copy of the bits, so the
        // vector may go.
        glBitmap(width, height, 0.0f, float(descent), float(advance), 0.0f, bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Draws at the current raster position. The text has to stay within characters 32..127, the only
// ones that have lists.
void CImage3D::DrawText(const char *text)
{
    if (!text || !FontListBase)
        return;
    glPushAttrib(GL_LIST_BIT);
    // Lets the character code serve as the list offset: with FontListBase 1, the character '1'
    // (code 49) calls list 18, which is 49 - 32 = 17 past the first.
    glListBase(FontListBase - 32);
    glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

void CImage3D::SetupModelView()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Set while the matrix is still the identity, which fixes the light to the viewer. After the
    // camera's moves it would turn with the scene.
    SetupLighting();
    // GL applies the last call first: the scene turns about its own Y axis, then tilts about X,
    // and is moved last. Pan and zoom therefore keep to the screen's axes at whatever angle.
    glTranslatef(Camera.PanX, Camera.PanY, Camera.Zoom);
    glRotatef(Camera.AngleX, 1.0f, 0.0f, 0.0f);
    glRotatef(Camera.AngleY, 0.0f, 1.0f, 0.0f);
}

void CImage3D::DrawScene(bool forPaper)
{
    // The scene is opaque: alpha 1 everywhere, kept through the blending (Qt composes the view's
    // picture into its window with its alpha; the colours never depend on it).
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (forPaper)
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    else if (Display.State.ColorScale)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(0.0f, 0.0f, 96.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    const auto unmask = qScopeGuard([] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); });
    SetupModelView();
    // DrawLists returns the height at which the labels belong.
    const float y = DrawLists();
    // Translucent surfaces leave blending on and the depth test off. Both are put back here for
    // the labels and for the next picture.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    const float ink = forPaper ? 0.0f : 1.0f;
    // Must come before glRasterPos, which captures the colour that the bitmaps are drawn in.
    // Lighting is off so that this colour is used as it is.
    glColor3f(ink, ink, ink);
    // Clock positions around the scene: at zero rotation 12 lies on the far side, 6 on the near
    // side and 3 to the right.
    const struct {
        float x, z;
        const char *text;
    } labels[] = {{0, -kLabelDistance, "12"}, {kLabelDistance, 0, "3"}, {0, kLabelDistance, "6"}, {-kLabelDistance, 0, "9"}};
    for (const auto &l : labels) {
        glRasterPos3f(l.x, y, l.z);
        DrawText(l.text);
    }
    glEnable(GL_LIGHTING);
}

void CImage3D::paintGL()
{
    if (!Initialized)
        return;
    if (QOpenGLContext::currentContext() != context()) {
        // The context could not be made current for this picture: nothing is drawn with another.
        FailSoon(QStringLiteral("wglMakeCurrent::Error"));
        return;
    }
    // Between the first frame and BuildPendingLists there is no geometry yet, so only a black
    // background is drawn.
    if (ListsPending) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    SetupProjection(width(), height());
    DrawScene(false);
}

// Turns a pending GL error into an EOSError. It is meaningful only if older errors were fetched
// before, as RenderOffscreen does.
void CImage3D::CheckGLError()
{
    const GLenum code = glGetError();
    if (code != GL_NO_ERROR) {
        const auto *text = reinterpret_cast<const char *>(gluErrorString(code));
        throw EOSError(text ? QString::fromLatin1(text) : QStringLiteral("GL error %1").arg(code));
    }
}

// Renders at the view's own size into bottomUp, which must hold width x height x 4 bytes: 400 x
// 300 needs 480000. Pixels come as B, G, R, 255 with the bottom row first. Throws EOSError on
// failure; a context failure has then been told by Fail as well.
void CImage3D::RenderOffscreen(bool forPaper, uint8_t *bottomUp)
{
    const int w = width(), h = height();
    if (!MakeCurrent())
        throw EOSError(QStringLiteral("wglMakeCurrent::Error"));
    // Guards run in reverse order, so the framebuffer is released while the context is still
    // current, also when an exception leaves the function.
    const auto done = qScopeGuard([this] { doneCurrent(); });
    // A picture asked for during the opening cannot wait for the queued build, so the reliefs are
    // made now; the queued call then finds nothing to do.
    if (ListsPending) {
        ListsPending = false;
        BuildLists();
    }
    // Fetches errors left by earlier calls, so that the checks below report only this rendering.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Kept between calls, so a series of frames reuses it; only a new view size makes another.
    if (!Offscreen || Offscreen->size() != QSize(w, h)) {
        QOpenGLFramebufferObjectFormat format;
        // A framebuffer object has no depth buffer unless one is attached, and the opaque relief
        // depends on the depth test.
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        Offscreen = std::make_unique<QOpenGLFramebufferObject>(w, h, format);
    }
    if (!Offscreen->isValid() || !Offscreen->bind())
        throw EOSError(QStringLiteral("Memory cannot be gained"));
    const auto unbind = qScopeGuard([this] { Offscreen->release(); });
    SetupProjection(w, h);
    DrawScene(forPaper);
    CheckGLError();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp);
    CheckGLError();
    // The fourth byte is the scene's alpha: made opaque.
    for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4)
        bottomUp[i] = 0xFF;
}

QImage CImage3D::RenderScene(bool forPaper)
{
    // On a little-endian machine RGB32 lies in memory as B, G, R, 255, just what RenderOffscreen
    // writes, so the pixels go straight into the image.
    QImage picture(width(), height(), QImage::Format_RGB32);
    RenderOffscreen(forPaper, picture.bits()); // rows of 4 x width bytes: no padding
    return picture.mirrored(false, true);      // GL's rows are bottom-up
}

bool CImage3D::IsPictureName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("bmp");
}

// Returns false without a message for a suffix IsPictureName does not know, and false when the
// scene cannot be rendered. Failures in encoding or writing go to the Raise calls with text 157.
bool CImage3D::SaveImage(const QString &fileName)
{
    if (!IsPictureName(fileName))
        return false;
    QImage picture;
    try {
        picture = RenderScene(false);
    } catch (const EOSError &e) {
        // A failed context is told once, by Fail.
        if (!ContextFailed)
            ShowMessageBox(e.Text);
        return false;
    }
    const bool bmp = QFileInfo(fileName).suffix().compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0;
    const QByteArray bytes = bmp ? EncodeBmp32(picture) : EncodeJpeg(picture, 90);
    if (bytes.isEmpty())
        RaiseOSErrorText(157, fileName);
    bool named = false;
    if (!ReplaceFileContents(fileName, bytes, &named))
        RaiseSaveFailure(157, fileName, named, errno);
    return true;
}

// For use after the display or its settings have changed: the buffers are refilled and a new
// picture is asked for.
void CImage3D::RebuildLists()
{
    if (!Initialized || ListsPending)
        return; // the lists are built when the view is first shown, or after its first frame
    if (!MakeCurrent())
        return;
    BuildLists();
    doneCurrent();
    Redraw();
}

// Puts the mesh into one buffer as three blocks: positions, normals, colours. A single quad has 4
// vertices, so 48 bytes of positions, 48 of normals and 64 of colours: the normals start at 48,
// the colours at 96, and the total is 160. The buffer name is reused on later uploads. Needs the
// context current.
void CImage3D::UploadMesh(CSurfaceBuffer &surface, const CQuadMesh &mesh)
{
    QOpenGLFunctions *gl = context()->functions();
    if (!surface.Buffer)
        gl->glGenBuffers(1, &surface.Buffer);
    const size_t vertices = mesh.Vertices.size() * sizeof(float), normals = mesh.Normals.size() * sizeof(float),
                 colours = mesh.Colours.size() * sizeof(float);
    surface.VertexCount = mesh.QuadCount() * 4;
    surface.NormalOffset = vertices;
    surface.ColourOffset = vertices + normals;
    gl->glBindBuffer(GL_ARRAY_BUFFER, surface.Buffer);
    // Allocates without filling. An empty mesh thus replaces the old data with nothing, and a
    // vanished relief does not stay on the screen.
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices + normals + colours), nullptr, GL_STATIC_DRAW);
    if (surface.VertexCount > 0) {
        gl->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices), mesh.Vertices.data());
        gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vertices), GLsizeiptr(normals), mesh.Normals.data());
        gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vertices + normals), GLsizeiptr(colours), mesh.Colours.data());
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void CImage3D::DrawSurface(const CSurfaceBuffer &surface, bool translucent)
{
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (translucent) {
        // Source weight 1 - alpha, destination weight alpha: each layer adds 35 % of its colour.
        glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
        glEnable(GL_BLEND);
        // With no depth test the layers mix in the order in which they are drawn, so the caller
        // must draw them in the right order. The change is made even for an empty surface;
        // DrawScene undoes it.
        glDisable(GL_DEPTH_TEST);
    }
    if (!surface.Buffer || surface.VertexCount <= 0)
        return;
    QOpenGLFunctions *gl = context()->functions();
    gl->glBindBuffer(GL_ARRAY_BUFFER, surface.Buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // With a buffer bound, these pointers are byte offsets into it; null is its start, where the
    // positions lie. The 3, 3 and 4 floats per vertex must match the layout of UploadMesh.
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glNormalPointer(GL_FLOAT, 0, reinterpret_cast<const void *>(surface.NormalOffset));
    glColorPointer(4, GL_FLOAT, 0, reinterpret_cast<const void *>(surface.ColourOffset));
    glDrawArrays(GL_QUADS, 0, surface.VertexCount);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Needs the view's context current. The record is cleared even when there is no context, so a
// stale buffer name is not used again.
void CImage3D::FreeSurface(CSurfaceBuffer &surface)
{
    if (surface.Buffer && context())
        context()->functions()->glDeleteBuffers(1, &surface.Buffer);
    surface = CSurfaceBuffer{};
}

void CImage3D::RotateStep(float dAngleX, float dAngleY, float dZoom)
{
    Camera.RotateStep(dAngleX, dAngleY, dZoom);
    Redraw();
}

void CImage3D::MouseDown(int x, int y)
{
    Camera.MouseDown(x, y);
    SyncTimer();
}

void CImage3D::MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    // The camera tells whether the move changed the view; a picture is drawn only then.
    if (Camera.MouseMove(buttons, x, y))
        Redraw();
}

void CImage3D::MouseUp()
{
    Camera.MouseUp();
    SyncTimer();
}

void CImage3D::TimerTick()
{
    Camera.TimerTick();
    // Follows the camera's step at once, so a camera that has finished moving gets no further
    // ticks.
    SyncTimer();
    Redraw();
}

void CImage3D::mousePressEvent(QMouseEvent *e)
{
    RunGuarded([&] { MouseDown(e->position().toPoint().x(), e->position().toPoint().y()); });
}

void CImage3D::mouseMoveEvent(QMouseEvent *e)
{
    RunGuarded([&] { MouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y()); });
}

void CImage3D::mouseReleaseEvent(QMouseEvent *e)
{
    RunGuarded([&] { MouseUp(); });
}

// ---- one layer -----------------------------------------------------------------------------------

CImage3D1Layer::CImage3D1Layer(TOneLayer3DHost &host)
    : CImage3D(host.DrawPanel3D(), kIntroStepOneLayer, true), Host(host)
{
    if (TIzmerPanel *panel = host.Panel3D()) {
        MeasurementMin = panel->Images.ResampledMin;
        MeasurementMax = panel->Images.ResampledMax;
        const int layer = std::clamp(host.Layer3D(), 0, kLayerCount - 1);
        // The sample array is read only when it holds all layers in full. Otherwise Points stays
        // empty and the view falls back to a scene without a relief.
        if (panel->Images.ResampledLayers.size() >= size_t(kLayerCount) * size_t(kGridPoints))
            Extent = BuildOneLayerGrid(panel->Images.ResampledLayer(layer), Points);
    }
    if (Points.empty()) {
        // Zoom and light position are derived from the extent, so it needs usable values even
        // without data.
        Extent = CSceneExtent{288.0f, 143.5f, 288.0f};
        ShowMessageBox(QStringLiteral("Can not allocate the data"));
    }
    // Starts the camera back from the scene in proportion to its depth: an extent of 288 gives
    // -432.
    Camera.Zoom = -1.5f * Extent.Z;
}

CImage3D1Layer::~CImage3D1Layer()
{
    // Has to happen here, while this class and its Surface still exist: in the base destructor the
    // call would no longer reach this DeleteLists.
    ReleaseContext();
}

TIzmerPanel *CImage3D1Layer::ShownPanel() const
{
    return Host.Panel3D();
}

void CImage3D1Layer::BuildLists()
{
    Display = Host.Display3D();
    TIzmerPanel *panel = Host.Panel3D();
    const int layer = std::clamp(Host.Layer3D(), 0, kLayerCount - 1);
    const bool outside = ProgramSettings && ProgramSettings->Show3DOutsideContacts;
    QImage source;
    if (panel) {
        // The relief's colours come from one of three pictures: one rendered anew when contacts
        // outside are shown, else the host's own image if it has one, else the panel's large layer
        // picture.
        if (outside)
            source = RenderLayerBitmap(panel->Images.ResampledLayer(layer), Display, ViewRenderSettings(),
                                       MeasurementMin, MeasurementMax, Host.ThresholdKey3D());
        else if (const QImage *own = Host.OwnImage3D(); own && !own->isNull())
            source = *own;
        else
            source = panel->LargeLayerPicture(layer);
    }
    // Stays empty without a panel or grid and is uploaded all the same, which clears an earlier
    // relief.
    CQuadMesh mesh;
    if (panel && !Points.empty())
        EmitQuads(Points, source, &panel->Data.ElectrodeFlags[0][0], outside, 0.0f, 1.0f, mesh);
    UploadMesh(Surface, mesh);
}

float CImage3D1Layer::DrawLists()
{
    DrawSurface(Surface, false);
    return 0.0f;
}

void CImage3D1Layer::DeleteLists()
{
    FreeSurface(Surface);
}

namespace {
// Whether a context of the views' kind can be made now: a driver may refuse one after the start check, and a
// window given a view whose context failed cannot be drawn any more (Qt composes it with OpenGL from then on).
bool ContextMadeNow()
{
    // Unlike ContextPossible this remembers nothing and asks for the compatibility profile the
    // views need.
    QOpenGLContext probe;
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    probe.setFormat(format);
    return probe.create() && probe.isValid();
}
} // namespace

namespace {
// The view made and its first picture drawn offscreen, before anything of it is on the host's window; null (the
// box said why) where a context cannot be made or its first picture drawn.
CImage3D1Layer *StartOneLayerView(TOneLayer3DHost &host, std::unique_ptr<TOneLayer3DHost> owned)
{
    const TWaitCursorShown busy;
    if (!CImage3D::ContextPossible() || !ContextMadeNow()) {
        ShowMessageBox(QStringLiteral("wglCreateContext::Error"));
        return nullptr;
    }
    auto *view = new CImage3D1Layer(host);
    // From here the view keeps an owned host alive. With a null pointer the host stays the
    // caller's and must outlive the view.
    view->OwnedHost = std::move(owned);
    // Makes the context and runs initializeGL and the first paint with no window involved, so that
    // a refusal shows up before the picture widget is visible.
    view->grabFramebuffer();
    if (!view->isValid() || view->ContextFailed) {
        // Read before the delete. It prevents a second box when Fail has already told the reason.
        const bool told = view->ContextFailed;
        delete view;
        if (!told)
            ShowMessageBox(QStringLiteral("wglCreateContext::Error"));
        return nullptr;
    }
    view->Picture->show();
    return view;
}
} // namespace

CImage3D1Layer *OpenOneLayerView(TOneLayer3DHost &host)
{
    return StartOneLayerView(host, nullptr);
}

CImage3D1Layer *OpenOneLayerView(std::unique_ptr<TOneLayer3DHost> host)
{
    if (!host)
        return nullptr;
    // Taken before the move: in a single call, the order in which *host and the moved pointer are
    // evaluated is not fixed.
    TOneLayer3DHost &kept = *host;
    return StartOneLayerView(kept, std::move(host));
}

// ---- seven layers --------------------------------------------------------------------------------

CImage3D7Layer::CImage3D7Layer(Tfm3DList *host)
    : CImage3D(host ? host->rzpl3D : nullptr, kIntroStepSevenLayers), Host(host)
{
    if (TIzmerPanel *panel = host ? host->Panel.data() : nullptr) {
        MeasurementMin = panel->Images.ResampledMin;
        MeasurementMax = panel->Images.ResampledMax;
        if (panel->Images.ResampledLayers.size() >= size_t(kLayerCount) * size_t(kGridPoints)) {
            std::array<const float *, kLayerCount> values{};
            for (int l = 0; l < kLayerCount; ++l)
                values[size_t(l)] = panel->Images.ResampledLayer(l);
            Extent = BuildSevenLayerGrids(values, Points);
        }
    }
    if (Points[0].empty()) {
        Extent = CSceneExtent{288.0f, 60.0f, 288.0f};
        ShowMessageBox(QStringLiteral("Can not allocate the data"));
    }
    Camera.Zoom = -1.5f * Extent.Z;
}

CImage3D7Layer::~CImage3D7Layer()
{
    ReleaseContext();
}

TIzmerPanel *CImage3D7Layer::ShownPanel() const
{
    return Host ? Host->Panel.data() : nullptr;
}

// Renders the layer pictures when needed and rebuilds the seven meshes. The pictures are kept and
// made again only when display or palette differ from the last time or none exist yet; switching
// the outside contacts changes just the meshes.
void CImage3D7Layer::BuildLists()
{
    TIzmerPanel *panel = ShownPanel();
    if (!Host)
        return;
    OutsideContacts = Host->alchbxImageOutsideContacts && Host->alchbxImageOutsideContacts->isChecked();
    const CViewDisplay wanted{Host->Display, Host->Palette};
    if (panel && (!(wanted == Display) || LayerBitmaps[0].isNull())) {
        Display = wanted;
        const LayerRenderSettings settings = ViewRenderSettings();
        for (int l = 0; l < kLayerCount; ++l)
            LayerBitmaps[size_t(l)] = RenderLayerBitmap(panel->Images.ResampledLayer(l), Display, settings,
                                                         MeasurementMin, MeasurementMax,
                                                         panel->Images.LayerKey[size_t(l)]);
    } else if (!panel) {
        Display = wanted;
    }
    CQuadMesh mesh;
    for (int j = 0; j < kLayerCount; ++j) {
        // List 0 holds the last layer and the last list holds layer 0, each lifted by its list
        // number. DrawLists and the layer check boxes rely on the same reversal.
        const int layer = kLayerCount - 1 - j;
        mesh.Clear();
        if (panel && !Points[size_t(layer)].empty())
            EmitQuads(Points[size_t(layer)], LayerBitmaps[size_t(layer)], &panel->Data.ElectrodeFlags[0][0],
                      OutsideContacts, StackedLayerLift(j), kLayerAlpha3D, mesh);
        UploadMesh(Surfaces[size_t(j)], mesh);
    }
    if (Host && Host->Opening() && Tfm3DList::OpeningSeen)
        Tfm3DList::OpeningSeen(Host);
}

// Draws the checked layers in list order, which the blending depends on. The labels go to the
// height of the last one drawn, or to that of list 0 when none is checked.
float CImage3D7Layer::DrawLists()
{
    int top = 0;
    for (int j = 0; j < kLayerCount; ++j) {
        const int layer = kLayerCount - 1 - j; // list j: layer No. 7 - j
        if (Host && Host->LayerBoxes[size_t(layer)] && Host->LayerBoxes[size_t(layer)]->isChecked()) {
            DrawSurface(Surfaces[size_t(j)], true);
            top = j;
        }
    }
    return StackedLayerLift(top);
}

void CImage3D7Layer::DeleteLists()
{
    for (CSurfaceBuffer &surface : Surfaces)
        FreeSurface(surface);
}

void CImage3D7Layer::GrabFrame(uint8_t *buffer)
{
    RenderOffscreen(false, buffer); // the rows stay bottom-up: the row order of a film frame
}

// Lays out the page in 1020 x 723 units; the painter must already be scaled. Without a panel the
// name and code stay empty and the caption comes from the host's label.
void CImage3D7Layer::DrawPrintPage(QPainter &p, const QImage &scene) const
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13); // 10 points on the 1020-unit page
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    const TIzmerPanel *panel = ShownPanel();
    QString name, code, caption;
    if (panel) {
        name = cp936::ToUnicode(panel->Data.Header.PatientName, int(sizeof panel->Data.Header.PatientName));
        code = panel->PatientCode();
        caption = panel->lDescription ? panel->lDescription->text() : QString();
    } else if (Host && Host->lDescription) {
        caption = Host->lDescription->text();
    }
    p.drawText(QRect(5, 10, kPageWidth - 10, 16), Qt::AlignLeft | Qt::AlignTop,
               LoadText(168) + QLatin1Char(':') + name + QStringLiteral(", ") + LoadText(169) + QLatin1Char(':') + code);
    font.setBold(false);
    p.setFont(font);
    // The caption from "Date" on (the whole caption without it).
    const int at = caption.indexOf(LoadText(170));
    if (at >= 0)
        caption = caption.mid(at);
    p.drawText(QRect(5, 26, kPageWidth - 10, 32), Qt::AlignLeft | Qt::AlignTop, caption);
    // Centred below the caption, which ends at 26 + 32 = 58. A scene 800 wide starts at 110; one
    // wider than the page gets a negative start and loses equal parts on both sides.
    if (!scene.isNull())
        p.drawImage(QPoint((kPageWidth - scene.width()) / 2, 58), scene);
}

void CImage3D7Layer::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(LoadText(167));
    // The view may go while the dialog or a box is up (its window closed with its band).
    const QPointer<CImage3D7Layer> self(this);
    if (!ChoosePrinter(window(), printer) || !self)
        return;
    // Rendered before printing starts, so a failed context ends the job with no page begun. After
    // another rendering error it stays null, and the page is printed with its texts alone.
    QImage scene;
    try {
        scene = RenderScene(true);
    } catch (const EOSError &e) {
        // A failed context is told once, by Fail; the page is not printed.
        if (ContextFailed)
            return;
        ShowMessageBox(e.Text);
        if (!self)
            return;
    }
    // Set again because the dialog can change the printer's orientation, and the page layout is
    // made for landscape.
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(LoadText(167));
    // Named as the dialog left it: while it prints to a file, the printer writes into memory (PrintOn).
    const QString target = printer.outputFileName();
    PrintOn(printer, [&](QPagedPaintDevice &device) {
        const int drawn = PrintPages(device, 1, [&](QPainter &p, int) {
            // The 1020 x 723 page stretched onto the printable area (the aspect is not kept).
            p.resetTransform();
            p.scale(double(device.width()) / kPageWidth, double(device.height()) / kPageHeight);
            DrawPrintPage(p, scene);
            return true;
        });
        if (drawn < 0)
            RaiseOSErrorText(157, target);
    });
}
