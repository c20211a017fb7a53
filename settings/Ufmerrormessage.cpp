#include "settings/Ufmerrormessage.h"
#include "settings/commandhelp.h"

#include "platform/regularfile.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/windowstacking.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <cstdio>

QPointer<TfmErrorMessage> fmErrorMessage;

TSelectPromptHooks &SelectPromptHooks()
{
    static TSelectPromptHooks hooks;
    return hooks;
}

namespace {
template <class F, class... A> auto CallHook(const F &hook, A &&...args)
{
    using R = decltype(hook(std::forward<A>(args)...));
    if (hook)
        return hook(std::forward<A>(args)...);
    return R();
}

constexpr int LabelLeft = 64, LabelTop = 23, LabelWidth = 305, LabelHeight = 58;
constexpr int CaptureWidth = 377, CaptureHeight = 111;

void SetPixelFont(QWidget *w, int px)
{
    QFont f = w->font();
    f.setPixelSize(px);
    w->setFont(f);
}

// The width a word-wrapped label needs to show its text as it wraps at the width wrap: its widest line
// there (wider than wrap only for a word that cannot wrap). Where the label, given just that width, would
// break a line once more (the text's widths are fractions, the label's whole pixels), the width grows
// until it does not: a label sized by heightForWidth at this width keeps every line of the text.
int WrappedTextWidth(const QLabel *label, int wrap)
{
    const QMargins m = label->contentsMargins();
    const int extra = m.left() + m.right() + 2 * label->margin();
    const QRect block = label->fontMetrics().boundingRect(QRect(0, 0, std::max(wrap - extra, 1), 1 << 20),
                                                          int(Qt::AlignLeft | Qt::TextWordWrap), label->text());
    int width = std::max(block.width(), 1) + extra;
    if (width >= wrap)
        return width;
    const int lines = label->heightForWidth(wrap);
    while (width < wrap && label->heightForWidth(width) > lines)
        ++width;
    return width;
}

// The widest the label at the left edge `left` may be, with `rightMargin` beside it, in a box that stays
// inside the work area, and inside the smallest screen the program runs on (1024 pixels wide) on a larger one:
// a long path wraps into a box a doctor reads at a glance; never narrower than its designed width.
int WidestLabel(const QWidget *form, int left, int rightMargin, int designed)
{
    constexpr int kSmallestScreenWidth = 1024;
    int area = kSmallestScreenWidth;
    if (const QScreen *s = form->screen())
        area = std::min(area, s->availableGeometry().width());
    return std::max(area - left - rightMargin - 40, designed);
}

// The text with every word wider than `widest` (a long path) given places to wrap: after its '/' and '\',
// and, where a piece of it is still too wide, between characters, with a break of no width (U+200B).
// Word wrapping breaks only between words: a word wider than the label would run past its edge.
QString WithWrappableWords(const QString &text, const QFontMetrics &metrics, int widest)
{
    static const QRegularExpression word(QStringLiteral("\\S+"));
    const QChar breakHere(0x200B);
    QString out;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString w = m.captured();
        if (metrics.horizontalAdvance(w) <= widest) {
            out += w;
            continue;
        }
        QString piece;
        for (const QChar c : w) {
            if (!piece.isEmpty() && metrics.horizontalAdvance(piece + c) > widest) {
                out += piece + breakHere;
                piece.clear();
            }
            piece += c;
            if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
                out += piece + breakHere;
                piece.clear();
            }
        }
        out += piece;
    }
    return out + text.mid(last);
}

// The height a word-wrapped label needs for its text at a width: its own layout (heightForWidth), and the
// text as it is drawn with the label's alignment, whose centring may round the height up by a pixel.
int WrappedTextHeight(const QLabel *label, int width)
{
    const QMargins m = label->contentsMargins();
    const int extra = m.left() + m.right() + 2 * label->margin();
    const QRect drawn = label->fontMetrics().boundingRect(QRect(0, 0, std::max(width - extra, 1), 1 << 20),
                                                          int(label->alignment() | Qt::TextWordWrap), label->text());
    return std::max({label->heightForWidth(width), drawn.height() + m.top() + m.bottom() + 2 * label->margin(), 1});
}
// While the select prompt is up, only the prompt answers the keyboard. The doctor picks bands in the main
// window with the mouse, which leaves the keyboard with the main window (or with another window of ours):
// there Esc (CANCEL) and Enter (OK) still answer the prompt, F1 still opens help, and every other key and
// shortcut is swallowed, so that Tab cannot take the focus to a command of the main window nor Space or Enter
// run it. Keys released pass (the main window follows Ctrl's release). While a modal window is up, every key is
// left to it.
class TPromptKeys : public QObject {
public:
    explicit TPromptKeys(TfmErrorMessage *prompt) : QObject(prompt), prompt_(prompt)
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject *receiver, QEvent *e) override
    {
        const QEvent::Type type = e->type();
        if ((type != QEvent::KeyPress && type != QEvent::Shortcut) || !receiver->isWidgetType() ||
            !prompt_->SelectMode() || !prompt_->isVisible() || QApplication::activeModalWidget())
            return false;
        auto *widget = static_cast<QWidget *>(receiver);
        if (widget->window() == prompt_)
            return false;
        if (type == QEvent::Shortcut)
            return true;
        const auto *k = static_cast<QKeyEvent *>(e);
        const bool plain = !(k->modifiers() & ~Qt::KeypadModifier);
        if (plain && k->key() == Qt::Key_F1)
            return false;
        TALButton *button = nullptr;
        if (plain && k->key() == Qt::Key_Escape)
            button = prompt_->albnCancel;
        else if (plain && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter))
            button = prompt_->albnOK;
        if (button && !button->isHidden() && button->isEnabled())
            RunGuarded([button] { button->click(); });
        return true;
    }

private:
    TfmErrorMessage *prompt_;
};
} // namespace

TfmErrorMessage::TfmErrorMessage(QWidget *parent, Layout layout) : TFormBase(parent)
{
    if (layout == Layout::Capture) {
        BuildCaptureLayout();
        return;
    }
    SetClientSize(377, 111);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 377, 111);
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);

    lErrorMessage = new QLabel(this);
    lErrorMessage->setObjectName(QStringLiteral("lErrorMessage"));
    lErrorMessage->setGeometry(LabelLeft, LabelTop, LabelWidth, LabelHeight);
    lErrorMessage->setTextFormat(Qt::PlainText); // a path with "<" is no markup
    lErrorMessage->setWordWrap(true);
    lErrorMessage->setAlignment(Qt::AlignCenter);
    SetPixelFont(lErrorMessage, 13);
    SetLabelColor(lErrorMessage, look::White);

    im = new QLabel(this);
    im->setGeometry(16, 24, 32, 32);

    albnOK = new TALButton(this);
    albnOK->setObjectName(QStringLiteral("albnOK"));
    albnOK->setGeometry(151, 85, 100, 24);
    albnOK->ModalResult = mrOk;
    albnOK->OnClick = [this] { albnOKClick(); };
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(83, 85, 100, 24);
    albnCancel->ModalResult = mrCancel;
    albnCancel->OnClick = [this] { albnCancelClick(); };
    for (TALButton *b : {albnOK, albnCancel}) {
        SetPixelFont(b, 13);
        b->setFocusPolicy(Qt::NoFocus);
        AnchorBottom(b);
    }
    ApplyFormFonts(this);
    im->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    BindDialogKeys(this, albnCancel, albnOK);
    EnableBackgroundDrag(this);
}

TfmErrorMessage::~TfmErrorMessage()
{
    if (selectMode_)
        EndSelectMode();
}

void TfmErrorMessage::BuildCaptureLayout()
{
    setObjectName(QStringLiteral("fmErrorMessage"));
    SetClientSize(CaptureWidth, CaptureHeight);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, CaptureWidth, CaptureHeight);
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);
    im = new QLabel(this);
    im->setGeometry(16, 24, 32, 32);
    im->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    lErrorMessage = new QLabel(this);
    lErrorMessage->setObjectName(QStringLiteral("lErrorMessage"));
    lErrorMessage->setGeometry(LabelLeft, 24, LabelWidth, 52);
    lErrorMessage->setTextFormat(Qt::PlainText);
    lErrorMessage->setWordWrap(true);
    lErrorMessage->setAlignment(Qt::AlignCenter);
    SetPixelFont(lErrorMessage, 13);
    SetLabelColor(lErrorMessage, look::White);
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("rzbnCancel"));
    albnCancel->setGeometry(74, 85, 125, 24);
    albnCancel->ModalResult = mrCancel;
    albnOK = new TALButton(this);
    albnOK->setObjectName(QStringLiteral("rzbnOK"));
    albnOK->setGeometry(205, 85, 125, 24);
    albnOK->ModalResult = mrOk;
    for (TALButton *b : {albnOK, albnCancel}) {
        SetPixelFont(b, 13);
        b->setFocusPolicy(Qt::NoFocus);
        // Black face, grey frame; the caption turns white while the mouse is over the button.
        b->OnPaint = [](TALButton *button) {
            const QRgb font = button->MouseOver ? look::White : look::Grey;
            const bool same = button->Color == look::Black && button->BorderColor == look::Grey &&
                              button->FontColor == font;
            button->Color = look::Black;
            button->BorderColor = look::Grey;
            button->FontColor = font;
            return same;
        };
        AnchorBottom(b);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{lErrorMessage, albnOK, albnCancel}) {
        QFont f = w->font();
        f.setBold(false);
        w->setFont(f);
    }
    // Esc answers a question with its second button; no button is the default.
    BindDialogKeys(this, albnCancel);
    EnableBackgroundDrag(this);
}

void TfmErrorMessage::SetupCaptureMessageBox(const QString &text)
{
    SetupOneButton(text, QStyle::SP_MessageBoxCritical, QSize(200, 110));
}

void TfmErrorMessage::SetupOneButton(const QString &text, int icon, QSize minimum)
{
    im->setPixmap(style()->standardIcon(QStyle::StandardPixmap(icon)).pixmap(32, 32));
    albnCancel->hide();
    SetCaption(albnOK, 700);
    // Its only button, CLOSE, is both its cancel and its default button: Esc and Enter answer it (in either
    // layout: the capture station's binds no default button for its question).
    if (!property("ziraEscCloses").toBool()) {
        setProperty("ziraEscCloses", true);
        BindDialogKeys(this, albnOK, albnOK);
    }
    // The label shrinks to the text wrapped at its designed width, and is as high as the label's own
    // wrapping of the text at the width it gets.
    lErrorMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lErrorMessage->setText(WithWrappableWords(text, lErrorMessage->fontMetrics(),
                                              WidestLabel(this, LabelLeft, 10, LabelWidth)));
    const int labelWidth = WrappedTextWidth(lErrorMessage, LabelWidth);
    lErrorMessage->resize(labelWidth, WrappedTextHeight(lErrorMessage, labelWidth));
    const int height = std::max(lErrorMessage->y() + lErrorMessage->height() + 40, minimum.height());
    const int width = std::max(lErrorMessage->x() + lErrorMessage->width() + 10, minimum.width());
    SetClientSize(width, height);
    RzBorder1->resize(width, height);
    albnOK->move((width - albnOK->width()) / 2, albnOK->y());
    CentreOnScreen();
}

void TfmErrorMessage::SetupMessageBox(const QString &text)
{
    SetupOneButton(text, QStyle::SP_MessageBoxCritical, QSize(200, 90));
}

void TfmErrorMessage::SetupInfoBox(const QString &text)
{
    SetupOneButton(text, QStyle::SP_MessageBoxInformation, QSize());
}

void TfmErrorMessage::CentreTwoButtons()
{
    const int left = (width() - (albnOK->width() + albnCancel->width())) / 2;
    albnOK->move(left, albnOK->y());
    albnCancel->move(left + albnCancel->width(), albnCancel->y());
}

void TfmErrorMessage::CentreOnScreen()
{
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void TfmErrorMessage::SetupQuestion(const QString &text)
{
    im->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    const QRect label = lErrorMessage->geometry();
    lErrorMessage->setText(WithWrappableWords(text, lErrorMessage->fontMetrics(),
                                              WidestLabel(this, label.x(), width() - label.right() - 1, label.width())));
    albnOK->show();
    albnCancel->show();
    SetCaption(albnOK, 3901);
    SetCaption(albnCancel, 3902);
    FitQuestionText();
    CentreTwoButtons();
    CentreOnScreen();
}

void TfmErrorMessage::FitQuestionText()
{
    // A question that fits keeps the designed box. A longer one (a path, several lines) grows the label to
    // the wrapped text, wider only for a word that cannot wrap, and the box grows around it: a question is
    // never answered without being read whole. The text is measured as the label lays it out at the width
    // the label gets.
    const QRect label = lErrorMessage->geometry();
    const int needed = WrappedTextWidth(lErrorMessage, label.width());
    if (needed <= label.width() && WrappedTextHeight(lErrorMessage, label.width()) <= label.height())
        return;
    const int rightMargin = width() - (label.x() + label.width());
    const int bottomMargin = height() - (label.y() + label.height());
    const int labelWidth = std::clamp(needed, label.width(), WidestLabel(this, label.x(), rightMargin, label.width()));
    const int labelHeight = std::max(label.height(), WrappedTextHeight(lErrorMessage, labelWidth));
    lErrorMessage->resize(labelWidth, labelHeight);
    const int w = label.x() + labelWidth + rightMargin;
    const int h = label.y() + labelHeight + bottomMargin;
    SetClientSize(w, h);
    RzBorder1->resize(w, h);
}

void TfmErrorMessage::SetupSelectPrompt(SelectPromptKind kind)
{
    selectMode_ = true;
    promptKind_ = kind;
    TSelectPromptHooks &hooks = SelectPromptHooks();
    CallHook(hooks.SetSelecting, true);
    HelpContext = CallHook(hooks.HelpContext, kind);
    int textId = 704;
    if (kind == SelectPromptKind::Print) {
        CallHook(hooks.BeginPrintPicking);
        textId = 162;
    } else if (kind == SelectPromptKind::CompareNorma) {
        textId = 194;
    }
    SetCaption(lErrorMessage, textId);
    im->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    setWindowOpacity(200 / 255.0);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    albnOK->show();
    SetCaption(albnOK, 301);
    albnOK->setEnabled(false);
    albnCancel->show();
    SetCaption(albnCancel, 225);
    CentreTwoButtons();
    CentreOnScreen();
    new TPromptKeys(this);
}

void TfmErrorMessage::albnOKClick()
{
    if (!selectMode_)
        return; // the modal result ends a modal box
    TSelectPromptHooks &hooks = SelectPromptHooks();
    hide();
    CallHook(hooks.StopTimer);
    // The action runs guarded so that the prompt is closed whatever it does.
    switch (promptKind_) {
    case SelectPromptKind::Print: RunGuarded([&] { CallHook(hooks.PrintPicked); }); break;
    case SelectPromptKind::CompareNorma: RunGuarded([&] { CallHook(hooks.ComparePickedWithNorm); }); break;
    case SelectPromptKind::Compare: RunGuarded([&] { CallHook(hooks.CompareTwoPicked); }); break;
    }
    close();
}

void TfmErrorMessage::albnCancelClick()
{
    if (selectMode_)
        close();
}

void TfmErrorMessage::closeEvent(QCloseEvent *e)
{
    if (selectMode_)
        EndSelectMode();
    TFormBase::closeEvent(e);
}

void TfmErrorMessage::EndSelectMode()
{
    selectMode_ = false;
    TSelectPromptHooks &hooks = SelectPromptHooks();
    RunGuarded([&] {
        CallHook(hooks.ClearPicks);
        CallHook(hooks.StopTimer);
        CallHook(hooks.SetSelecting, false);
    });
}

// ---- the functions

namespace {
QPointer<QWidget> &NamedHelpOwner()
{
    static QPointer<QWidget> owner;
    return owner;
}

// What a message box coming up now serves for help: the window being built that named itself, else the
// control that has the focus in the window in front (the modal dialog, else the active window), else that
// window.
QWidget *HelpOwnerOfNewBox()
{
    if (QWidget *named = NamedHelpOwner())
        return named;
    QWidget *front = QApplication::activeModalWidget();
    if (!front)
        front = QApplication::activeWindow();
    // A box of a running command that none of its windows shows (its dialog has just closed: the window in
    // front is the command's own, a hidden one or none) serves the command.
    if (QWidget *command = TCommandHelpScope::Running())
        if (!front || !front->isVisible() || front == command->window())
            return command;
    QWidget *focus = QApplication::focusWidget();
    if (focus && (!front || focus->window() == front))
        return focus;
    return front;
}
} // namespace

TMessageHelpOwner::TMessageHelpOwner(QWidget *owner) : FPrevious(NamedHelpOwner()) { NamedHelpOwner() = owner; }

TMessageHelpOwner::~TMessageHelpOwner() { NamedHelpOwner() = FPrevious; }

void ShowSelectMeasurementPrompt(SelectPromptKind kind)
{
    // A prompt still up ends its select mode first.
    if (fmErrorMessage)
        fmErrorMessage->close();
    auto *form = new TfmErrorMessage();
    form->setAttribute(Qt::WA_DeleteOnClose);
    fmErrorMessage = form;
    form->SetupSelectPrompt(kind);
    CallHook(SelectPromptHooks().StartTimer);
    form->show();
}

int ShowMessageForm(MessageKind kind, const QString &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No windows (a command-line tool, or the program shutting down): the text goes to standard error.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return kind == MessageKind::Question ? 2 : 1;
    }
    if (QThread::currentThread() != qApp->thread()) {
        // Threads never wait for the user: the main thread shows the message when it can.
        if (kind != MessageKind::Question)
            QMetaObject::invokeMethod(qApp, [kind, text] { ShowMessageForm(kind, text); }, Qt::QueuedConnection);
        return kind == MessageKind::Question ? 2 : 1;
    }
    std::unique_ptr<TfmErrorMessage> form(new TfmErrorMessage());
    // F1 in the box opens the page of what showed it (read by the help's search for a context).
    form->setProperty("HelpOwner", QVariant::fromValue(QPointer<QWidget>(HelpOwnerOfNewBox())));
    switch (kind) {
    case MessageKind::Message: form->SetupMessageBox(text); break;
    case MessageKind::Info: form->SetupInfoBox(text); break;
    case MessageKind::Question: form->SetupQuestion(text); break;
    }
    // A box that comes up in the middle of a long work (a question of a copy) is answered with the arrow,
    // not under the work's wait cursor, which comes back when the box closes.
    const bool overWork = QGuiApplication::overrideCursor() != nullptr;
    if (overWork)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto restore = qScopeGuard([overWork] {
        if (overWork)
            QGuiApplication::restoreOverrideCursor();
    });
    const int result = form->ShowModal();
    return result == 1 ? 1 : 2;
}

void InstallMessageBoxes()
{
    SetMessageSink(ShowMessageForm);
    InstallLockWaitCursor();
}

void InstallLockWaitCursor()
{
    // Only the main thread's waits show: a cursor belongs to the windows. No event is run: the cursor
    // goes to the display at once.
    SetLockWaitNotice([](bool waiting) {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QThread::currentThread() != qApp->thread())
            return;
        if (waiting)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

int ShowCaptureMessageForm(MessageKind kind, const QString &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return kind == MessageKind::Question ? 2 : 1;
    }
    if (QThread::currentThread() != qApp->thread()) {
        if (kind != MessageKind::Question)
            QMetaObject::invokeMethod(qApp, [kind, text] { ShowCaptureMessageForm(kind, text); },
                                      Qt::QueuedConnection);
        return kind == MessageKind::Question ? 2 : 1;
    }
    std::unique_ptr<TfmErrorMessage> form(new TfmErrorMessage(nullptr, TfmErrorMessage::Layout::Capture));
    if (kind == MessageKind::Question)
        form->SetupQuestion(text); // the question keeps the designed label and centres its two buttons
    else
        form->SetupCaptureMessageBox(text);
    const int result = form->ShowModal();
    return result == 1 ? 1 : 2;
}

void InstallCaptureMessageBoxes()
{
    SetMessageSink(ShowCaptureMessageForm);
    InstallLockWaitCursor();
}
