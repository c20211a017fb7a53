#pragma once
// Glyph sheets of the layer panel's graphic buttons (drawn for this program, kept in panelglyphs.qrc).
// Sheet cells are numbered as the buttons' Tags: Tag = highlighted glyph, Tag + 1 = plain glyph.
#include <QPixmap>
#include <vector>

inline constexpr int kToolGlyphSize = 20;
inline constexpr int kToolGlyphCount = 62;
inline constexpr int kAttachmentGlyphWidth = 11;

// Glyph `index` of the tool-button sheet (20 x 20); an empty pixmap for an index outside the sheet.
QPixmap ToolGlyph(int index);
// Glyph `index` (0 highlighted, 1 plain) of the attachment button's sheet (11 x 20).
QPixmap AttachmentGlyph(int index);

// The whole sheets, as the graphic buttons take them.
const std::vector<QPixmap> &ToolGlyphs();
const std::vector<QPixmap> &AttachmentGlyphs();
