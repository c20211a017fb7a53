// The 3D views drawn by GL: background, pictures, film frames, labels, the printed page and the
// one-layer view of a histogram window, with pictures of the windows for a person to look at.
#include "tests/analysis/gl/gl_fixture.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtEndian>
#include <cstring>
#include <optional>

#include "measurement/attachments.h"
#include "settings/ALControls.h"
#include "settings/commondialogs.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/histogram3d.h"
#include "analysis/layerrelief.h"
#include "analysis/layerview3d.h"
#include "tests/analysis/gl/refusinggl.h"

namespace {
// Rows of the picture that hold pure white pixels (the clock labels in a view): their mean, or -1.
double MeanWhiteRow(const QImage &picture)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (Rgb(picture, x, y) == 0xFFFFFFu) {
                sum += y;
                ++count;
            }
    return count ? sum / count : -1;
}

void CheckOnly(Tfm3DList *w, std::initializer_list<int> layers)
{
    for (int l = 0; l < 7; ++l)
        w->LayerBoxes[size_t(l)]->setChecked(std::find(layers.begin(), layers.end(), l + 1) != layers.end());
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST_F(View3DTest, BackgroundLabelsAndTheBandsGreySwitch)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    CImage3D7Layer *v = w->View;
    EXPECT_EQ(v->size(), QSize(600, 600));
    QImage scene = v->RenderScene(false);
    ASSERT_EQ(scene.size(), QSize(600, 600));
    EXPECT_EQ(Rgb(scene, 0, 0), 0x000000u);
    EXPECT_EQ(Rgb(scene, 599, 599), 0x000000u);
    SaveShot(w, "view3d_all_layers.png");
    const QImage colourBitmap = v->LayerBitmaps[0];

    // The band's colour switch reaches the window's copy and recolours the reliefs.
    p->ColorButtonClick();
    EXPECT_FALSE(p->ColorScale);
    EXPECT_FALSE(w->Display.ColorScale);
    EXPECT_FALSE(v->Display.State.ColorScale);
    EXPECT_NE(v->LayerBitmaps[0], colourBitmap);
    const QRgb c = v->LayerBitmaps[0].pixel(144, 144);
    EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << std::hex << c;
    scene = v->RenderScene(false);
    EXPECT_EQ(Rgb(scene, 0, 0), 0x000060u); // (0, 0, 96)
    CheckOnly(w, {1});
    v->update();
    QTest::qWait(50);
    SaveShot(w, "view3d_layer1_grey.png");
    // On the screen too (the view's picture composed into its window).
    const QImage shot = w->grab().toImage();
    EXPECT_EQ(Rgb(shot, 10, 40), 0x000060u);
    p->ColorButtonClick();
    EXPECT_EQ(v->LayerBitmaps[0], colourBitmap);

    // The labels stand on the highest layer shown.
    v->Camera.AngleX = 10; // nearly from the side: height is up on the screen
    CheckOnly(w, {1});
    const double layer1 = MeanWhiteRow(v->RenderScene(false));
    CheckOnly(w, {7});
    const double layer7 = MeanWhiteRow(v->RenderScene(false));
    CheckOnly(w, {});
    const double none = MeanWhiteRow(v->RenderScene(false));
    ASSERT_GT(layer1, 0);
    EXPECT_LT(layer1 + 50, layer7) << "layer No. 1 lies 120 units above No. 7";
    EXPECT_NEAR(none, layer7, 2) << "no layer: the labels at -60";
}

TEST_F(View3DTest, PicturesAndFilmFramesAreTheSceneUpright)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    CImage3D7Layer *v = w->View;
    const QImage scene = v->RenderScene(false);
    // Seen from above, "12" stands at the top: white label pixels in the upper half.
    EXPECT_GE(MeanWhiteRow(scene), 0);
    EXPECT_LT(MeanWhiteRow(scene.copy(0, 0, 600, 300)), 300);
    EXPECT_GT(MeanWhiteRow(scene.copy(0, 0, 600, 300)), 0);

    QTemporaryDir dir;
    const QString bmp = dir.filePath("scene.bmp");
    ASSERT_TRUE(v->SaveImage(bmp));
    const QByteArray bytes = ReadAll(bmp);
    ASSERT_EQ(bytes.size(), 54 + 1440000);
    const unsigned char header[54] = {'B', 'M', 0x36, 0xF9, 0x15, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                                      40, 0, 0, 0, 0x58, 2, 0, 0, 0x58, 2, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,
                                      0, 0xF9, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes.left(54), QByteArray(reinterpret_cast<const char *>(header), 54));
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), scene) << "the picture is the scene, upright";

    struct Case {
        const char *name;
        bool saved;
        const char *magic;
    };
    for (const Case &c : {Case{"scene.jpeg", true, "\xFF\xD8\xFF"}, Case{"scene.JPG", true, "\xFF\xD8\xFF"},
                          Case{"scene.Bmp", true, "BM"}, Case{"scene.png", false, ""}, Case{"scene", false, ""}}) {
        const QString path = dir.filePath(QLatin1String(c.name));
        EXPECT_EQ(v->SaveImage(path), c.saved) << c.name;
        EXPECT_EQ(QFile::exists(path), c.saved) << c.name;
        if (c.saved) {
            EXPECT_TRUE(ReadAll(path).startsWith(c.magic)) << c.name;
        }
    }
    QImage jpeg;
    ASSERT_TRUE(jpeg.load(dir.filePath("scene.JPG"), "JPEG"));
    EXPECT_EQ(jpeg.size(), QSize(600, 600));
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();

    // A film frame: the same scene, bottom-up and opaque, exactly 1,440,000 bytes.
    std::vector<uint8_t> frame(1440000 + 16, 0xAB);
    v->GrabFrame(frame.data());
    EXPECT_EQ(frame[1440000], 0xAB);
    for (int row = 0; row < 600; row += 37) {
        const uint8_t *bottomUp = frame.data() + size_t(599 - row) * 2400;
        const auto *upright = reinterpret_cast<const uint32_t *>(scene.constScanLine(row));
        for (int x = 0; x < 600; x += 13)
            ASSERT_EQ(qFromLittleEndian<uint32_t>(bottomUp + 4 * x), upright[x] | 0xFF000000u)
                << "row " << row << ", column " << x;
    }
}

TEST_F(View3DTest, PrintedPageOnPaper)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    const QImage paper = w->View->RenderScene(true);
    EXPECT_EQ(Rgb(paper, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Rgb(paper, 599, 599), 0xFFFFFFu);
    int black = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x)
            black += Rgb(paper, x, y) == 0 ? 1 : 0;
    EXPECT_GT(black, 10) << "black labels";

    // The page: the scene centred on the 1020-unit page, 58 units down.
    QImage sheet(1020, 723, QImage::Format_RGB32);
    sheet.fill(Qt::red);
    {
        QPainter painter(&sheet);
        w->View->DrawPrintPage(painter, paper);
    }
    EXPECT_EQ(Rgb(sheet, 210, 58), 0xFFFFFFu);
    EXPECT_EQ(Rgb(sheet, 809, 657), 0xFFFFFFu);
    EXPECT_EQ(Rgb(sheet, 209, 300), 0xFF0000u);
    EXPECT_EQ(Rgb(sheet, 810, 300), 0xFF0000u);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    const PrintDialogHook saved = PrintDialog1();
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    w->albnPrint->click();
    PrintDialog1() = saved;
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    QProcess text;
    text.start(pdftotext, {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains(LoadText(168) + ":Ann Smith, " + LoadText(169) + ":V.1")) << out.toStdString();
    const QString caption = p->lDescription->text();
    ASSERT_TRUE(caption.contains(LoadText(170)));
    EXPECT_TRUE(out.contains(caption.mid(caption.indexOf(LoadText(170))).left(20))) << out.toStdString();
    QProcess info;
    info.start(QStandardPaths::findExecutable("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString pageSize = QString::fromUtf8(info.readAllStandardOutput()).section("Page size:", 1).section('\n', 0, 0);
    const QStringList wh = pageSize.simplified().split(' ');
    ASSERT_GE(wh.size(), 3) << pageSize.toStdString();
    EXPECT_GT(wh[0].toDouble(), wh[2].toDouble()) << "landscape: " << pageSize.toStdString();
}

namespace {
// A histogram window in its 3D mode as the one-layer view sees it.
class LayerHost : public TOneLayer3DHost {
public:
    explicit LayerHost(TIzmerPanel *panel) : Panel(panel)
    {
        Window.resize(330, 330);
        Window.setStyleSheet("background: black");
        Draw = new QWidget(&Window);
        Draw->setGeometry(21, 18, 288, 288);
    }
    QWidget *DrawPanel3D() override { return Draw; }
    TIzmerPanel *Panel3D() override { return Panel; }
    int Layer3D() const override { return 2; }
    CViewDisplay Display3D() const override { return CViewDisplay{Panel->DisplayState(), Panel->Palette}; }
    float ThresholdKey3D() const override { return Panel->Images.LayerKey[2]; }
    const QImage *OwnImage3D() const override { return Own.isNull() ? nullptr : &Own; }
    QWidget Window;
    QWidget *Draw = nullptr;
    QPointer<TIzmerPanel> Panel;
    QImage Own;
};
} // namespace

// A driver that refuses contexts after the start check: the histogram window's 3D mode gives the box and no
// view, and the window goes on being drawn (a view whose context failed would leave it undrawable).
TEST_F(View3DTest, AOneLayerViewWhoseContextIsRefusedIsNotMade)
{
    ASSERT_TRUE(CImage3D::ContextPossible());
    TIzmerPanel *p = NewPanel();
    LayerHost host(p);
    host.Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.Window));
    {
        const RefusedGlContexts refused;
        EXPECT_EQ(OpenOneLayerView(host), nullptr);
        EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
        EXPECT_TRUE(host.Draw->findChildren<CImage3D *>().isEmpty());
        host.Window.repaint(); // drawn and put on the screen at once
    }
    EXPECT_TRUE(host.Window.isVisible());
}

// A driver that passes the checks before the one-layer view and then refuses the view's own context, or one that
// cannot make the view's context current once it is up: the histogram window's 3D button gives the box (the
// layer picture stays, or comes back at the next press), and the window goes on being drawn; a driver that gives
// the contexts makes the relief. The window never holds an OpenGL view (Qt cannot draw a window that had one
// once a context fails).
TEST_F(View3DTest, AOneLayerViewRefusedAfterItsChecksGivesTheBoxAndTheWindowGoesOn)
{
    ASSERT_TRUE(CImage3D::ContextPossible());
    const TLayerView3DFactory saved = SetLayerView3DFactory({});
    const auto restore = qScopeGuard([&] { SetLayerView3DFactory(saved); });
    InstallLayerReliefFactory();
    TIzmerPanel *p = NewPanel();
    struct Case {
        const char *what;
        RefusedGlContexts::What refused;
        int passed;    // contexts made before the driver refuses
        bool afterUp;  // refused once the view is up
        const char *box; // null: the relief works
    } const cases[] = {
        {"the view's own context refused", RefusedGlContexts::Create, 1, false, "wglCreateContext::Error"},
        {"the contexts given", RefusedGlContexts::Create, 2, false, nullptr},
        {"made current no more", RefusedGlContexts::MakeCurrent, 0, true, "wglMakeCurrent::Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Boxes.Clear();
        TfmHistogram *h = ShowLayerHistogram(*Panels, p, 3, std::nullopt, &Main);
        ASSERT_TRUE(h);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h));
        QPointer<TfmHistogram> window = h;
        {
            std::optional<RefusedGlContexts> refused;
            if (!c.afterUp)
                refused.emplace(c.refused, c.passed);
            h->algbn3DClick();
            if (c.afterUp) {
                ASSERT_TRUE(h->Show3D);
                refused.emplace(c.refused, c.passed);
                auto *shown = h->rzpl3D->findChild<CScenePicture *>();
                ASSERT_TRUE(shown);
                shown->repaint(); // the relief's next picture
            }
            // Drawn and put on the screen, and the events of a while handled, with the driver refusing.
            if (window)
                window->repaint();
            QTest::qWait(200);
            if (window)
                window->repaint();
        }
        ASSERT_TRUE(window) << "the window goes on";
        EXPECT_TRUE(h->findChildren<QOpenGLWidget *>().isEmpty()) << "no OpenGL view in the window";
        auto *picture = h->rzpl3D->findChild<CScenePicture *>();
        if (!c.box) {
            ASSERT_TRUE(h->Show3D);
            ASSERT_TRUE(picture && picture->SceneView());
            EXPECT_TRUE(picture->SceneView()->isValid());
            EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts().isEmpty(); }, 10000));
            EXPECT_EQ(Boxes.Texts(), QStringList{QLatin1String(c.box)});
            if (!c.afterUp) {
                EXPECT_FALSE(h->Show3D);
                EXPECT_EQ(picture, nullptr);
                EXPECT_FALSE(h->rzpl3D->isVisible()) << "the layer picture stays";
            }
            h->repaint();
            EXPECT_TRUE(h->isVisible());
            // With contexts again, the button makes the relief.
            Boxes.Clear();
            if (h->Show3D)
                h->algbn3DClick();
            h->algbn3DClick();
            EXPECT_TRUE(h->Show3D);
            EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
        }
        h->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(View3DTest, OneLayerViewOfAHistogramWindow)
{
    TIzmerPanel *p = NewPanel();
    LayerHost host(p);
    host.Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.Window));
    CImage3D1Layer *view = OpenOneLayerView(host);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isValid(); }, 10000));
    EXPECT_EQ(view->geometry(), QRect(0, 0, 288, 288));
    EXPECT_TRUE(view->Camera.IntroRunning);
    EXPECT_TRUE(view->SpinTimer->isActive()) << "the opening zoom runs";
    view->SpinTimer->stop(); // its ticks by hand
    for (int tick = 0; tick < 10 && view->Camera.IntroRunning; ++tick)
        view->TimerTick();
    EXPECT_FALSE(view->Camera.IntroRunning);
    EXPECT_FALSE(view->SpinTimer->isActive());
    EXPECT_FLOAT_EQ(view->Camera.Zoom, -582);
    QTest::qWait(30);
    SaveShot(&host.Window, "view3d_one_layer.png");
    const QImage scene = view->RenderScene(false);
    EXPECT_EQ(scene.size(), QSize(288, 288));
    EXPECT_EQ(Rgb(scene, 0, 0), 0u);
    // The relief is lit and coloured: plenty of pixels that are neither background nor label.
    int coloured = 0;
    for (int y = 0; y < 288; y += 4)
        for (int x = 0; x < 288; x += 4)
            coloured += Rgb(scene, x, y) != 0 && Rgb(scene, x, y) != 0xFFFFFFu ? 1 : 0;
    EXPECT_GT(coloured, 200);
    // The window's own picture colours the relief when it has one.
    host.Own = QImage(288, 288, QImage::Format_RGB32);
    host.Own.fill(qRgb(0, 200, 0));
    view->RebuildLists();
    const QImage green = view->RenderScene(false);
    EXPECT_GT(qGreen(green.pixel(144, 144)), 0);
    EXPECT_EQ(qRed(green.pixel(144, 144)), 0);
    delete view;
}

TEST_F(View3DTest, HistogramWindowCarriesTheOneLayerView)
{
    TIzmerPanel *p = NewPanel();
    TfmHistogram *h = ShowLayerHistogram(*Panels, p, 4, std::nullopt, &Main);
    ASSERT_TRUE(h);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h));
    QPointer<CImage3D1Layer> view = OpenHistogram3DView(h);
    ASSERT_TRUE(view);
    EXPECT_TRUE(h->rzpl3D->isVisible());
    // Its picture covers the panel; the window holds no OpenGL view.
    ASSERT_TRUE(view->Picture);
    EXPECT_EQ(view->Picture->parentWidget(), h->rzpl3D);
    EXPECT_EQ(view->Picture->geometry(), h->rzpl3D->rect());
    EXPECT_TRUE(view->Picture->isVisible());
    EXPECT_TRUE(h->findChildren<QOpenGLWidget *>().isEmpty());
    EXPECT_EQ(view->size(), h->rzpl3D->size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isValid(); }, 10000));
    EXPECT_EQ(view->Display, (CViewDisplay{h->Display, h->Palette}));
    std::vector<CPoint3D> expected;
    BuildOneLayerGrid(p->Images.ResampledLayer(4), expected);
    ASSERT_EQ(view->Points.size(), expected.size());
    EXPECT_EQ(view->Points[1000].y, expected[1000].y) << "the window's layer";
    QTest::qWait(30);
    SaveShot(h, "view3d_histogram_window.png");
    // The view goes with its window.
    h->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

// The window's 3D button with the main window's factory installed: the relief replaces the layer picture
// in the window, and the button's second press gives the picture back.
TEST_F(View3DTest, HistogramWindowsReliefThroughItsButton)
{
    const TLayerView3DFactory saved = SetLayerView3DFactory({});
    InstallLayerReliefFactory();
    TIzmerPanel *p = NewPanel();
    TfmHistogram *h = ShowLayerHistogram(*Panels, p, 4, std::nullopt, &Main);
    ASSERT_TRUE(h);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h));
    ASSERT_TRUE(h->algbn3D->isEnabled());
    const QRect picture(21, 18, 288, 288);
    const QImage flat = h->grab().toImage().copy(picture);
    h->algbn3DClick();
    ASSERT_TRUE(h->Show3D);
    auto *shown = h->rzpl3D->findChild<CScenePicture *>();
    ASSERT_TRUE(shown);
    auto *view = qobject_cast<CImage3D1Layer *>(shown->SceneView());
    ASSERT_TRUE(view);
    EXPECT_TRUE(h->rzpl3D->isVisible());
    EXPECT_EQ(h->rzpl3D->geometry(), picture);
    EXPECT_EQ(shown->geometry(), h->rzpl3D->rect());
    // The relief lies over the picture: it is what the window shows there once the opening zoom ended
    // (its ticks run here, not by the timer, which a busy machine slows down).
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isValid(); }, 30000));
    view->SpinTimer->stop();
    while (view->Camera.IntroRunning)
        view->TimerTick();
    view->Redraw();
    EXPECT_EQ(h->childAt(picture.center()), shown);
    QTest::qWait(30);
    const QImage relief = h->grab().toImage().copy(picture).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(relief, view->grabFramebuffer().convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(relief, flat.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(h->Display.ColorCount, 2);
    EXPECT_TRUE(h->Display.ColorScale);
    SaveShot(h, "histogram_window_relief.png");
    QPointer<CImage3D1Layer> gone = view;
    h->algbn3DClick();
    EXPECT_FALSE(h->Show3D);
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(h->rzpl3D->isVisible());
    // Off keeps the 64 colours of the colour scale the relief asked for; the picture is back.
    EXPECT_EQ(h->Display.ColorCount, 2);
    EXPECT_NE(h->grab().toImage().copy(picture).convertToFormat(QImage::Format_RGB32), relief);
    SetLayerView3DFactory(saved);
}
