#include "measurement/panelglyphs.h"

#include <QImageReader>
#include <QList>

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

QList<QPixmap> CutSheet(const QString &path, int cellWidth, int count)
{
    InitPanelGlyphResources();
    QList<QPixmap> cells;
    QImageReader reader(path);
    const QImage sheet = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < count; ++i)
        cells.append(sheet.isNull() ? QPixmap()
                                    : QPixmap::fromImage(sheet.copy(i * cellWidth, 0, cellWidth, sheet.height())));
    return cells;
}

} // namespace

QPixmap ToolGlyph(int index)
{
    static const QList<QPixmap> sheet = CutSheet(QStringLiteral(":/panel/toolbuttons.svg"), kToolGlyphSize,
                                                 kToolGlyphCount);
    return index >= 0 && index < sheet.size() ? sheet[index] : QPixmap();
}

QPixmap AttachmentGlyph(int index)
{
    static const QList<QPixmap> sheet = CutSheet(QStringLiteral(":/panel/attachment.svg"), kAttachmentGlyphWidth, 2);
    return index >= 0 && index < sheet.size() ? sheet[index] : QPixmap();
}
