// The status lines that name a folder: too narrow for the whole path, they leave out its start, say so with
// an ellipsis and keep the last folders whole; the whole path shows on hover.
#include "settings/pathline.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {
const QString Head = QStringLiteral("Patients base: ");
const QString Path = QStringLiteral("/media/clinic/archive of the screening department/2026/December_2026");
const QChar Ellipsis(0x2026);

QFont LineFont()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    return f;
}
} // namespace

TEST(PathLine, TooNarrowItLeavesOutTheStartAndKeepsTheLastFoldersWhole)
{
    const QFontMetrics fm(LineFont());
    const auto width = [&](const QString &s) { return fm.horizontalAdvance(s); };
    const struct {
        const char *What;
        int Width;
        QString Shown;
    } cases[] = {
        {"room for all", width(Head + Path), Head + Path},
        {"room for the last two folders", width(Head + Ellipsis + "/2026/December_2026") + 2,
         Head + Ellipsis + "/2026/December_2026"},
        {"room for the last folder only", width(Head + Ellipsis + "/2026/December_2026") - 1,
         Head + Ellipsis + "/December_2026"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const QString shown = PathLineText(Head, Path, fm, c.Width);
        EXPECT_EQ(shown, c.Shown);
        EXPECT_LE(width(shown), c.Width);
    }
    // Not even the last folder fits: the end of its name after the ellipsis, never the start.
    const int narrow = width(Head + "ber_2026") + width(Ellipsis) + 1;
    const QString shown = PathLineText(Head, Path, fm, narrow);
    EXPECT_TRUE(shown.startsWith(Head + Ellipsis)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("2026"))) << shown.toStdString();
    EXPECT_LE(width(shown), narrow);
}

TEST(PathLine, TheLabelRefitsAtEveryWidthAndShowsTheWholePathOnHover)
{
    TPathLine line;
    line.setFont(LineFont());
    line.resize(2000, 16);
    line.show(); // a shown line gets its resizes at once
    line.SetPathLine(Head, Path);
    EXPECT_EQ(line.text(), Head + Path);
    EXPECT_EQ(line.toolTip(), Path);
    line.resize(line.fontMetrics().horizontalAdvance(Head + Ellipsis + "/December_2026") + 4, 16);
    EXPECT_EQ(line.text(), Head + Ellipsis + "/December_2026");
    EXPECT_EQ(line.toolTip(), Path) << "the whole path on hover";
    line.resize(2000, 16);
    EXPECT_EQ(line.text(), Head + Path) << "wide again, whole again";
}
