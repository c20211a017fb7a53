#pragma once
// The controls the patient dialogs of both stations lay out the same way: grey captions over owner-drawn
// edits, and owner-drawn buttons, each named as the form names it.
#include "settings/ALControls.h"

class QLabel;

// A grey caption label, 15 pixels high.
QLabel *NewCaptionLabel(QWidget *parent, const char *name, int x, int y, int width);
// An edit 20 pixels high whose caption label lights up with it; tag tells the edits apart.
TALEdit *NewCaptionedEdit(QWidget *parent, const char *name, int x, int y, int width, QLabel *caption, int tag);
// A button 22 pixels high.
TALButton *NewFormButton(QWidget *parent, const char *name, int x, int y, int width);
