// The layer panel: construction from a file, both image sizes, both arrangements, the button column.
#include "panel_fixture.h"

#include <QScrollBar>

#include "measurement/attachments.h"
#include "settings/ALControls.h"
#include "tests/common/scriptedmessages.h"

namespace {

// The pictures the renderer makes of the record under the panel's display values.
CLayerImages Reference(const IZMER_DATA &d, const TIzmerPanel &panel)
{
    // The reference gets its own resampler. The test that calls this helper still expects
    // ResampleCalls to be 7 afterwards, so work done here must not add to that count.
    CLayerImages ref(false, LibraryResampler());
    ref.BuildLayerImages(d, ProgramSettings->ConductivityCorrection);
    LayerRenderSettings rs;
    // The scale limits come from the same global settings the panel uses, and the display state
    // from the panel itself. A caller must therefore not change either between making the panel
    // and comparing pictures.
    rs.ScaleMin = ProgramSettings->ScaleMin;
    rs.ScaleMax = ProgramSettings->ScaleMax;
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns CLayerImages.
    EXPECT_EQ(ref.RenderLayerImages(d, panel.DisplayState(), rs), CLayerImages::Outcome::Rendered);
    return ref;
}

} // namespace

TEST_F(PanelTest, PanelOfAFileShowsTheRenderedLayersInBothSizes)
{
    const IZMER_DATA d = MakeRecord("A.1", 1700000000);
    const QString path = WriteFile(d);
    // Nothing here adds the panel to the list. The constructor registers it, reads the file and
    // renders, so every check up to the zoom click looks at the result of this one call.
    auto *panel = new TIzmerPanel(path, List.get(), 0);
    ASSERT_EQ(Panels->PanelList.size(), 1);
    EXPECT_EQ(Panel(0), panel);
    EXPECT_TRUE(panel->Created);
    EXPECT_TRUE(panel->Expanded());
    // isVisible() is true only when all ancestors are shown too, so these three checks also fail
    // if the panel or its list stays hidden.
    EXPECT_TRUE(panel->albnClose->isVisible());
    EXPECT_TRUE(panel->algbnZoom->isVisible());
    EXPECT_TRUE(panel->lDescription->isVisible());
    // One call for each of the seven layers, although pictures of two sizes come out of it.
    EXPECT_EQ(ResampleCalls, 7);
    // The whole record is compared byte for byte, so a field changed anywhere on the way through
    // the file fails here, even one that no picture depends on.
    EXPECT_EQ(std::memcmp(panel->Data.Bytes(), d.Bytes(), sizeof d), 0);

    const CLayerImages ref = Reference(d, *panel);
    EXPECT_EQ(panel->ImageSize, 144);
    // Each column takes 148 pixels, a 144 pixel picture and a gap of 4, and 4 more close the
    // strip: 7 * 148 + 4 = 1040.
    EXPECT_EQ(panel->plImages->width(), 7 * 148 + 4);
    EXPECT_EQ(panel->imIntegral, nullptr);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        TImageBox *im = panel->imMeasuring[size_t(i)];
        EXPECT_TRUE(im->isVisible());
        // Picture 3, for example, starts at 148 * 3 = 444 and ends before 588, which leaves 4
        // pixels up to picture 4 at 592.
        EXPECT_EQ(im->geometry(), QRect(148 * i, 2, 144, 144));
        EXPECT_EQ(im->Picture(), ref.LayerBitmaps144[size_t(i)]);
    }

    panel->ZoomButtonClick();
    EXPECT_EQ(panel->ImageSize, 288);
    // The same rule at the larger size: the pitch is 288 + 4 = 292, so the strip grows from 1040
    // to 7 * 292 + 4 = 2048 pixels.
    EXPECT_EQ(panel->plImages->width(), 7 * 292 + 4);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(panel->imMeasuring[size_t(i)]->Picture().size(), QSize(288, 288));
        EXPECT_EQ(panel->imMeasuring[size_t(i)]->Picture(), ref.LayerBitmaps288[size_t(i)]);
    }
    // No rendering on zooming: the pictures of both sizes were made once.
    EXPECT_EQ(ResampleCalls, 7);
}

TEST_F(PanelTest, IntegralImageAddsAColumnExceptInDerivedViews)
{
    // Set before the panel is made, because the column is expected straight after construction,
    // without any update call.
    ProgramSettings->ShowIntegralImage = true;
    const QString path = WriteFile(MakeRecord("A.1", 1700000000));
    auto *panel = new TIzmerPanel(path, List.get(), 0);
    ASSERT_NE(panel->imIntegral, nullptr);
    // The integral image takes the first column and pushes the layers right by one pitch: the
    // strip is 8 * 148 + 4 = 1188 wide and layer 0 moves from 0 to 148.
    EXPECT_EQ(panel->plImages->width(), 8 * 148 + 4);
    EXPECT_EQ(panel->imMeasuring[0]->x(), 148);
    EXPECT_EQ(panel->imIntegral->x(), 0);
    EXPECT_EQ(panel->imIntegral->Picture().size(), QSize(144, 144));
    EXPECT_FALSE(panel->imIntegral->Picture().isNull());

    // ShowIntegralImage is still on here. The missing column therefore comes from how this panel
    // is made, with an empty path and 1 as the last argument, and not from the setting.
    auto *derived = new TIzmerPanel(QString(), List.get(), 1);
    EXPECT_EQ(derived->imIntegral, nullptr);
    EXPECT_EQ(derived->plImages->width(), 7 * 148 + 4);
    EXPECT_EQ(derived->imMeasuring[0]->x(), 0);
}

TEST_F(PanelTest, NarrowBandsShowOwnCaptionsAndScrollBarWideBandsUseTheColumnCaptions)
{
    const QString path = WriteFile(MakeRecord("A.1", 1700000000));
    // Wide: the strip fits.
    auto *wide = new TIzmerPanel(path, List.get(), 0);
    // The rest of this block holds only for a strip that fits, so the test stops here if it does
    // not.
    ASSERT_FALSE(wide->ImagesOverflow());
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(wide->lLayer[size_t(i)]->isHidden());
        // The column captions belong to the host and not to the panel, hence the constant shift of
        // 155 between the two. Caption 2 stands at 148 * 2 + 155 = 451.
        EXPECT_EQ(Host.Captions[i]->x(), wide->imMeasuring[size_t(i)]->x() + 155);
        EXPECT_EQ(Host.Captions[i]->width(), 144);
        EXPECT_EQ(wide->imMeasuring[size_t(i)]->y(), 2);
    }
    EXPECT_TRUE(wide->alscbrImages->isHidden());
    // 174 in all: 148 for the strip, 24 for what lies above it and 2 more. No scroll bar height is
    // included while the bar is hidden.
    EXPECT_EQ(wide->ExpandedHeight(), 148 + 24 + 2);
    Panels->ClosePanel(wide);

    // Narrow: the strip overflows.
    MakeList(700);
    auto *narrow = new TIzmerPanel(path, List.get(), 0);
    // The seven pictures need 1040 pixels, which a list made with 700 cannot give.
    ASSERT_TRUE(narrow->ImagesOverflow());
    for (int i = 0; i < 7; ++i) {
        QLabel *l = narrow->lLayer[size_t(i)];
        EXPECT_FALSE(l->isHidden());
        EXPECT_EQ(l->geometry(), QRect(148 * i, 0, 144, 16));
        EXPECT_EQ(l->text(), LoadText(125 + i));
        // The panel's own captions are 16 pixels high and sit at the top of the strip, so the
        // pictures start at 16 instead of 2.
        EXPECT_EQ(narrow->imMeasuring[size_t(i)]->y(), 16);
    }
    EXPECT_FALSE(narrow->alscbrImages->isHidden());
    EXPECT_EQ(narrow->alscbrImages->geometry(),
              QRect(22, 24 + narrow->plImagesScroll->height(), narrow->plImagesScroll->width(), 12));
    EXPECT_EQ(narrow->plImages->height(), 144 + 20);
    // 202 in all. Against the wide band, 12 is added for the scroll bar, and the strip is 164 high
    // instead of 148 to hold the captions.
    EXPECT_EQ(narrow->ExpandedHeight(), 12 + 164 + 24 + 2);
    // The scroller: (bar width - 36) x R / 100, R the visible percentage of the strip.
    const int sw = narrow->plImagesScroll->width();
    // Both divisions truncate, and the order matters. With sw = 600 the ratio is 60000 / 1040 = 57
    // and the scroller is 564 * 57 / 100 = 321; a single division, 564 * 600 / 1040, would give
    // 325.
    const int ratio = sw * 100 / narrow->plImages->width();
    EXPECT_EQ(narrow->alscbrImages->ScrollerLength(), (sw - 36) * ratio / 100);
    EXPECT_EQ(narrow->alscbrImages->PartRect(TALScrollbarArea::saScroller).width(), (sw - 36) * ratio / 100);
    // Scrolling moves the strip by the position's share of what is hidden.
    narrow->alscbrImages->setValue(100);
    // At 100 everything hidden has been scrolled past, so the right edges of strip and view meet.
    // The position is negative: a view of 600 puts the strip at 600 - 1040 = -440.
    EXPECT_EQ(narrow->plImages->x(), narrow->plImagesScroll->width() - narrow->plImages->width());
    // The band follows the list's width: wide again, it fits.
    List->resize(1300, 900);
    // Lets pending events run before the checks, so the panel may follow the new width through the
    // event loop and not only inside resize().
    QApplication::processEvents();
    EXPECT_FALSE(narrow->ImagesOverflow());
    EXPECT_TRUE(narrow->lLayer[0]->isHidden());
    EXPECT_TRUE(narrow->alscbrImages->isHidden());
}

TEST_F(PanelTest, ButtonColumnTagsAndHints)
{
    const QString path = WriteFile(MakeRecord("A.1", 1700000000));
    auto *p = new TIzmerPanel(path, List.get(), 0);
    struct Case {
        const char *name;
        std::function<void(TIzmerPanel *)> set;
        // A pointer to member, so that each row can name the button it checks. The expected tags
        // are even because a tag names a pair of glyphs, the second one at Tag + 1.
        TALGraphicButton *TIzmerPanel::*button;
        int tag;
        QString hint;
    };
    // The untouched contrast is written with one decimal. As soon as either end is changed, both
    // numbers have two, as in 0.30 and 1.00 in the rows below.
    const QString contrastDefault = LoadText(143) + "\n" + LoadText(144) + "0.0\n" + LoadText(145) + "1.0";
    const Case cases[] = {
        {"zoom 144", [](TIzmerPanel *) {}, &TIzmerPanel::algbnZoom, 12, LoadText(2623)},
        {"zoom 288", [](TIzmerPanel *q) { q->ImageSize = 288; }, &TIzmerPanel::algbnZoom, 14, LoadText(2624)},
        {"3D closed", [](TIzmerPanel *) {}, &TIzmerPanel::algbn3D, 38, LoadText(2644)},
        {"3D open", [](TIzmerPanel *q) { q->View3DShown = true; }, &TIzmerPanel::algbn3D, 40, LoadText(2645)},
        {"3D closed, saved files", [](TIzmerPanel *q) { q->ViewFiles->ViewImages = {QStringLiteral("3DView/1.jpg")}; }, &TIzmerPanel::algbn3D, 42,
         LoadText(2644)},
        {"3D open, saved files",
         [](TIzmerPanel *q) {
             // Movies alone are enough for the saved files glyph, just as images alone are in the
             // row before. Either list being filled raises the tag by 4, here from 40 to 44.
             q->ViewFiles->ViewMovies = {QStringLiteral("3DView/1.avi")};
             q->View3DShown = true;
         },
         &TIzmerPanel::algbn3D, 44, LoadText(2645)},
        {"contrast default", [](TIzmerPanel *) {}, &TIzmerPanel::algbnContrast, 4, contrastDefault},
        {"contrast set", [](TIzmerPanel *q) { q->ContrastLeft = 0.3; }, &TIzmerPanel::algbnContrast, 6,
         LoadText(143) + "\n" + LoadText(144) + "0.30\n" + LoadText(145) + "1.00"},
        {"contrast right set", [](TIzmerPanel *q) { q->ContrastRight = 0.9; }, &TIzmerPanel::algbnContrast, 6,
         LoadText(143) + "\n" + LoadText(144) + "0.00\n" + LoadText(145) + "0.90"},
        {"highlight off", [](TIzmerPanel *) {}, &TIzmerPanel::algbnSelect, 10, LoadText(139) + "\n" + LoadText(142)},
        {"highlight range",
         [](TIzmerPanel *q) {
             q->HighlightArea = true;
             q->HighlightLower = 0.25;
             q->HighlightUpper = 0.5;
         },
         &TIzmerPanel::algbnSelect, 8, LoadText(139) + "\n" + LoadText(140) + "0.25\n" + LoadText(141) + "0.50"},
        {"highlight benign",
         [](TIzmerPanel *q) {
             // Both kinds are set on purpose: the benign text, 908, takes precedence. The
             // suspicious text needs its flag without the benign one, as in the next row.
             q->HighlightArea = true;
             q->BenignChanges = true;
             q->SuspiciousChanges = true;
         },
         &TIzmerPanel::algbnSelect, 8, LoadText(139) + "\n" + LoadText(908)},
        {"highlight suspicious",
         [](TIzmerPanel *q) {
             q->HighlightArea = true;
             q->SuspiciousChanges = true;
         },
         &TIzmerPanel::algbnSelect, 8, LoadText(139) + "\n" + LoadText(909)},
        {"colour scale", [](TIzmerPanel *) {}, &TIzmerPanel::algbnColor, 2, LoadText(146)},
        {"grey scale", [](TIzmerPanel *q) { q->ColorScale = false; }, &TIzmerPanel::algbnColor, 0, LoadText(147)},
        {"16 colours", [](TIzmerPanel *q) { q->ColorCount = 0; }, &TIzmerPanel::algbnScale, 32,
         LoadText(2641) + " => " + LoadText(2642)},
        {"32 colours", [](TIzmerPanel *q) { q->ColorCount = 1; }, &TIzmerPanel::algbnScale, 34,
         LoadText(2642) + " => " + LoadText(2643)},
        {"64 colours", [](TIzmerPanel *) {}, &TIzmerPanel::algbnScale, 36, LoadText(2643) + " => " + LoadText(2641)},
        {"index map hidden", [](TIzmerPanel *) {}, &TIzmerPanel::algbnIN, 46, LoadText(2646)},
        {"index map shown", [](TIzmerPanel *q) { q->IndexMapShown = true; }, &TIzmerPanel::algbnIN, 50,
         LoadText(2647)},
        {"histogram, simple", [](TIzmerPanel *) {}, &TIzmerPanel::algbnHistogramm, 16, LoadText(25113)},
        {"histogram mode, simple", [](TIzmerPanel *q) { q->HistogramMode = true; }, &TIzmerPanel::algbnHistogramm,
         18, LoadText(2627)},
        {"norm comparison off", [](TIzmerPanel *) {}, &TIzmerPanel::algbnNormaHistogramm, 24, LoadText(2629)},
        {"norm comparison on", [](TIzmerPanel *q) { q->NormComparison = true; }, &TIzmerPanel::algbnNormaHistogramm,
         26, LoadText(2628)},
        {"images shown", [](TIzmerPanel *) {}, &TIzmerPanel::algbnImage, 30, LoadText(2625)},
        {"images hidden", [](TIzmerPanel *q) { q->ShowImages = false; }, &TIzmerPanel::algbnImage, 28,
         LoadText(2626)},
    };
    // One panel serves all rows, so what a row changes must be undone before the next. A new row
    // that touches another field needs that field added to the resets below, or it leaks into
    // later rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the state after construction, then the case's change.
        p->ImageSize = 144;
        p->View3DShown = false;
        p->ViewFiles->ViewImages.clear();
        p->ViewFiles->ViewMovies.clear();
        p->ContrastLeft = 0.0;
        p->ContrastRight = 1.0;
        p->HighlightArea = p->BenignChanges = p->SuspiciousChanges = false;
        p->ColorScale = true;
        p->ColorCount = 2;
        p->IndexMapShown = false;
        p->HistogramMode = false;
        p->NormComparison = false;
        p->ShowImages = true;
        c.set(p);
        // The rows write plain fields, which does not refresh the buttons. Tags and hints are
        // brought up to date by this call.
        p->UpdateInfoTexts();
        TALGraphicButton *b = p->*c.button;
        EXPECT_EQ(b->Tag, c.tag);
        EXPECT_EQ(b->toolTip(), c.hint);
    }
    // The compound histogram changes the histogram glyphs and brings the image and norm buttons.
    p->ShowImages = true;
    p->NormComparison = false;
    // This flag lives in the host, so the panel takes it in at its next UpdateInfoTexts(). The
    // histogram tags then move by 4: 16 becomes 20 and 18 becomes 22.
    Host.StatDown = true;
    p->HistogramMode = false;
    p->UpdateInfoTexts();
    EXPECT_EQ(p->algbnHistogramm->Tag, 20);
    EXPECT_TRUE(p->algbnImage->isHidden());
    EXPECT_TRUE(p->algbnNormaHistogramm->isHidden());
    p->HistogramMode = true;
    p->UpdateInfoTexts();
    EXPECT_EQ(p->algbnHistogramm->Tag, 22);
    // The image and norm buttons need both conditions, StatDown and HistogramMode. With StatDown
    // alone they were still hidden above.
    EXPECT_FALSE(p->algbnImage->isHidden());
    EXPECT_FALSE(p->algbnNormaHistogramm->isHidden());
    Host.StatDown = false;
    p->HistogramMode = false;
    p->UpdateInfoTexts();

    // The column: 3D, heterogeneity map, zoom, tool bar, histogram, 20 pixels apart from the first image.
    const int y0 = p->imMeasuring[0]->y() + p->plImagesScroll->y();
    // y0 is the picture's offset in the strip plus the offset of the scroll area, which gives a
    // position in the panel. With offsets of 2 and 24, y0 is 26 and the zoom button sits at 66.
    EXPECT_EQ(p->algbn3D->geometry(), QRect(2, y0, 20, 20));
    EXPECT_EQ(p->algbnIN->geometry(), QRect(2, y0 + 20, 20, 20));
    EXPECT_EQ(p->algbnZoom->geometry(), QRect(2, y0 + 40, 20, 20));
    EXPECT_EQ(p->plUprIzobr->geometry(), QRect(2, y0 + 60, 20, 20));
    EXPECT_EQ(p->algbnHistogramm->geometry(), QRect(2, y0 + 80, 20, 20));
    // Glyphs: the plain one until the pointer is over the button.
    p->algbnZoom->repaint();
    // repaint() paints at once, so GlyphIndex is already current here. At image size 144 the tag
    // is 12 and the plain glyph is 13.
    EXPECT_EQ(p->algbnZoom->GlyphIndex, p->algbnZoom->Tag + 1);
    EXPECT_EQ(p->algbnZoom->Glyphs->size(), size_t(kToolGlyphCount));
}

TEST_F(PanelTest, ScreeningModeAndDerivedViewsHideButtons)
{
    const QString path = WriteFile(MakeRecord("A.1", 1700000000));
    ProgramSettings->ScreeningMode = true;
    auto *screening = new TIzmerPanel(path, List.get(), 0);
    EXPECT_TRUE(screening->algbn3D->isHidden());
    EXPECT_TRUE(screening->plUprIzobr->isHidden());
    EXPECT_FALSE(screening->algbnZoom->isHidden());
    EXPECT_FALSE(screening->algbnHistogramm->isHidden());
    // Switched off again before the derived panel is made, so that its hidden buttons are not owed
    // to the screening mode.
    ProgramSettings->ScreeningMode = false;

    auto *derived = new TIzmerPanel(QString(), List.get(), 1);
    derived->UpdateInfoTexts();
    for (TALGraphicButton *b : {derived->algbn3D, derived->algbnImage, derived->algbnHistogramm, derived->algbnIN,
                                derived->algbnNormaHistogramm, derived->algbnAttachment})
        EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
    EXPECT_TRUE(derived->plUprIzobr->isHidden());
    EXPECT_FALSE(derived->algbnZoom->isHidden());
    // Without a file the panel shows nothing until its caller fills it.
    EXPECT_FALSE(derived->Expanded());
    // Hidden buttons leave no gap. In a file's panel zoom stands 40 pixels below the first image's
    // top; with the buttons above it hidden it moves up level with that top.
    EXPECT_EQ(derived->algbnZoom->y(), derived->imMeasuring[0]->y() + derived->plImagesScroll->y());
}

TEST_F(PanelTest, UnreadableFileIsReportedAndShowsNoData)
{
    // Must exist before the panel, because the message is raised while the constructor runs.
    ScriptedMessages boxes;
    const QString path = Base.filePath("1.tdb");
    auto *panel = new TIzmerPanel(path, List.get(), 0);
    // Exactly one message is expected, and the check also guards the index in the next line.
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_TRUE(boxes.Texts()[0].contains(path));
    // The panel is still constructed after the failure. It is left marked as holding no data, with
    // its pictures hidden and the resampler not called.
    EXPECT_EQ(panel->Data.Header.DataPresent, 0);
    for (TImageBox *im : panel->imMeasuring)
        EXPECT_TRUE(im->isHidden());
    EXPECT_EQ(ResampleCalls, 0);
}

TEST_F(PanelTest, GlyphSheetsHoldEveryGlyph)
{
    const auto &tools = ToolGlyphs();
    ASSERT_EQ(tools.size(), size_t(kToolGlyphCount));
    for (size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tools[i].size(), QSize(20, 20));
        // Something is drawn in every cell.
        const QImage img = tools[i].toImage();
        // Also ends both loops at the first pixel that is not fully transparent. A single such
        // pixel is enough for a cell to count as drawn.
        bool drawn = false;
        for (int y = 0; y < img.height() && !drawn; ++y)
            for (int x = 0; x < img.width() && !drawn; ++x)
                drawn = qAlpha(img.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn);
    }
    // Highlighted and plain glyphs of a pair differ.
    EXPECT_NE(tools[12].toImage(), tools[13].toImage());
    ASSERT_EQ(AttachmentGlyphs().size(), 2u);
    EXPECT_EQ(AttachmentGlyphs()[0].size(), QSize(11, 20));
}
