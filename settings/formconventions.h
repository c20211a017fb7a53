#pragma once
// What every form of the program does the same way: its base class, fonts, dragging of borderless
// windows, translucency while inactive, Esc and Enter, modal lifetime, captions from text numbers and
// the key filters of numeric edits.
#include <QDialog>
#include <QValidator>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "settings/decimaltext.h"

class QAbstractButton;
class QColor;
class QLineEdit;

// Modal results of the program's buttons.
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// Base of the program's dialogs: borderless, black, with the modal result that its buttons set; every
// showing centres it on the screen unless it places itself (CentreUnlessPlaced).
class TFormBase : public QDialog {
    Q_OBJECT
public:
    explicit TFormBase(QWidget *parent = nullptr);
    // Set by a button with a modal result before its click handler runs; a handler may set it back to 0
    // to keep the form open.
    int ModalResult = 0;
    int HelpContext = 0;
    // Shows the form modally; returns the modal result.
    int ShowModal();
    // Closes a modal form with its ModalResult when one is set.
    void CloseByModalResult();
    // Sets the client size; controls anchored to the bottom follow at once.
    void SetClientSize(int width, int height);
};

// ---- fonts

// Before the QApplication exists: points fontconfig at a configuration that adds the program's font
// aliases ("SimHei" to a Chinese font, "Arial" to Liberation Sans) to the system's own. Keeps a
// FONTCONFIG_FILE that is already set. Returns the configuration file used.
QString PrepareFontConfig();
// After the QApplication exists: the same aliases as Qt font substitutions (idempotent).
void InstallFontSubstitutes();
// The form font "SimHei", regular, keeping the widget's size.
void SetFormFont(QWidget *w);
// Every button, label, radio button, edit, check box and memo of the form gets the form font.
void ApplyFormFonts(QWidget *form);

// ---- window behaviour

// A left press on the form's background, its labels and shapes (and any extra widgets) moves the window: it
// follows the mouse while the left button stays held (TWindowDragRule); a tap or a quick click moves nothing.
void EnableBackgroundDrag(QWidget *form, std::initializer_list<QWidget *> extra = {});
// The form becomes translucent (alpha of 255) while another window is active.
void SetInactiveAlpha(QWidget *form, int alpha = 200);
// Keys previewed by the form: Esc clicks cancel when it is shown and enabled (and is swallowed otherwise);
// Enter clicks ok while it is shown and enabled, when ok is given.
void BindDialogKeys(QWidget *form, QAbstractButton *cancel, QAbstractButton *ok = nullptr);
// Keeps the widget at its present distance from the bottom edge of its parent when the parent resizes.
void AnchorBottom(QWidget *w);
// Puts the anchored children of a widget back at their distance from its bottom edge.
void KeepBottomAnchors(QWidget *parent);

// ---- colours

// Sets a widget's text colour (the WindowText of its palette).
void SetInk(QWidget *w, const QColor &color);

// ---- captions

// Sets the caption of a button or label, or the title of a window, from a text number.
void SetCaption(QWidget *w, int textId);
void SetCaptions(std::initializer_list<std::pair<QWidget *, int>> captions);

// ---- modal lifetime

// Creates a form into its instance variable, lets setup prepare it, shows it modally, lets finish read it
// (with the modal result) and frees it; the variable is empty again on every path, also when a step
// throws. Returns the modal result.
template <class TForm, class Setup, class Finish>
int RunModalForm(TForm *&instance, Setup &&setup, Finish &&finish)
{
    std::unique_ptr<TForm> form(new TForm());
    struct Reset {
        TForm *&v;
        ~Reset() { v = nullptr; }
    } reset{instance};
    instance = form.get();
    setup(*form);
    const int result = form->ShowModal();
    finish(*form, result);
    return result;
}

template <class TForm, class Setup> int RunModalForm(TForm *&instance, Setup &&setup)
{
    return RunModalForm(instance, std::forward<Setup>(setup), [](TForm &, int) {});
}

// ---- numeric edits

// A validator that knows the edit's text before the change it judges (QLineEdit::text() already holds
// the new one then); texts the program sets are never judged.
class TEditRuleValidator : public QValidator {
public:
    explicit TEditRuleValidator(QLineEdit *edit);
    QString Previous;
};

// The key filter of numeric edits: only digits (and Backspace and editing keys) get through, also on paste;
// with maxTyped, typing stops at that many digits (a longer text set by the program stays whole).
void InstallDigitsFilter(QLineEdit *edit, int maxTyped = 0);
// The key filter of small decimal edits: typed keys by DecimalKeyChar; pasted text must keep
// DecimalTextAllowed; deleting always works (it may leave a point in front).
void InstallDecimalFilter(QLineEdit *edit, bool allowNegative);
