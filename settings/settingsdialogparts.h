#pragma once
// What the settings dialogs of both stations share: their black tab pages, the controls of the calculation
// values and of one working mode's image group filled from and read into the dialog's values, a SAVE that
// keeps the dialog open when nothing could be written, and the settings object reading the file again
// when they close.
#include "settings/inisettingslogic.h"

#include <QRgb>

#include <array>
#include <functional>

class QAbstractButton;
class QLineEdit;
class QTabWidget;
class QWidget;
class TFormBase;

// A tab page with the caption of textId, black behind its controls.
QWidget *NewSettingsPage(QTabWidget *pages, const char *name, int textId);

// The page control's own look: black tabs in grey, the chosen tab in white, a black pane framed in
// paneBorder. Only the tab bar takes a style sheet and the pane is drawn by a style of the page control
// alone: a style sheet on the page control would reach every control on its pages and draw each edit's
// field white whatever its paint hook chose (typed text white on white while focused, disabled edits
// looking enabled).
void StyleSettingsPages(QTabWidget *pages, QRgb paneBorder);

// SAVE: save writes the file. When it throws nothing was written: the dialog stays open with what was
// entered, and the error goes on to the handler's guard, which shows it. A file written whose folder's
// flush failed (EFileNotOnDisk) holds what was entered: the dialog stays open for the message, with the
// save button off until the next change.
void SaveKeepingDialogOpen(TFormBase &dialog, QWidget *saveButton, const std::function<void()> &save);

// Closing the dialog, by SAVE, CANCEL or Esc alike, makes the program's settings object read the file
// again, once (closed remembers it).
void RereadSettingsOnClose(bool &closed);

// The calculation values' controls: the conductivity correction, the scale bounds and the relative scale.
struct TSettingsCalculationControls {
    QLineEdit *Correction, *ScaleMin, *ScaleMax;
    QAbstractButton *RelativeScale;
};
void ShowCalculationValues(const TSettingsCalculationControls &c, const TSettingsDialogValues &v);
void ReadCalculationValues(const TSettingsCalculationControls &c, TSettingsDialogValues &v);

// One working mode's image group with all its controls (the workstation's diagnostics page, the capture
// station's image page). Scales: the 16, 32 and 64 colour buttons; a number of colours other than 0, 1
// or 2 checks none of them.
struct TSettingsImageControls {
    QLineEdit *ContrastLeft, *ContrastRight, *HighlightLower, *HighlightUpper;
    QAbstractButton *InvertingScale, *ColorScale, *ShowIntegralImage, *HighlightArea, *BenignChanges,
        *SuspiciousChanges;
    std::array<QAbstractButton *, 3> Scales;
};
void ShowImageGroup(const TSettingsImageControls &c, const TSettingsDialogValues::Group &g);
TSettingsDialogValues::Group ReadImageGroup(const TSettingsImageControls &c);
