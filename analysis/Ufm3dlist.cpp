#include "analysis/Ufm3dlist.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopeGuard>

#include "analysis/Ufmfilmcodec.h"
#include "analysis/Uimage3d.h"
#include "measurement/Upatientdata.h"
#include "measurement/attachments.h"
#include "platform/codepage.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/xwindowbackground.h"
#include "settings/windowlisting.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/longwork.h"
#include "settings/lookcolours.h"
#include "settings/oserror.h"
#include "settings/windowstacking.h"

namespace {
constexpr QRgb kInactiveGrey = 0x808080;
constexpr int kDescriptionWidth = 596;
constexpr int kFilmTickMs = 100;

void SetInk(QWidget *w, QRgb colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    pal.setColor(QPalette::ButtonText, QColor::fromRgb(colour));
    w->setPalette(pal);
}

void FillBlack(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// An arrow of the CP936 symbol rows (bytes A1 FA .. A1 FD).
QString Arrow(unsigned char second)
{
    const char bytes[3] = {char(0xA1), char(second), 0};
    return cp936::ToUnicode(QByteArray(bytes, 2));
}

QString DefaultSaveName(QWidget *parent, const QString &filter, const QString &proposed, const QString &suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false); // the replace question
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.setDirectory(QFileInfo(proposed).absolutePath());
    dialog.selectFile(QFileInfo(proposed).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// A name typed without an extension gets the dialog's one.
QString WithSuffix(QString name, const QString &suffix)
{
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

qint64 SteadyMilliseconds()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
} // namespace

// For the time of a handler that shows the window's own dialogs or boxes: a failure of the view while one is up
// waits for the handler's end, and then comes from the event queue.
class Tfm3DList::TOwnDialogs {
public:
    explicit TOwnDialogs(Tfm3DList *window) : Window(window) { ++window->FOwnDialogs; }
    ~TOwnDialogs()
    {
        if (!Window || --Window->FOwnDialogs > 0 || !Window->FFailureWaits)
            return;
        Tfm3DList *w = Window;
        w->FFailureWaits = false;
        QMetaObject::invokeMethod(w, [w] { w->LeaveAfterFailure(); }, Qt::QueuedConnection);
    }
    TOwnDialogs(const TOwnDialogs &) = delete;
    TOwnDialogs &operator=(const TOwnDialogs &) = delete;
    // The window went while a dialog or box was up (closed with its band).
    bool Gone() const { return Window.isNull(); }

private:
    QPointer<Tfm3DList> Window;
};

SaveNameAsker &Save3DFileName()
{
    static SaveNameAsker asker = DefaultSaveName;
    return asker;
}

FilmCodecAsker &AskFilmCodec()
{
    static FilmCodecAsker asker = ChooseFilmCodec;
    return asker;
}

FilmWriterMaker &MakeFilmWriter()
{
    static FilmWriterMaker maker = [](const QString &name, int fps, int w, int h, int bits) {
        return std::make_unique<CAviFile>(name, fps, w, h, bits);
    };
    return maker;
}

QString Tfm3DList::FilmCaption(FilmState state)
{
    const int first = state == FilmState::Idle ? 2912 : state == FilmState::Prepared ? 2913 : 504;
    return LoadText(first) + QLatin1Char(' ') + LoadText(198).toUpper();
}

Tfm3DList::Tfm3DList(TIzmerPanel *panel, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), Panel(panel)
{
    KeepAboveMainWindow(this);
    // Making the view's OpenGL context and its lists takes seconds on a busy machine: the wait cursor shows
    // from the command on until the first picture is drawn.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("fm3DList"));
    setWindowTitle(WindowTitleOf(this));
    // F1 anywhere in the window opens its page.
    setProperty("HelpContext", HelpContexts::View3D);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(602, 715);
    FillBlack(this);
    QFont formFont(QStringLiteral("Arial"));
    formFont.setPixelSize(13);
    formFont.setBold(true);
    setFont(formFont);
    SetInk(this, look::White);
    Clock = SteadyMilliseconds;

    auto *border = new TShape(this);
    border->setObjectName(QStringLiteral("rzBorder"));
    border->setGeometry(0, 0, 602, 716);
    border->BrushColor = look::Black;
    rzBorder = border;
    lDescription = new QLabel(this);
    lDescription->setObjectName(QStringLiteral("lDescription"));
    lDescription->setGeometry(3, 3, kDescriptionWidth, 16);
    rzpl3D = new QWidget(this);
    rzpl3D->setObjectName(QStringLiteral("rzpl3D"));
    rzpl3D->setGeometry(1, 20, 600, 600);
    FillBlack(rzpl3D);
    lBuilding = new QLabel(rzpl3D);
    lBuilding->setObjectName(QStringLiteral("lBuilding"));
    lBuilding->setGeometry(rzpl3D->rect());
    lBuilding->setAlignment(Qt::AlignCenter);
    FillBlack(lBuilding);
    auto *buttons = new TShape(this);
    buttons->setObjectName(QStringLiteral("rzplButons"));
    buttons->setGeometry(1, 621, 600, 94);
    buttons->BrushColor = look::Black;
    rzplButons = buttons;

    lVisibleLayer = new QLabel(rzplButons);
    lVisibleLayer->setObjectName(QStringLiteral("lVisibleLayer"));
    lVisibleLayer->move(121, 2);
    static const int boxX[7] = {119, 157, 196, 235, 273, 312, 351};
    for (int i = 0; i < 7; ++i) {
        auto *box = new TALCheckBox(rzplButons);
        box->setObjectName(QStringLiteral("alchbxLayer%1").arg(i + 1));
        box->setGeometry(boxX[i], 21, 36, 17);
        box->setText(QString::number(i + 1));
        box->setChecked(true);
        box->OnClick = [this] {
            if (View)
                View->update();
        };
        LayerBoxes[size_t(i)] = box;
    }
    alchbxImageOutsideContacts = new TALCheckBox(rzplButons);
    alchbxImageOutsideContacts->setObjectName(QStringLiteral("alchbxImageOutsideContacts"));
    alchbxImageOutsideContacts->setGeometry(119, 45, 270, 17);
    alchbxImageOutsideContacts->OnClick = [this] { alchbxImageOutsideContactsClick(); };
    for (TALCheckBox *box : LayerBoxes)
        box->OnPaint = [this](TALCheckBox *b) {
            const bool result = PaintALCheckBox(b);
            UpdateVisibleLayerInk();
            return result;
        };
    alchbxImageOutsideContacts->OnPaint = LayerBoxes[0]->OnPaint;
    lRecord = new QLabel(rzplButons);
    lRecord->setObjectName(QStringLiteral("lRecord"));
    lRecord->setGeometry(121, 68, 270, 16);
    lRecord->hide();

    const auto button = [this](const char *name, QRect place, int tag) {
        auto *b = new TALButton(rzplButons);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(place);
        b->Tag = tag;
        return b;
    };
    albnSaveBitmap = button("albnSaveBitmap", QRect(401, 1, 198, 23), 0);
    albnSaveVideo = button("albnSaveVideo", QRect(401, 24, 198, 23), 0);
    albnPrint = button("albnPrint", QRect(401, 47, 198, 23), 0);
    albnClose = button("albnClose", QRect(401, 70, 198, 23), 0);
    albnRotateUp = button("albnRotateUp", QRect(28, 3, 52, 22), 1);
    albnRotateRight = button("albnRotateRight", QRect(79, 24, 26, 47), 2);
    albnRotateDown = button("albnRotateDown", QRect(28, 70, 52, 22), 3);
    albnRotateLeft = button("albnRotateLeft", QRect(3, 24, 26, 47), 4);
    albnZoomIn = button("albnZoomIn", QRect(29, 25, 25, 45), 5);
    albnZoomOut = button("albnZoomOut", QRect(54, 25, 25, 45), 6);
    albnSaveBitmap->OnClick = [this] { albnSaveBitmapClick(); };
    albnSaveVideo->OnClick = [this] { albnSaveVideoClick(); };
    albnPrint->OnClick = [this] { albnPrintClick(); };
    albnClose->OnClick = [this] { close(); };
    // A press (or the space bar, repeating by itself) makes one step.
    for (TALButton *b : {albnRotateUp, albnRotateRight, albnRotateDown, albnRotateLeft, albnZoomIn, albnZoomOut})
        b->installEventFilter(this);

    tmrAVIRec = new QTimer(this);
    tmrAVIRec->setInterval(kFilmTickMs);
    connect(tmrAVIRec, &QTimer::timeout, this, [this] { RunGuarded([this] { tmrAVIRecTimer(); }); });

    // 1. The form font on labels, check boxes and the four command buttons.
    ApplyFormFonts(this);
    for (TALButton *b : {albnSaveBitmap, albnSaveVideo, albnPrint, albnClose})
        SetFormFont(b);
    // 3. Captions and hints.
    SetCaptions({{lVisibleLayer, 2907}, {alchbxImageOutsideContacts, 2911}, {albnPrint, 120}, {albnClose, 700},
                 {lBuilding, 31200}});
    lVisibleLayer->adjustSize();
    albnSaveBitmap->setText(LoadText(504) + QLatin1Char(' ') + LoadText(2003).toUpper());
    albnSaveVideo->setText(FilmCaption(FilmState::Idle));
    const QString turn = LoadText(2900) + QLatin1Char(' ');
    albnRotateUp->setToolTip(turn + LoadText(2901));
    albnRotateRight->setToolTip(turn + LoadText(1821));
    albnRotateDown->setToolTip(turn + LoadText(2902));
    albnRotateLeft->setToolTip(turn + LoadText(1820));
    albnZoomIn->setToolTip(LoadText(2905));
    albnZoomOut->setToolTip(LoadText(2906));
    // 4. The arrows: CP936 symbols in the form font.
    for (TALButton *b : {albnRotateUp, albnRotateRight, albnRotateDown, albnRotateLeft})
        SetFormFont(b);
    albnRotateUp->setText(Arrow(0xFC));
    albnRotateDown->setText(Arrow(0xFD));
    albnRotateLeft->setText(Arrow(0xFB));
    albnRotateRight->setText(Arrow(0xFA));
    albnZoomIn->setText(QStringLiteral("+"));
    albnZoomOut->setText(QStringLiteral("-"));
    SetInk(lRecord, QColor::fromRgb(look::RecordingStatus));
    // 5. The area outside the contacts as the settings say.
    alchbxImageOutsideContacts->setChecked(ProgramSettings && ProgramSettings->Show3DOutsideContacts);

    EnableBackgroundDrag(this, {rzBorder, lDescription, rzplButons});
    ApplyLook(false);
}

Tfm3DList::~Tfm3DList()
{
    EndOpening();
    tmrAVIRec->stop();
    AviWriter.reset(); // an unfinished film leaves nothing behind
}

void Tfm3DList::EndOpening()
{
    if (!FOpening)
        return;
    FOpening = false;
    FOpeningWork.reset();
    qApp->removeEventFilter(this);
    lBuilding->hide();
    QGuiApplication::restoreOverrideCursor();
    // The notice is no background of the window any more.
    OpeningPicture = QImage();
    if (const WId id = internalWinId())
        SetXWindowBackground(std::uint32_t(id), QImage());
}

void Tfm3DList::ViewFailed(const QString &text)
{
    if (FFailed)
        return;
    FFailed = true;
    FFailureText = text;
    EndOpening();
    // No frame can be drawn any more: the film's recording ends here.
    FFailedAt = Clock();
    tmrAVIRec->stop();
    // Told once the event queue is back (the view may be in the middle of a picture).
    QMetaObject::invokeMethod(this, [this] { LeaveAfterFailure(); }, Qt::QueuedConnection);
}

void Tfm3DList::LeaveAfterFailure()
{
    // Off the screen before Qt draws it again (a window whose OpenGL failed cannot be put on the screen).
    hide();
    if (FFailureTold)
        return;
    if (FOwnDialogs > 0) {
        FFailureWaits = true; // told when the last of them has returned
        return;
    }
    FFailureTold = true;
    // Then the box, then the window goes (the band's 3D command opens it anew); its band may close it while the
    // box is up.
    const QPointer<Tfm3DList> self(this);
    const QString text = FFailureText;
    RunGuarded([&] { ShowMessageBox(text); });
    if (self)
        close();
}

void Tfm3DList::DetachPanel()
{
    Panel = nullptr;
}

void Tfm3DList::Key3D(int virtualKey)
{
    RunGuarded([&] { Handle3DKey(virtualKey); });
}

void Tfm3DList::Handle3DKey(int virtualKey)
{
    struct Key {
        int code;
        TALButton *Tfm3DList::*button;
    };
    static const Key keys[] = {{0x26, &Tfm3DList::albnRotateUp},   {0x28, &Tfm3DList::albnRotateDown},
                               {0x25, &Tfm3DList::albnRotateLeft}, {0x27, &Tfm3DList::albnRotateRight},
                               {0x6B, &Tfm3DList::albnZoomIn},     {0x6D, &Tfm3DList::albnZoomOut}};
    for (const Key &k : keys)
        if (k.code == virtualKey) {
            TALButton *b = this->*k.button;
            StepButton(b->Tag);
            b->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void Tfm3DList::StepButton(int tag)
{
    static const float steps[6][3] = {{-5, 0, 0}, {0, 5, 0}, {5, 0, 0}, {0, -5, 0}, {0, 0, 5}, {0, 0, -5}};
    if (tag < 1 || tag > 6 || !View)
        return;
    const float *s = steps[tag - 1];
    View->RotateStep(s[0], s[1], s[2]);
}

bool Tfm3DList::eventFilter(QObject *watched, QEvent *event)
{
    // While the window opens, Esc in any window of the program closes it (a modal window keeps its own Esc).
    if (FOpening && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && !QApplication::activeModalWidget()) {
        close();
        return true;
    }
    if (auto *b = qobject_cast<TALButton *>(watched); b && b->window() == this && b->Tag >= 1 && b->Tag <= 6) {
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool space = event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space;
        if (press || space) {
            b->raise();
            RunGuarded([&] { StepButton(b->Tag); });
            if (space)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Tfm3DList::RebuildLists()
{
    if (View)
        View->RebuildLists();
    rzpl3D->update();
}

void Tfm3DList::alchbxImageOutsideContactsClick()
{
    if (View)
        View->RebuildLists();
    rzpl3D->update();
}

void Tfm3DList::UpdateVisibleLayerInk()
{
    bool white = false;
    for (TALCheckBox *b : LayerBoxes)
        white = white || (b && b->FontColor == look::White);
    SetInk(lVisibleLayer, white ? look::White : look::Grey);
}

void Tfm3DList::FitDescription()
{
    QString text = lDescription->text();
    const QFontMetrics metrics(lDescription->font());
    if (metrics.horizontalAdvance(text) <= kDescriptionWidth)
        return;
    while (!text.isEmpty() && metrics.horizontalAdvance(text + QStringLiteral("...")) > kDescriptionWidth)
        text.chop(1);
    lDescription->setText(text + QStringLiteral("..."));
}

void Tfm3DList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    lDescription->resize(kDescriptionWidth, lDescription->height());
    FitDescription();
    if (View || !FOpening || FFailed)
        return;
    if (!CImage3D::ContextPossible()) {
        // No OpenGL on this display (the band's command asks before it makes the window).
        ViewFailed(QStringLiteral("wglCreateContext::Error"));
        return;
    }
    // The window's first picture, with the notice, while it has no OpenGL view yet: the X server paints the
    // window with it from its map on, until Qt has composed the window with its view, which takes a while. The
    // view's making has Qt make the window's X window anew (for OpenGL) and map it at once: the new one gets the
    // picture as it is made (event).
    OpeningPicture = grab().toImage();
    SetXWindowBackground(std::uint32_t(winId()), OpeningPicture);
    RunGuarded([this] {
        View = new CImage3D7Layer(this);
        View->ListsAfterFirstFrame = true;
        connect(View, &CImage3D::FirstPicture, this, [this] { EndOpening(); });
        connect(View, &CImage3D::Failed, this, [this](const QString &text) { ViewFailed(text); });
        // The context is made here; the window's first picture is the empty view under the notice, and the
        // reliefs are built once that picture is on the screen.
        View->show();
        lBuilding->raise();
    });
    if (!View) {
        EndOpening();
        return;
    }
    if (!View->isValid() || !View->SharesWithWindow()) {
        // The context was refused after the start check (a driver that fails late), or made after a refusal
        // without the window's objects (its pictures would never reach the screen): the view goes now, before
        // Qt tries to draw the window with it.
        delete View;
        View = nullptr;
        ViewFailed(QStringLiteral("wglCreateContext::Error"));
        return;
    }
    RunGuarded([this] {
        FOpeningWork = std::make_unique<TLongWork>(this);
        FOpeningWork->LetEscapeThrough();
    });
    qApp->installEventFilter(this);
    // A picture that does not come leaves the program its input after a few seconds.
    QTimer::singleShot(OpeningInputBoundMs, this, [this] { FOpeningWork.reset(); });
}

bool Tfm3DList::event(QEvent *event)
{
    // A new X window of the opening window (before it is mapped): the picture with the notice is its background.
    if (event->type() == QEvent::WinIdChange && FOpening && !OpeningPicture.isNull() && internalWinId())
        SetXWindowBackground(std::uint32_t(internalWinId()), OpeningPicture);
    return QWidget::event(event);
}

void Tfm3DList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tfm3DList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        ApplyLook(isActiveWindow());
    QWidget::changeEvent(event);
}

void Tfm3DList::ApplyLook(bool active)
{
    FrameColour = active ? look::White : kInactiveGrey;
    static_cast<TShape *>(rzBorder)->PenColor = FrameColour;
    static_cast<TShape *>(rzplButons)->PenColor = FrameColour;
    SetInk(lDescription, FrameColour);
    rzBorder->update();
    rzplButons->update();
}

QString Tfm3DList::ProposedName(const QString &extension) const
{
    const QString folder = QDir(ProgramSettings ? ProgramSettings->PatientsBase : QString()).filePath(QStringLiteral("3DView"));
    // Made here for the file dialog to open in; its name is flushed in the patients base before anything is
    // saved into it. A folder that cannot be made leaves the dialog to another folder; one made whose flush
    // failed stops the save with the reason.
    if (!MakeFolders(FileNameBytes(folder))) {
        const int err = errno;
        if (QFileInfo(folder).isDir())
            RaiseFileErrorText(1507, folder, err);
    }
    const QString file = Panel ? QFileInfo(Panel->FilePath).fileName() : QString();
    QString stem = file;
    if (const int dot = stem.lastIndexOf(QLatin1Char('.')); dot > 0)
        stem.truncate(dot);
    if (stem.isEmpty())
        stem = QStringLiteral("3DView");
    return UniqueFileName(QDir(folder).filePath(stem + extension));
}

void Tfm3DList::ListSaved(const QString &path, bool movie)
{
    TIzmerPanel *p = Panel;
    if (!p || !p->ViewFiles)
        return;
    // Only files inside a 3D-view folder can be offered by the list.
    if (ViewableFile(path, p->ViewFiles->Folders()).isEmpty())
        return;
    if (movie)
        p->ViewFiles->AddMovie(path);
    else
        p->ViewFiles->AddImage(path);
    p->UpdateInfoTexts();
    p->update();
}

void Tfm3DList::albnSaveBitmapClick()
{
    const TOwnDialogs dialogs(this);
    const QPointer<Tfm3DList> self(this);
    const auto repaint = qScopeGuard([self] {
        if (self)
            self->rzpl3D->update();
    });
    const QString proposed = ProposedName(QStringLiteral(".jpg"));
    const QString name =
        WithSuffix(Save3DFileName()(this, QStringLiteral("JPEG Image File (*.jpg)"), proposed, QStringLiteral("jpg")),
                   QStringLiteral("jpg"));
    // A view that failed while the dialog was up saves nothing (its box comes).
    if (dialogs.Gone() || name.isEmpty() || !View || FFailed)
        return;
    if (!CImage3D::IsPictureName(name))
        RaiseOSErrorText(157, name); // a picture is saved as JPEG or BMP only
    try {
        if (View->SaveImage(name))
            ListSaved(name, false);
    } catch (const EFileNotOnDisk &) {
        // The picture has its name, only the disk did not confirm it: listed as the file it is.
        ListSaved(name, false);
        throw;
    }
}

void Tfm3DList::albnSaveVideoClick()
{
    switch (FilmStage) {
    case FilmState::Idle: {
        const TOwnDialogs dialogs(this);
        const QString proposed = ProposedName(QStringLiteral(".avi"));
        const QString name =
            WithSuffix(Save3DFileName()(this, QStringLiteral("Video file (*.avi)"), proposed, QStringLiteral("avi")),
                       QStringLiteral("avi"));
        if (dialogs.Gone() || name.isEmpty() || !View || FFailed)
            return;
        std::unique_ptr<CAviFile> writer;
        try {
            writer = MakeFilmWriter()(name, 1000 / kFilmTickMs, rzpl3D->width(), rzpl3D->height(), 32);
            const std::optional<AviCodec> codec = AskFilmCodec()(this);
            // Cancelled, or the view failed meanwhile: the writer goes, leaving nothing.
            if (dialogs.Gone() || !codec || FFailed)
                return;
            writer->Start(*codec);
        } catch (const EOSError &e) {
            ShowMessageBox(e.Text);
            return;
        }
        AviWriter = std::move(writer);
        FilmStage = FilmState::Prepared;
        albnSaveVideo->setText(FilmCaption(FilmStage));
        return;
    }
    case FilmState::Prepared:
        RecordStart = Clock();
        lRecord->clear();
        lRecord->show();
        tmrAVIRec->start();
        FilmStage = FilmState::Recording;
        albnSaveVideo->setText(FilmCaption(FilmStage));
        albnSaveVideo->setDown(true);
        return;
    case FilmState::Recording:
        StopRecording();
        return;
    }
}

void Tfm3DList::StopRecording()
{
    lRecord->hide();
    tmrAVIRec->stop();
    FilmStage = FilmState::Idle;
    albnSaveVideo->setText(FilmCaption(FilmStage));
    albnSaveVideo->setDown(false);
    std::unique_ptr<CAviFile> writer = std::move(AviWriter);
    if (!writer)
        return;
    const QString name = writer->FileName;
    try {
        // The last picture lasts until the recording ends.
        const int due = FramesDue();
        if (writer->FrameCount == 0 && due > 0 && View && !FFailed)
            View->GrabFrame(writer->FrameBuffer());
        // A view that failed before the film's first frame leaves no film (the failure's box tells it).
        if (writer->FrameCount == 0 && due > 0 && FFailed)
            return;
        while (writer->FrameCount < due)
            writer->RepeatFrame();
        writer->Finish();
    } catch (const EOSError &) {
        if (FFailed)
            return; // the view failed as the first frame was drawn: told by its box, the film goes
        RaiseOSErrorText(157, name);
    }
    writer.reset();
    const QFileInfo info(name);
    if (!info.isFile() || info.size() == 0)
        RaiseOSErrorText(157, name);
    ListSaved(name, true);
}

void Tfm3DList::DropFilm(const QString &message)
{
    tmrAVIRec->stop();
    lRecord->hide();
    FilmStage = FilmState::Idle;
    albnSaveVideo->setText(FilmCaption(FilmStage));
    albnSaveVideo->setDown(false);
    AviWriter.reset(); // the unfinished film is removed
    ShowMessageBox(message);
}

int Tfm3DList::FramesDue() const
{
    // The film's clock: a frame for every tick's time gone since the recording started, to the nearest.
    const qint64 elapsed = std::max<qint64>(0, (FFailed ? FFailedAt : Clock()) - RecordStart);
    return int((elapsed + kFilmTickMs / 2) / kFilmTickMs);
}

void Tfm3DList::tmrAVIRecTimer()
{
    if (FilmStage != FilmState::Recording || !AviWriter || !View || FFailed)
        return;
    const TOwnDialogs dialogs(this);
    const qint64 s = std::max<qint64>(0, (Clock() - RecordStart) / 1000);
    lRecord->setText(LoadText(2908) + QString::asprintf(" %02d:%02d", int(s / 60), int(s % 60)));
    // A tick late for drawing that lagged (a busy machine) finds several frames due: the picture shown
    // meanwhile fills the gap and the new one comes last, so that the film lasts as long as its recording.
    const int due = FramesDue();
    if (AviWriter->FrameCount >= due)
        return; // a tick ahead of the film's clock: its frame comes with the next
    try {
        View->GrabFrame(AviWriter->FrameBuffer());
        if (FrameDrawn)
            FrameDrawn();
    } catch (const EOSError &e) {
        // A view that failed is told by its box; the window's closing completes the film drawn so far.
        if (!FFailed)
            DropFilm(e.Text);
        return;
    }
    try {
        while (AviWriter->FrameCount > 0 && AviWriter->FrameCount < due - 1)
            AviWriter->RepeatFrame();
        AviWriter->AddFrame();
    } catch (const EOSError &) {
        try {
            RaiseOSErrorText(157, AviWriter->FileName);
        } catch (const EOSError &e) {
            DropFilm(e.Text);
        }
    }
}

void Tfm3DList::albnPrintClick()
{
    const TOwnDialogs dialogs(this);
    if (View && !FFailed)
        View->Print();
}

void Tfm3DList::closeEvent(QCloseEvent *event)
{
    EndOpening();
    if (FilmStage == FilmState::Recording)
        RunGuarded([this] { StopRecording(); }); // the film is completed and listed
    tmrAVIRec->stop();
    AviWriter.reset(); // a prepared film leaves nothing behind
    FilmStage = FilmState::Idle;
    if (TIzmerPanel *p = Panel) {
        Panel = nullptr;
        p->View3DShown = false;
        p->View3D = nullptr;
        p->UpdateInfoTexts();
        p->update();
    }
    delete View;
    View = nullptr;
    event->accept();
}
