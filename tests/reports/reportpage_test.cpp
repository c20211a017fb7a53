// The printed report page in its own units: the rule, the frames, where the fields begin, the disclaimer's
// place with and without a signature, texts kept inside their rectangles, and the wrapping of long words.
#include "tests/reports/report_fixture.h"

#include "reports/reportpage.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
// Sets nine text fields, none of them empty, so a test that needs a missing signature or
// disclaimer takes this set and clears that field.
ReportPageTexts SomeTexts()
{
    ReportPageTexts t;
    t.Organization = QStringLiteral("City hospital;;Screening department");
    t.Device = QStringLiteral("Impedance mammograph");
    t.Place = QStringLiteral("Room 12");
    t.Doctor = QStringLiteral("Dr. Wang");
    t.Signature = QStringLiteral("Signature ____________");
    t.Disclaimer = QStringLiteral("This report does not replace a diagnosis.;;Second line.");
    t.Conclusion = QStringLiteral("No changes.");
    t.Interpretation = QStringLiteral("Normal conductivity.");
    t.Suggestion = QStringLiteral("Next examination in a year.");
    return t;
}

// Draws at one pixel per page unit, with no scaling on the painter, so the tests can use page
// coordinates directly as pixel positions in the returned image.
QImage Page(const ReportPageTexts &t, const ReportPageValues &v = {})
{
    QImage img(kReportPageWidth, kReportPageHeight, QImage::Format_RGB32);
    img.fill(Qt::red); // the page paints its own white
    QPainter p(&img);
    DrawReportPage(p, BuildReportPageLayout(), t, v);
    return img;
}

// Exact comparison: grey pixels from smoothed text count as ink, and so does any red the page left
// unpainted. The point must lie on the image, since pixel() has no defined result outside it.
bool White(const QImage &img, int x, int y) { return img.pixel(x, y) == qRgb(255, 255, 255); }

// The first row of region holding a non-white pixel, or -1.
int FirstInkRow(const QImage &img, const QRect &region)
{
    // QRect's bottom() and right() are the last row and column inside, hence <=. A rectangle at
    // row 639 with height 1 is scanned at row 639 alone, and one with height 0 is not scanned at
    // all and gives -1.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (!White(img, x, y))
                return y;
    return -1;
}

bool Ink(const QImage &img, const QRect &region) { return FirstInkRow(img, region) >= 0; }
} // namespace

TEST(ReportPage, RuleAndFramesAtTheirPlaces)
{
    const QImage img = Page(SomeTexts());
    // The rule: five rows from 267 to 271, from x 12 to 572.
    for (int x : {12, 300, 572}) {
        for (int y = 267; y <= 271; ++y)
            EXPECT_EQ(img.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
        EXPECT_TRUE(White(img, x, 266)) << x;
        EXPECT_TRUE(White(img, x, 272)) << x;
    }
    // Row 269 is the middle of the rule, so these two points lie just beyond its left and right
    // ends.
    EXPECT_TRUE(White(img, 11, 269));
    EXPECT_TRUE(White(img, 573, 269));
    // The seven frames through their corners (left, top, right, bottom).
    const int frames[7][4] = {{12, 294, 391, 320}, {12, 318, 202, 344}, {12, 343, 202, 369}, {201, 318, 391, 344},
                              {201, 343, 391, 369}, {390, 294, 573, 344}, {390, 343, 573, 369}};
    // Each frame is filled white in turn: an edge stays where no later frame's inside covers it.
    auto covered = [&](int index, int x, int y) {
        // Later frames are painted over earlier ones, so the table must stay in drawing order. The
        // comparisons are strict because a later frame's own border is black too. Point (100, 320)
        // of frame 0 lies inside frame 1 and is skipped, while (12, 320) is on frame 1's left edge
        // and must still be black.
        for (int j = index + 1; j < 7; ++j)
            if (x > frames[j][0] && x < frames[j][2] && y > frames[j][1] && y < frames[j][3])
                return true;
        return false;
    };
    // Counts the points really compared, as edge() returns silently for covered ones.
    int checked = 0;
    for (int i = 0; i < 7; ++i) {
        const auto &f = frames[i];
        auto edge = [&](int x, int y) {
            if (covered(i, x, y))
                return;
            ++checked;
            EXPECT_EQ(img.pixel(x, y), qRgb(0, 0, 0)) << "frame " << i << " at " << x << "," << y;
        };
        for (int x = f[0]; x <= f[2]; ++x) {
            edge(x, f[1]);
            edge(x, f[3]);
        }
        for (int y = f[1]; y <= f[3]; ++y) {
            edge(f[0], y);
            edge(f[2], y);
        }
    }
    // Guards against covered() skipping too much. The seven outlines have 3450 points with corners
    // counted twice, and 2375 of them remain uncovered.
    EXPECT_GT(checked, 2000);
    // Points close to the frames: one column left of them, one column inside the first, one right
    // of the last edge at 573, one row below 369 and two rows above 294. White at x 13 also shows
    // that the left edge is one pixel wide.
    EXPECT_TRUE(White(img, 11, 300));
    EXPECT_TRUE(White(img, 13, 300));
    EXPECT_TRUE(White(img, 574, 300));
    EXPECT_TRUE(White(img, 300, 370));
    EXPECT_TRUE(White(img, 100, 292));
}

TEST(ReportPage, FieldsBeginOnePixelRightOfTheirLabels)
{
    const ReportPageLayout l = BuildReportPageLayout();
    const std::pair<QRect, QRect> pairs[6] = {{l.DeviceLabel, l.DeviceField},         {l.PlaceLabel, l.PlaceField},
                                              {l.NoteLabel, l.Note},                   {l.InterpretationLabel, l.Interpretation},
                                              {l.SuggestionLabel, l.Suggestion},       {l.DoctorLabel, l.Doctor}};
    // Label widths depend on the font in use, so the expected sizes are measured with the page's
    // own font instead of being written as numbers.
    const QFontMetrics fm(ReportPageFont());
    for (const auto &[label, field] : pairs) {
        EXPECT_EQ(label.left(), 12);
        EXPECT_GT(label.width(), 20);
        EXPECT_EQ(label.height(), fm.height());
        // left() + width() is the first column after the label, and the 1 leaves that column
        // blank. A label 50 wide covers 12 to 61, and its field begins at 63.
        EXPECT_EQ(field.left(), label.left() + label.width() + 1);
        // The sum is the column after the field, so the last column in it is 572 however wide the
        // label is.
        EXPECT_EQ(field.left() + field.width(), 573);
        EXPECT_EQ(field.top(), label.top());
    }
    EXPECT_EQ(l.DeviceLabel.width(), fm.horizontalAdvance(QStringLiteral("Device :")));
    EXPECT_EQ(l.Doctor.bottom() + 1, 601);
    // The device text's ink begins inside its field, not on the label.
    ReportPageTexts t;
    // Narrow upright letters start close to their left edge, so the first ink tells where the text
    // was placed to within a few pixels.
    t.Device = QStringLiteral("IIII");
    const QImage img = Page(t);
    int firstInk = -1;
    // Scans column by column from just after the label. The break leaves the inner loop alone, so
    // the test on firstInk ends the outer one. With no ink at all the value stays -1 and the next
    // check fails.
    for (int x = l.DeviceLabel.right() + 1; x < 573 && firstInk < 0; ++x)
        for (int y = l.DeviceField.top(); y <= l.DeviceField.bottom(); ++y)
            if (!White(img, x, y)) {
                firstInk = x;
                break;
            }
    EXPECT_GE(firstInk, l.DeviceField.left());
    EXPECT_LT(firstInk, l.DeviceField.left() + 4);
}

TEST(ReportPage, SignatureAndDisclaimerPlaces)
{
    const ReportPageLayout l = BuildReportPageLayout();
    // The doctor field ends at row 600, so this region, from row 602 to the foot of the page,
    // misses it and takes in the signature and the disclaimer.
    const QRect below(0, 602, kReportPageWidth, kReportPageHeight - 602);
    ReportPageTexts t = SomeTexts();
    // With a signature: the disclaimer heading at 639.
    QImage img = Page(t);
    EXPECT_GE(FirstInkRow(img, QRect(12, 639, l.DisclaimerLabel.width(), 140)), 639);
    EXPECT_FALSE(Ink(img, QRect(12, 639 - 0, 1, 1)));
    EXPECT_TRUE(Ink(img, l.DisclaimerLabel));
    EXPECT_TRUE(Ink(img, l.Disclaimer));
    // Without one: heading and text 31 units higher.
    t.Signature.clear();
    img = Page(t);
    // 639 less 31 is 608.
    EXPECT_EQ(l.DisclaimerLabelUnsigned.top(), 608);
    const int heading = FirstInkRow(img, below);
    EXPECT_GE(heading, 608);
    EXPECT_LT(heading, 608 + l.DisclaimerLabel.height());
    EXPECT_TRUE(Ink(img, QRect(12, 627, 561, 11)));
    // Without a disclaimer: white below the doctor, whatever the signature.
    t.Disclaimer.clear();
    EXPECT_FALSE(Ink(Page(t), below));
    t.Signature = QStringLiteral("Signed");
    img = Page(t);
    EXPECT_TRUE(Ink(img, l.Signature));
    EXPECT_FALSE(Ink(img, QRect(0, 640, kReportPageWidth, 140)));
}

TEST(ReportPage, TextsStayInsideTheirRectangles)
{
    const ReportPageLayout l = BuildReportPageLayout();
    ReportPageTexts t;
    // Forty repeats of 18 characters make 720 characters, more than the rectangles can hold, so
    // the drawing has to drop or clip what does not fit.
    QString lots;
    for (int i = 0; i < 40; ++i)
        lots += QStringLiteral("overflowing words ");
    t.Conclusion = lots + QStringLiteral(";;") + lots;
    t.Organization = lots;
    t.Device = QString(200, QLatin1Char('W')); // one word, far too long
    const QImage img = Page(t);
    // Nothing between the conclusion and the interpretation, nor right of x 573.
    EXPECT_TRUE(Ink(img, l.Note));
    // The height is written as end minus start: beginning at bottom() + 1 with 443 - bottom() - 1
    // rows, the strip ends at row 442. The strip under the device field ends at row 124 in the
    // same way.
    EXPECT_FALSE(Ink(img, QRect(0, l.Note.bottom() + 1, kReportPageWidth, 443 - l.Note.bottom() - 1)));
    // Stops at row 259, above the rule and the frames, whose right edge is itself black at x 573.
    EXPECT_FALSE(Ink(img, QRect(573, 0, kReportPageWidth - 573, 260)));
    EXPECT_FALSE(Ink(img, QRect(0, 38, kReportPageWidth, 44 - 38))); // below the organization
    EXPECT_FALSE(Ink(img, QRect(0, l.DeviceField.bottom() + 1, kReportPageWidth, 125 - l.DeviceField.bottom() - 1)));
}

TEST(ReportPage, WrapsAtWordsAndEndsATooLongWordWithAnEllipsis)
{
    const QFontMetrics fm(ReportPageFont());
    // The width is exactly that of two words, so "alpha beta" must be accepted as a full line
    // while a third word goes to the next one.
    const int w = fm.horizontalAdvance(QStringLiteral("alpha beta"));
    // The cases fix how breaks count: \r\n is one break, two \n in a row keep an empty line
    // between them, and an empty text gives one empty line instead of an empty list.
    const struct {
        QString Text;
        QStringList Lines;
    } cases[] = {
        {"alpha beta gamma", {"alpha beta", "gamma"}},
        {"alpha\r\nbeta", {"alpha", "beta"}},
        {"alpha\n\nbeta", {"alpha", "", "beta"}},
        {"", {""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WrapReportText(c.Text, fm, w), c.Lines) << c.Text.toStdString();
    const QStringList longWord = WrapReportText(QStringLiteral("a supercalifragilisticexpialidocious b"), fm, w);
    // ASSERT, not EXPECT, because the indexing below needs all three lines to exist. The shortened
    // word stands on a line of its own, and neither "a" nor "b" is joined to it.
    ASSERT_EQ(longWord.size(), 3);
    EXPECT_EQ(longWord[0], "a");
    EXPECT_TRUE(longWord[1].endsWith(QChar(0x2026))) << longWord[1].toStdString();
    EXPECT_LE(fm.horizontalAdvance(longWord[1]), w);
    EXPECT_EQ(longWord[2], "b");
    // Chinese text breaks between its characters.
    const QString chinese = QStringLiteral("乳腺筛查报告乳腺筛查报告乳腺筛查报告");
    const QStringList lines = WrapReportText(chinese, fm, w);
    EXPECT_GT(lines.size(), 1);
    // Joining without a separator must give back the input, so breaking between characters neither
    // loses nor adds one.
    EXPECT_EQ(lines.join(QString()), chinese);
    for (const QString &line : lines)
        EXPECT_LE(fm.horizontalAdvance(line), w);
}
