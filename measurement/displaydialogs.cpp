/*
 * Turns contrast values into side panel widths and back, paints the contrast bar, and decides
 * which keys the decimal edits accept. Widths are truncated to whole pixels, and the way back goes
 * through ScanDecimal as two-decimal text, which lets ContrastPresetOf compare doubles exactly.
 * FilterDecimalKey takes a key event, asks the rule it is given (ContrastKeyFilter or
 * HighlightKeyFilter fit) and either drops the key, inserts the replacement or leaves the event to
 * the edit. No state is kept between calls.
 */
#include "measurement/displaydialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>
#include <cstdio>

#include "measurement/layertables.h"

void SetEditTextFromCode(QLineEdit *edit, const QString &text)
{
    // QLineEdit cuts a set text at maxLength, so the limit is raised first; it stays raised
    // afterwards.
    if (edit->maxLength() < text.size())
        edit->setMaxLength(int(text.size()));
    edit->setText(text);
}

int ContrastLeftWidth(double left)
{
    // Example: 0.3 gives 0.8 * 184 = 147.2, so 147 pixels; ContrastLeftFromWidth(147) computes
    // 0.2989 and returns 0.30.
    return int((left + 0.5) * kContrastPixelsPerUnit);
}

int ContrastRightWidth(double right)
{
    return int((1.5 - right) * kContrastPixelsPerUnit);
}

namespace {
double TwoDecimals(double v)
{
    // Reading the printed text back gives the same double as the literal 0.3 or 0.8, which plain
    // arithmetic on widths would not.
    return ScanDecimal(QString::asprintf("%1.2f", v));
}
} // namespace

double ContrastLeftFromWidth(int width)
{
    return TwoDecimals(double(width) / kContrastPixelsPerUnit - 0.5);
}

double ContrastRightFromWidth(int width)
{
    return TwoDecimals(1.5 - double(width) / kContrastPixelsPerUnit);
}

ContrastPreset ContrastPresetOf(double left, double right)
{
    // Exact comparison works for values read from decimal text; a value computed without that
    // rounding would fall through to Manually.
    if (left == 0.3 && right == 1.0)
        return ContrastPreset::Gain;
    if (left == 0.8 && right == 1.0)
        return ContrastPreset::Cancer;
    if (left == 0.0 && right == 0.4)
        return ContrastPreset::Infiltration;
    return ContrastPreset::Manually;
}

std::optional<std::pair<double, double>> ContrastPresetValues(ContrastPreset preset)
{
    switch (preset) {
    case ContrastPreset::Gain: return std::pair{0.3, 1.0};
    case ContrastPreset::Cancer: return std::pair{0.8, 1.0};
    case ContrastPreset::Infiltration: return std::pair{0.0, 0.4};
    case ContrastPreset::Manually: break;
    }
    return std::nullopt;
}

namespace {
const uint32_t *PaletteOf(uint8_t colorCount)
{
    return colorCount == 0 ? Palette16.data() : colorCount == 1 ? Palette32.data() : Palette64.data();
}
} // namespace

QImage ContrastBarPicture(bool colorScale, uint8_t colorCount, bool invert)
{
    // The limit keeps the shift, the palette choice and the last index in step: 0, 1 and 2 mean
    // 16, 32 and 64 steps.
    colorCount = std::min<uint8_t>(colorCount, 2);
    const uint32_t *palette = PaletteOf(colorCount);
    const int shift = 4 - colorCount;
    QImage picture(256, 10, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        const int k = invert ? 255 - x : x;
        uint32_t colour;
        if (colorScale) {
            colour = palette[k >> shift];
        } else {
            // Clearing the low bits gives the grey steps: with 16 steps, k = 255 becomes 240
            // (0xF0), so pure white is not reached.
            const uint32_t g = uint32_t((k >> shift) << shift);
            colour = (g << 16) | (g << 8) | g;
        }
        for (int y = 0; y < 10; ++y)
            reinterpret_cast<QRgb *>(picture.scanLine(y))[x] = 0xFF000000u | colour;
    }
    return picture;
}

ContrastBarColours ContrastBarColoursOf(bool colorScale, uint8_t colorCount, bool invert)
{
    colorCount = std::min<uint8_t>(colorCount, 2);
    const uint32_t *palette = PaletteOf(colorCount);
    const int last = (16 << colorCount) - 1;
    uint32_t low = colorScale ? palette[0] : 0x000000;
    uint32_t high = colorScale ? palette[last] : 0xF0F0F0;
    // Inversion exchanges only the side panels; the splitter colour does not depend on it.
    if (invert)
        std::swap(low, high);
    return {low, high, colorScale ? 0xFFFFFFu : palette[0]};
}

ContrastBarColours CaptureContrastBarColoursOf(bool colorScale, uint8_t colorCount, bool invert)
{
    colorCount = std::min<uint8_t>(colorCount, 2);
    const uint32_t *palette = PaletteOf(colorCount);
    const int last = (16 << colorCount) - 1;
    // Exchanges the red and blue bytes and keeps green: 0x112233 becomes 0x332211.
    const auto bgr = [](uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
    uint32_t left = colorScale ? bgr(palette[last]) : 0x000000;
    uint32_t right = colorScale ? bgr(palette[0]) : 0xF0F0F0;
    if (invert)
        std::swap(left, right);
    return {left, right, colorScale ? 0xFFFFFFu : bgr(palette[0])};
}

double ScanDecimal(const QString &text)
{
    // "%f" as sscanf reads it: a leading number, whatever follows; no number gives 0.
    const QByteArray bytes = text.trimmed().toLatin1();
    double v = 0.0;
    // sscanf also accepts "inf" and "nan"; the finite check turns these into 0 as well.
    if (std::sscanf(bytes.constData(), "%lf", &v) != 1 || !std::isfinite(v))
        return 0.0;
    return v;
}

namespace {
// Rules shared by both filters; negative: the contrast edits' "-".
std::optional<QChar> DecimalKeyFilter(const QString &t, int c, QChar key, bool negative)
{
    if (key == QChar(8))
        return key;
    // d and m are the 1-based positions of the point and the minus, 0 when absent; thus d also
    // counts the characters up to and including the point.
    const int n = int(t.size());
    const int d = int(t.indexOf(QLatin1Char('.'))) + 1;
    const int m = int(t.indexOf(QLatin1Char('-'))) + 1;
    if (key == QLatin1Char('-')) {
        if (negative && m == 0)
            return key;
        return std::nullopt;
    }
    if (key == QLatin1Char('.') || key == QLatin1Char(',')) {
        // A point needs a character before it and may occur once.
        if (d == 0 && c > 0 && n > 0)
            return QChar(QLatin1Char('.'));
        return std::nullopt;
    }
    if (key.isDigit() && key.unicode() < 128) {
        // With one digit already there and no point, the next key must be the point: "5" and,
        // where a minus is allowed, "-5" refuse another digit.
        const bool oneBeforePoint = negative ? (m == 0 && d == 0 && n > 0) || (m > 0 && d == 0 && n == 2)
                                             : d == 0 && n > 0;
        // The other two cases refuse a digit before the point when something already stands there,
        // and a third decimal: in "0.25" (n = 4, d = 2) a digit at caret 4 is dropped, in "0.2" it
        // passes.
        if (oneBeforePoint || (d > 1 && c < d) || (d > 0 && n - d >= 2 && c >= d))
            return std::nullopt;
        return key;
    }
    return std::nullopt;
}
} // namespace

std::optional<QChar> ContrastKeyFilter(const QString &text, int caret, QChar key)
{
    return DecimalKeyFilter(text, caret, key, true);
}

int ContrastMaxLength(const QString &text)
{
    // Room for "-0.25" or "0.25", the longest forms the key filter builds.
    return text.contains(QLatin1Char('-')) ? 5 : 4;
}

std::optional<QChar> HighlightKeyFilter(const QString &text, int caret, QChar key)
{
    return DecimalKeyFilter(text, caret, key, false);
}

bool FilterDecimalKey(QLineEdit *edit, QKeyEvent *event, DecimalKeyRule rule)
{
    const QString text = event->text();
    const int key = event->key();
    // Returning false leaves these keys to the edit and the dialog; arrow keys carry no text and
    // leave here too.
    if (text.isEmpty() || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
        key == Qt::Key_Tab || key == Qt::Key_Delete)
        return false;
    const QChar typed = key == Qt::Key_Backspace ? QChar(8) : text.at(0);
    const auto in = rule(edit->text(), edit->cursorPosition(), typed);
    if (!in)
        return true;
    if (*in == typed)
        return false;
    // ',' becomes '.': typed here as the user would have typed it.
    if (!edit->isReadOnly()) {
        // Read-only blocks the user's typing but not insert(), hence the check above. The comma
        // counts as handled either way, so the edit does not see it.
        edit->insert(QString(*in));
        emit edit->textEdited(edit->text());
    }
    return true;
}

HighlightControls HighlightControlsOf(bool highlight, bool benign, bool suspicious)
{
    // The edits can be written only while highlighting is on and neither grading box is set.
    return {highlight, highlight, !highlight || benign || suspicious};
}

std::pair<double, double> HighlightShownRange(bool benign, bool suspicious, double benignLower, double benignUpper,
                                              double suspiciousLower, double suspiciousUpper)
{
    if (benign && suspicious)
        return {benignLower, suspiciousUpper};
    if (benign)
        return {benignLower, benignUpper};
    // Also the answer when both switches are off.
    return {suspiciousLower, suspiciousUpper};
}
