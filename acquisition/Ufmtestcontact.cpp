/*
 * Every report of the reader takes the same path: the reader calls CEvents, CEvents posts a
 * closure to Mailbox, and the closure runs a method of TfmTestContact on the window's thread, so
 * widgets are touched from that thread alone. Contact maps pass through CountContacts and end as
 * dot colours, a count and the sound state. The reader is created as the constructor's last step,
 * because it may report at once, and is stopped and freed first in the destructor, while Events
 * and the widgets still exist. Errors travel through a locked list instead of the closure, so a
 * dropped post does not lose them.
 */
#include "acquisition/Ufmtestcontact.h"

#include "acquisition/deviceselect.h"
#include "acquisition/sound.h"
#include "platform/electrodemask.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"

#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QStringList>

#include <mutex>

TfmTestContact *fmTestContact = nullptr;

namespace {
constexpr QRgb kDotRed = 0xFFFF0000;
constexpr QRgb kDotLime = 0xFF00FF00;
const QRect kDiscRect(29, 8, 359, 424);
} // namespace

ContactReaderFactory ProgramReaderFactory(GeneratorValues generator, bool remeasure)
{
    // The generator values and the flag are captured by value, since the factory is called later,
    // from the window's constructor, after this function has returned.
    return [generator, remeasure](IReaderEvents *events) -> std::unique_ptr<IContactReader> {
        return std::make_unique<CZIRAReaderAdapter>(std::make_unique<TZIRAReader>(events, generator, remeasure));
    };
}

// A byte other than 0 or 1 is counted neither as poor nor as good, so the two counts may add up to
// less than 256. The threshold is a whole number rounded down: with 90 percent it is 90 * 256 /
// 100 = 230, so 230 good contacts reach it and 229 do not.
TContactMapResult CountContacts(const std::array<uint8_t, 256> &map, int goodContactsPercent)
{
    TContactMapResult r;
    for (uint8_t b : map) {
        if (b == 0)
            ++r.Poor;
        else if (b == 1)
            ++r.Good;
    }
    r.ThresholdReached = r.Good >= goodContactsPercent * 256 / 100;
    return r;
}

// ---- the disc

TContactDisc::TContactDisc(QWidget *parent) : QWidget(parent)
{
    Colors.fill(kDotRed);
    setAttribute(Qt::WA_TransparentForMouseEvents); // presses reach the window, which drags itself
}

QPoint TContactDisc::DotPosition(int electrode)
{
    // The tables give the electrode's column and row on a 16-pixel grid; with dots 13 pixels wide,
    // neighbours stay 3 pixels apart. The electrode must be in 0..255.
    return {67 + 16 * ElectrodeColumns[size_t(electrode)], 78 + 16 * ElectrodeRows[size_t(electrode)]};
}

void TContactDisc::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::black);
    // A pen 2 pixels wide is centred on the outline and reaches 1 pixel to each side, so the
    // ellipse is drawn 1 pixel smaller all round to keep the white rim inside kDiscRect.
    p.drawEllipse(kDiscRect.adjusted(1, 1, -1, -1));
    p.setPen(Qt::NoPen);
    for (int e = 0; e < 256; ++e) {
        p.setBrush(QColor::fromRgb(Colors[size_t(e)]));
        p.drawEllipse(QRect(DotPosition(e), QSize(13, 13)));
    }
}

// ---- the reader's events

// Posts every event to the window's thread. Errors are also kept until shown, so that one that arrives
// while the window closes is still shown by its destruction (after the reader has stopped).
class TfmTestContact::CEvents final : public IReaderEvents {
public:
    explicit CEvents(TfmTestContact *window) : Window(window) {}
    void ReaderError(const QString &text) override
    {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Errors.push_back(text);
        }
        // The text is in the list before the post is made, so the handler finds it. If an earlier
        // handler already took it, this one meets an empty list and shows nothing.
        Post([](TfmTestContact *w) { w->ShowPendingReaderErrors(); });
    }
    void ContactMap(const std::array<uint8_t, 256> &map) override
    {
        // The closure holds its own copy of the map, because it runs after this call has returned
        // to the reader.
        Post([map](TfmTestContact *w) { w->ShowContactMap(map); });
    }
    void MeasuringDone() override
    {
        Post([](TfmTestContact *w) { w->MeasuringDone(); });
    }
    void StatusText(const QString &text) override
    {
        Post([text](TfmTestContact *w) { w->lStatus->setText(text); });
    }
    QStringList TakeErrors()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        QStringList out;
        // The swap empties the shared list in one step, so each text is handed out once and the
        // lock is not held while the messages are on screen.
        out.swap(Errors);
        return out;
    }

private:
    template <class F> void Post(F f)
    {
        TfmTestContact *w = Window;
        QMetaObject::invokeMethod(w->Mailbox, [w, f] { RunGuarded([&] { f(w); }); }, Qt::QueuedConnection);
    }
    TfmTestContact *Window;
    std::mutex Mutex;
    QStringList Errors;
};

// ---- the window

TfmTestContact::TfmTestContact(ContactReaderFactory readerFactory, ISoundPlayer *player, QWidget *parent)
    : TFormBase(parent), Player(player)
{
    SetClientSize(416, 438);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    HelpContext = HelpContexts::ContactTest;

    Shape1 = new TContactDisc(this);
    Shape1->setGeometry(0, 0, 416, 438);
    lStatus = new QLabel(this);
    lStatus->setGeometry(120, 35, 177, 22);
    lBadContactCount = new QLabel(this);
    lBadContactCount->setGeometry(94, 57, 232, 22);
    albnStart = new TALButton(this);
    albnStart->setGeometry(128, 374, 80, 24);
    albnStart->OnClick = [this] { albnStartClick(); };
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(208, 374, 80, 24);
    albnCancel->ModalResult = mrCancel;

    ApplyFormFonts(this);
    for (QLabel *l : {lStatus, lBadContactCount}) {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(13);
        f.setBold(true);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        SetLabelColor(l, look::White);
        l->setAttribute(Qt::WA_TranslucentBackground);
    }
    SetCaptions({{lStatus, 600}, {albnStart, 224}, {albnCancel, 225}});
    lBadContactCount->clear();
    StartSoundPlaying = false;

    BindDialogKeys(this, albnCancel, albnStart);
    EnableBackgroundDrag(this, {lStatus, lBadContactCount});
    SetInactiveAlpha(this, 200);

    // The reader's events are posted to the window's thread; the reader never waits for the window.
    Mailbox = new QObject(this);
    Events = std::make_unique<CEvents>(this);
    // The reader greets the device while it is being constructed and may already report, so
    // Mailbox, Events and the labels have to exist before this call. Posted reports wait until the
    // event loop runs.
    Reader = readerFactory(Events.get());
}

TfmTestContact::~TfmTestContact()
{
    // Stop waits for the reader's thread, so after it no event can arrive from there. Reader goes
    // before Events because it was given a pointer to it.
    if (Reader) {
        if (Reader->IsConnected())
            Reader->Stop();
        Reader.reset();
    }
    ShowPendingReaderErrors();
    if (fmTestContact == this)
        fmTestContact = nullptr;
}

ISoundPlayer &TfmTestContact::Sound() { return Player ? *Player : ProgramSoundPlayer(); }

// Dots whose byte is neither 0 nor 1 keep their previous colour. The percentage shown is rounded
// down: 26 poor contacts give 2600 / 256 = 10.
void TfmTestContact::ShowContactMap(const std::array<uint8_t, 256> &map)
{
    const CProgramSettings &s = *ProgramSettings;
    const TContactMapResult r = CountContacts(map, s.GoodContactsPercent);
    PoorContactCount = r.Poor;
    for (int e = 0; e < 256; ++e) {
        if (map[size_t(e)] == 1)
            Shape1->Colors[size_t(e)] = kDotLime;
        else if (map[size_t(e)] == 0)
            Shape1->Colors[size_t(e)] = kDotRed;
    }
    Shape1->update();
    lBadContactCount->setText(FormatNumberedText(LoadText(601), {r.Poor, r.Poor * 100 / 256}));

    if (!r.ThresholdReached) {
        // StartSoundPlaying remembers that the threshold was reached, so the sound starts once per
        // crossing and not with every map. Falling below it purges the player and arms the sound
        // for the next crossing.
        if (StartSoundPlaying) {
            StartSoundPlaying = false;
            Sound().Purge();
        }
        return;
    }
    if (StartSoundPlaying)
        return;
    // The flag is set even when the sound is switched off in the settings, as it records the
    // crossing and not the playing.
    StartSoundPlaying = true;
    if (s.SoundGoodContact)
        PlaySetSound(Sound(), s.AudioFileGoodContacts, QString::fromLatin1(kStartWave));
}

void TfmTestContact::MeasuringDone()
{
    const CProgramSettings &s = *ProgramSettings;
    if (s.SoundEndOfMeasurement)
        RunGuarded([&] { PlaySetSound(Sound(), s.AudioFileEndOfMeasurement, QString::fromLatin1(kVerificationWave)); });
    ModalResult = mrOk;
    CloseByModalResult();
}

void TfmTestContact::ShowReaderError(const QString &text)
{
    ShowMessageBox(text);
    // Clicking CANCEL gives the error the same way out as the operator's own click, with mrCancel
    // as the result.
    albnCancel->click();
}

void TfmTestContact::ShowPendingReaderErrors()
{
    // The loop walks a detached list; an error that arrives meanwhile waits for its own post or
    // for the destructor.
    for (const QString &text : Events->TakeErrors())
        ShowReaderError(text);
}

void TfmTestContact::albnStartClick()
{
    // With the program's reader this only sets a flag and returns at once; the window stays open
    // until MeasuringDone. Disabling START afterwards prevents a second request.
    if (Reader)
        Reader->RequestStart();
    albnStart->setEnabled(false);
    albnCancel->setFocus();
}

void TfmTestContact::showEvent(QShowEvent *e)
{
    // A QRect made from two points includes both corners, so the mask is 362 by 427 pixels, 3 more
    // each way than kDiscRect, and does not cut the rim.
    TFormBase::showEvent(e);
    // The window's outline is the disc with its pen: (29, 8) to (390, 434).
    setMask(QRegion(QRect(QPoint(29, 8), QPoint(390, 434)), QRegion::Ellipse));
}
