#pragma once
// Tfm3DList: the borderless, stay-on-top 3D window of one panel. It shows the panel's seven layers as
// stacked reliefs (CImage3D7Layer over rzpl3D), lets the user choose the layers shown and the area
// outside the contacts, turn and zoom the model with buttons, forwarded keys and the mouse, save the
// picture, record a film and print the view. Pictures and films are saved in "<patients base>/3DView"
// and listed in the measurement's 3D-view list. Where its OpenGL fails (at any moment) the window leaves the
// screen, one box says why (once the window's own dialog or box of the moment has returned), and it closes;
// the save or print under way leaves nothing, a film under way keeps the frames drawn before.
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "measurement/layerrender.h"
#include "platform/avi.h"

class TIzmerPanel;
class TALButton;
class TALCheckBox;
class TLongWork;
class CImage3D7Layer;

// Asks for the name of a file to save (Qt's own save dialog with the replace question, by default):
// filter, proposed name, default suffix; returns the chosen name, empty when cancelled.
using SaveNameAsker = std::function<QString(QWidget *parent, const QString &filter, const QString &proposed,
                                            const QString &defaultSuffix)>;
SaveNameAsker &Save3DFileName();

// Asks for the codec of a new film (the film codec dialog, by default); empty when cancelled.
using FilmCodecAsker = std::function<std::optional<AviCodec>(QWidget *parent)>;
FilmCodecAsker &AskFilmCodec();

// Makes the writer of a new film (a CAviFile, by default).
using FilmWriterMaker =
    std::function<std::unique_ptr<CAviFile>(const QString &fileName, int fps, int width, int height, int bits)>;
FilmWriterMaker &MakeFilmWriter();

class Tfm3DList : public QWidget {
    Q_OBJECT
public:
    explicit Tfm3DList(TIzmerPanel *panel, QWidget *parent = nullptr);
    ~Tfm3DList() override;

    // The panel is going away: the window no longer tells it anything.
    void DetachPanel();
    // From its making until its view has drawn its first picture (or has failed) the window is opening: the
    // wait cursor shows over the program, a notice over the view says that it is being built, the band's 3D
    // command leaves the window open and Esc, in any window of the program, closes it. The input made
    // meanwhile is dropped for OpeningInputBoundMs at most.
    bool Opening() const { return FOpening; }
    static inline int OpeningInputBoundMs = 4000;
    // A key the main window forwards to the view (virtual key code): the arrows and the keypad's + and -.
    virtual void Key3D(int virtualKey);
    void Handle3DKey(int virtualKey);
    // Re-colours the view from the display copies and rebuilds its display lists.
    void RebuildLists();

    enum class FilmState { Idle, Prepared, Recording };
    FilmState Film() const { return FilmStage; }
    // The film button's caption of a state.
    static QString FilmCaption(FilmState state);

    // Handlers.
    void albnSaveBitmapClick();
    void albnSaveVideoClick();
    void albnPrintClick();
    void tmrAVIRecTimer();
    void alchbxImageOutsideContactsClick();
    // One step of a turn or zoom button, by its Tag (1 up, 2 right, 3 down, 4 left, 5 nearer, 6 farther).
    void StepButton(int tag);

    QPointer<TIzmerPanel> Panel;
    // Copies of the panel's display values (ContrastLeft .. SuspiciousChanges, ColorCount) and palette.
    LayerDisplayState Display;
    const uint32_t *Palette = nullptr;

    QLabel *lDescription = nullptr, *lVisibleLayer = nullptr, *lRecord = nullptr;
    // The notice over the view while it is being built.
    QLabel *lBuilding = nullptr;
    QWidget *rzBorder = nullptr, *rzpl3D = nullptr, *rzplButons = nullptr;
    std::array<TALCheckBox *, 7> LayerBoxes{};
    TALCheckBox *alchbxImageOutsideContacts = nullptr;
    TALButton *albnSaveBitmap = nullptr, *albnSaveVideo = nullptr, *albnPrint = nullptr, *albnClose = nullptr;
    TALButton *albnRotateUp = nullptr, *albnRotateRight = nullptr, *albnRotateDown = nullptr,
              *albnRotateLeft = nullptr, *albnZoomIn = nullptr, *albnZoomOut = nullptr;
    QTimer *tmrAVIRec = nullptr;

    CImage3D7Layer *View = nullptr;
    std::unique_ptr<CAviFile> AviWriter;
    // Milliseconds since some fixed moment: the recording time (tests set their own clock).
    std::function<qint64()> Clock;
    qint64 RecordStart = 0;
    // Called after each frame of a film is drawn (tests slow the drawing down here).
    std::function<void()> FrameDrawn;
    // Called for every window while its view makes its first lists, before its first picture is on the screen
    // (tests click here as a doctor who sees no picture yet would).
    static inline std::function<void(Tfm3DList *window)> OpeningSeen;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The opening is over: the wait cursor and the notice go, the input is no longer dropped.
    void EndOpening();
    // The view's OpenGL failed (text: the error): the window leaves the screen, the box tells why, and the
    // window closes.
    void ViewFailed(const QString &text);
    // The failure's box and the closing, once the window has left the screen and no dialog or box of its own
    // is up any more.
    void LeaveAfterFailure();
    class TOwnDialogs;
    void ApplyLook(bool active);
    void FitDescription();
    void StopRecording();
    // The frames a film should hold by now: the recording's time in frame steps, to the nearest.
    int FramesDue() const;
    void DropFilm(const QString &message);
    void ListSaved(const QString &path, bool movie);
    QString ProposedName(const QString &extension) const;
    void UpdateVisibleLayerInk();

    FilmState FilmStage = FilmState::Idle;
    QRgb FrameColour = 0x808080;
    bool FOpening = true;
    bool FFailed = false;
    QString FFailureText;
    // The film's clock when the view failed: a film completed afterwards ends there.
    qint64 FFailedAt = 0;
    // The window's own dialogs and boxes that are up (a save's, a film's, a print's, TOwnDialogs): a failure of
    // the view meanwhile waits for the last of them (FFailureWaits), since the window is their parent and the
    // handler that showed them goes on with the window afterwards.
    int FOwnDialogs = 0;
    bool FFailureWaits = false, FFailureTold = false;
    // From the window's showing, after which Qt makes the view's context and lists and draws it (seconds on
    // a busy machine, the program answering nothing), until that picture is on the screen: a long work,
    // whose clicks are dropped (a second click on the band's cube then would close the window unseen), Esc
    // excepted; it ends after OpeningInputBoundMs even when the picture has not come.
    std::unique_ptr<TLongWork> FOpeningWork;
    // The window's picture with the notice, the background of its X window while it opens.
    QImage OpeningPicture;
};
