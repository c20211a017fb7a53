#pragma once
// What the settings dialogs of both stations share: their black tab pages, a SAVE that keeps the dialog
// open when nothing could be written, and the settings object reading the file again when they close.
#include <QRgb>

#include <functional>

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
// entered, and the error goes on to the handler's guard, which shows it.
void SaveKeepingDialogOpen(TFormBase &dialog, const std::function<void()> &save);

// Closing the dialog, by SAVE, CANCEL or Esc alike, makes the program's settings object read the file
// again, once (closed remembers it).
void RereadSettingsOnClose(bool &closed);
