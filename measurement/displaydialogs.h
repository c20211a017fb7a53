#pragma once
// The rules of the contrast and highlight dialogs that need no window: the contrast bar's scale and
// picture, the presets, the key filters of their decimal edits and the highlight dialog's control states.
// Also what the dialogs preview into besides a panel.
#include <QChar>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "measurement/layerrender.h"
// The system's critical-stop sound (CriticalStopSound, PlayCriticalStop), shared with other forms.
#include "settings/criticalsound.h"

class QKeyEvent;
class QLineEdit;

// A window that shows the dialogs' live preview (a histogram window): it takes the display values named
// by `fields` (PanelDisplayField bits), draws again and renews its hints.
class TDisplayPreview {
public:
    virtual ~TDisplayPreview() = default;
    virtual void PreviewDisplay(const LayerDisplayState &state, unsigned fields) = 0;
    // The ranges its last drawing graded: benign and suspicious, lower and upper bound each.
    virtual void GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                              double &suspiciousUpper) const = 0;
};


// A text the dialog writes itself: the edit's length limit holds for typing only.
void SetEditTextFromCode(QLineEdit *edit, const QString &text);

// ---- contrast

// The bar stands for -0.5 at its left edge to 1.5 at its right edge, 184 pixels per unit.
inline constexpr int kContrastPixelsPerUnit = 184;
// Width of the left side panel for a left value, of the right one for a right value (toward zero).
int ContrastLeftWidth(double left);
int ContrastRightWidth(double right);
// The values a side panel's width stands for, kept to two decimals ("%1.2f" read back).
double ContrastLeftFromWidth(int width);
double ContrastRightFromWidth(int width);

enum class ContrastPreset { Gain, Cancer, Infiltration, Manually };
// The preset whose values equal left and right exactly, else Manually.
ContrastPreset ContrastPresetOf(double left, double right);
// The values of a preset (Manually: none).
std::optional<std::pair<double, double>> ContrastPresetValues(ContrastPreset preset);

// The 256 x 10 picture of the bar: palette entry (or grey level) k >> (4 - colorCount), k = x or 255 - x.
QImage ContrastBarPicture(bool colorScale, uint8_t colorCount, bool invert);
// Colours (0x00RRGGBB) of the side panels (what values outside the window show) and of the splitters.
struct ContrastBarColours {
    uint32_t Min, Max, Splitter;
};
ContrastBarColours ContrastBarColoursOf(bool colorScale, uint8_t colorCount, bool invert);
// The capture station's colours (0x00RRGGBB as shown): with the colour scale the left panel takes the last
// palette entry and the right one the first (exchanged with inversion), splitters white; grey levels as
// above, splitters the first entry. Its palette entries are taken as blue-green-red values, so red and
// blue change places on the screen: not inverted, the left panel shows dark blue and the right dark red.
ContrastBarColours CaptureContrastBarColoursOf(bool colorScale, uint8_t colorCount, bool invert);

// A number of a decimal edit's text ("%f"); a text that is no number is 0.
double ScanDecimal(const QString &text);

// The character filter of the contrast edits: the character that goes in (',' becomes '.'), or none when
// the key is dropped. text: the edit's text before the key, caret: characters before the caret.
std::optional<QChar> ContrastKeyFilter(const QString &text, int caret, QChar key);
// The edit's maximum length before the key: 5 when the text holds '-', else 4.
int ContrastMaxLength(const QString &text);
// The character filter of the highlight edits (never negative).
std::optional<QChar> HighlightKeyFilter(const QString &text, int caret, QChar key);

// What a key press in one of the dialogs' decimal edits does under a character filter: true when the
// key is dropped, or taken here (',' typed as '.'); false when the edit handles it itself (a character
// that passes, Backspace, and keys that type no character: the editing keys, Tab, Enter, Esc).
using DecimalKeyRule = std::optional<QChar> (*)(const QString &text, int caret, QChar key);
bool FilterDecimalKey(QLineEdit *edit, QKeyEvent *event, DecimalKeyRule rule);

// ---- highlight

// The highlight dialog's controls for its three boxes.
struct HighlightControls {
    bool ManualEnabled;  // the radio button Manually
    bool GradingEnabled; // the two grading boxes
    bool EditsReadOnly;  // both edits (their labels grey)
};
HighlightControls HighlightControlsOf(bool highlight, bool benign, bool suspicious);

// The range a histogram window shows for its grading switches: benign alone its benign range,
// suspicious alone its suspicious range, both the benign lower and the suspicious upper bound.
std::pair<double, double> HighlightShownRange(bool benign, bool suspicious, double benignLower, double benignUpper,
                                              double suspiciousLower, double suspiciousUpper);
