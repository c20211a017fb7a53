#pragma once
// The program's own message boxes on one borderless form: ShowMessageBox (errors and messages),
// AskQuestion (two buttons), ShowInfoBox (information) and the non-modal select-measurement prompt that
// stays up while the user picks measurement panels in the main window.
#include "settings/formconventions.h"
#include "settings/messagesink.h"

#include <QPointer>
#include <functional>

class QLabel;
class TALButton;
class TShape;

enum class SelectPromptKind { Compare = 0, Print = 1, CompareNorma = 2 };

// What the prompt needs of the main window and the set of panels. Empty hooks do nothing.
struct TSelectPromptHooks {
    // Sets or clears the main window's SelectingMeasurement flag and lets it apply its mode.
    std::function<void(bool selecting)> SetSelecting;
    // The help context of the main window's button of the kind.
    std::function<int(SelectPromptKind kind)> HelpContext;
    // The main window's select timer.
    std::function<void()> StartTimer;
    std::function<void()> StopTimer;
    // Printing starts with no panel picked and the report order renumbered.
    std::function<void()> BeginPrintPicking;
    // Closing the prompt: drops the compared panels unless a comparison window is open, clears every
    // panel's pick, report number and caption, and the picked count.
    std::function<void()> ClearPicks;
    // The prompt's OK actions.
    std::function<void()> PrintPicked;       // the print dialog, then the picked measurements printed
    std::function<void()> ComparePickedWithNorm;
    std::function<void()> CompareTwoPicked;  // opens the two-measurement comparison window
};
TSelectPromptHooks &SelectPromptHooks();

class TfmErrorMessage : public TFormBase {
    Q_OBJECT
public:
    // Layout::Capture: the capture station's box (its own size, places and buttons; no default button).
    enum class Layout { Workstation, Capture };
    explicit TfmErrorMessage(QWidget *parent = nullptr, Layout layout = Layout::Workstation);
    ~TfmErrorMessage() override;

    TShape *RzBorder1;
    QLabel *lErrorMessage;
    QLabel *im;
    TALButton *albnOK;
    TALButton *albnCancel;

    // The layouts of the four functions (the form is not shown).
    void SetupMessageBox(const QString &text);
    void SetupInfoBox(const QString &text);
    void SetupQuestion(const QString &text);
    void SetupSelectPrompt(SelectPromptKind kind);
    // The capture station's message box (a form made with Layout::Capture; its question is SetupQuestion).
    void SetupCaptureMessageBox(const QString &text);

    // Set while the form is the select prompt.
    bool SelectMode() const { return selectMode_; }
    SelectPromptKind PromptKind() const { return promptKind_; }

    void albnOKClick();
    void albnCancelClick();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    // minimum: the smallest client size (none for an empty size).
    void SetupOneButton(const QString &text, int icon, QSize minimum);
    void FitQuestionText();
    void BuildCaptureLayout();
    void CentreTwoButtons();
    void CentreOnScreen();
    void EndSelectMode();
    bool selectMode_ = false;
    SelectPromptKind promptKind_ = SelectPromptKind::Compare;
};

// The select prompt while it is up, else empty.
extern QPointer<TfmErrorMessage> fmErrorMessage;

// ShowMessageBox, AskQuestion and ShowInfoBox go through the message sink (settings/messagesink.h).
// Returns at once; the prompt stays up until its OK, Cancel or Esc.
void ShowSelectMeasurementPrompt(SelectPromptKind kind);

// Shows one message on a new TfmErrorMessage, modally, and frees it: the program's message sink. Called
// from another thread it hands the message to the main thread and returns at once (a question answers 2).
int ShowMessageForm(MessageKind kind, const QString &text);
// While one lives, a message box that comes up serves the given window for help (F1): a window still being
// built, which is neither shown nor in front yet, names itself for the messages its building raises.
class TMessageHelpOwner {
public:
    explicit TMessageHelpOwner(QWidget *owner);
    ~TMessageHelpOwner();
    TMessageHelpOwner(const TMessageHelpOwner &) = delete;
    TMessageHelpOwner &operator=(const TMessageHelpOwner &) = delete;

private:
    QPointer<QWidget> FPrevious;
};
// Installs ShowMessageForm as the message sink, and the wait cursor of lock waits (InstallLockWaitCursor).
void InstallMessageBoxes();
// While a save on the main thread waits for another program's lock on its file (CFileReplaceLock), the
// wait cursor shows.
void InstallLockWaitCursor();
// The capture station's sink: its own layout, only the message box and the question (an information text
// is shown as a message).
int ShowCaptureMessageForm(MessageKind kind, const QString &text);
// Installs it, and the wait cursor of lock waits.
void InstallCaptureMessageBoxes();
