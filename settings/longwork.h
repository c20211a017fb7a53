#pragma once
// Work of more than a moment done on the GUI thread, where the event queue never runs: it shows that it
// works and keeps what the user does meanwhile from acting afterwards.
// - the wait cursor at once;
// - every shown window repainted once the window manager has taken away the frames of the windows closed
//   just before, and the work begun only once the X server has the new picture, so that a dialog closed just
//   before leaves nothing of itself on the screen, however busy the machine; the same once more each time a
//   modal window or menu closes while the work runs (a box answered in the middle of it);
// - after ProgressDelayMs, a bar in the middle of the window that moves with the work (repainted alone);
// - every click, wheel turn and key made while the work runs is dropped when it ends: it never acts on
//   what the work has moved under it. On X the input still on its way is told from what follows the work
//   by a mark the program sends itself through the X server when the work ends. A work may let Esc through
//   (LetEscapeThrough): the one key that stops what it is waiting for.
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <functional>

class QWidget;

// The wait cursor from its making until it goes, on the screen at once: the X server is told before the work
// that follows blocks the program (making the first OpenGL context of a run may take a second on a busy
// machine). For a work shorter than a long work, or before one starts.
class TWaitCursorShown {
public:
    TWaitCursorShown();
    ~TWaitCursorShown();
    TWaitCursorShown(const TWaitCursorShown &) = delete;
    TWaitCursorShown &operator=(const TWaitCursorShown &) = delete;
};

class TLongWork {
public:
    // window: the window whose picture is brought up to date and that shows the bar (its top-level
    // window is taken); null: the active window. textId: the bar's text ("%v" done, "%m" in all);
    // 0 shows no bar.
    explicit TLongWork(QWidget *window = nullptr, int textId = 0);
    ~TLongWork();
    TLongWork(const TLongWork &) = delete;
    TLongWork &operator=(const TLongWork &) = delete;

    // Tells how far the work is: done of total steps. Shows the bar once the work has taken
    // ProgressDelayMs and is not done; repaints it when its text changes.
    void Step(qsizetype done, qsizetype total);
    // From now until the work ends, Esc (its presses and releases) is no longer dropped: the program gets it as
    // any key. Other keys, clicks and wheel turns still are.
    void LetEscapeThrough();
    // The bar while it is shown (object name "LongWorkProgress"), else null.
    QProgressBar *Bar() const { return FBar.data(); }

    // How long a work runs before its bar shows.
    static inline int ProgressDelayMs = 1000;
    // True while input made during a long work is being dropped: from the start of the first work until
    // the X server has passed on everything made before the end of the last.
    static bool DroppingInput();
    // Called each time a work has brought the screen up to date, before it goes on: at its start and after a
    // box closed in it (tests look at the screen there).
    static inline std::function<void()> ScreenUpToDate;
    // Called when a work finds the frame of a window closed just before still on the screen and begins to
    // wait for the window manager to take it away (tests hold the window manager still until then).
    static inline std::function<void()> WaitingForClosedFrames;

private:
    QPointer<QWidget> FWindow;
    QPointer<QProgressBar> FBar;
    int FTextId;
    QElapsedTimer FClock;
    qsizetype FShownDone = -1;
    qsizetype FShownPercent = -1;
    bool FEscapePasses = false;
};
