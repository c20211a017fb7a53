/*
 * Cuts each SVG glyph sheet into equal-width pixmaps on first use and keeps them for the rest of
 * the run, so the references handed out stay valid and single glyphs are looked up in the same
 * vectors.
 */
#include "measurement/panelglyphs.h"

#include <QImageReader>
#include <vector>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE may not be used inside one.
static void InitPanelGlyphResources()
{
    // The resource lives in a static library: register it explicitly.
    static const bool done = [] {
        Q_INIT_RESOURCE(panelglyphs);
        return true;
    }();
    (void)done;
}

namespace {

std::vector<QPixmap> CutSheet(const QString &path, int cellWidth, int count)
{
    InitPanelGlyphResources();
    std::vector<QPixmap> cells;
    QImageReader reader(path);
    const QImage sheet = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Cell i starts at x = i * cellWidth: tool glyph 3 covers columns 60 to 79. An unreadable
    // sheet still gives count entries, all empty pixmaps, so indexes keep their meaning.
    for (int i = 0; i < count; ++i)
        cells.push_back(sheet.isNull() ? QPixmap()
                                    : QPixmap::fromImage(sheet.copy(i * cellWidth, 0, cellWidth, sheet.height())));
    return cells;
}

} // namespace

const std::vector<QPixmap> &ToolGlyphs()
{
    static const std::vector<QPixmap> sheet =
        CutSheet(QStringLiteral(":/panel/toolbuttons.svg"), kToolGlyphSize, kToolGlyphCount);
    return sheet;
}

const std::vector<QPixmap> &AttachmentGlyphs()
{
    static const std::vector<QPixmap> sheet =
        CutSheet(QStringLiteral(":/panel/attachment.svg"), kAttachmentGlyphWidth, 2);
    return sheet;
}

QPixmap ToolGlyph(int index)
{
    const auto &sheet = ToolGlyphs();
    return index >= 0 && size_t(index) < sheet.size() ? sheet[size_t(index)] : QPixmap();
}

QPixmap AttachmentGlyph(int index)
{
    const auto &sheet = AttachmentGlyphs();
    return index >= 0 && size_t(index) < sheet.size() ? sheet[size_t(index)] : QPixmap();
}
