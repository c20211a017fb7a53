#pragma once
// The contact-test window: it creates the device reader and shows what the reader reports - the 256
// electrode contacts as dots laid out like the electrodes, a status line and the count of poor contacts.
// It plays the good-contact and end-of-measurement sounds, lets the operator start the measurement and
// closes with mrOk when the reader has finished its run, or with mrCancel on CANCEL or a reader error.
// The window knows nothing of the program around it: the caller hands it a way to create the reader and
// reads PoorContactCount afterwards, so that both programs use it as it is.
#include "acquisition/Uzirareader.h"
#include "settings/formconventions.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class ISoundPlayer;
class TALButton;

// The window's view of the device reader.
class IContactReader {
public:
    virtual ~IContactReader() = default;
    virtual bool IsConnected() const = 0;
    // START: the reader goes on to the measurement.
    virtual void RequestStart() = 0;
    // Asks the reader's thread to end and waits for it.
    virtual void Stop() = 0;
};

// The program's reader (TZIRAReader) behind the window's interface.
class CZIRAReaderAdapter final : public IContactReader {
public:
    explicit CZIRAReaderAdapter(std::unique_ptr<TZIRAReader> reader) : Reader(std::move(reader)) {}
    bool IsConnected() const override { return Reader->Connected.load(); }
    void RequestStart() override { Reader->StartRequested = true; }
    void Stop() override
    {
        Reader->Terminate();
        Reader->WaitFor();
    }
    TZIRAReader &Get() { return *Reader; }

private:
    std::unique_ptr<TZIRAReader> Reader;
};

// Creates the reader that reports to `events` (the reader greets the device in its constructor).
using ContactReaderFactory = std::function<std::unique_ptr<IContactReader>(IReaderEvents *events)>;
// The reader of the selected device, with the generator values of measurement 1. The capture station's
// reader runs without the re-measure passes (remeasure false).
ContactReaderFactory ProgramReaderFactory(GeneratorValues generator, bool remeasure = true);

// What a contact map does to the window: counts, colours and the start sound.
struct TContactMapResult {
    int Poor = 0;
    int Good = 0;
    bool ThresholdReached = false;
};
TContactMapResult CountContacts(const std::array<uint8_t, 256> &map, int goodContactsPercent);

// The black disc with the 256 electrode dots.
class TContactDisc : public QWidget {
    Q_OBJECT
public:
    explicit TContactDisc(QWidget *parent);
    std::array<QRgb, 256> Colors{};
    // Top-left corner of electrode e's dot in the window.
    static QPoint DotPosition(int electrode);

protected:
    void paintEvent(QPaintEvent *) override;
};

class TfmTestContact : public TFormBase {
    Q_OBJECT
public:
    // player: the sound player (the program's when null).
    explicit TfmTestContact(ContactReaderFactory readerFactory, ISoundPlayer *player = nullptr,
                            QWidget *parent = nullptr);
    ~TfmTestContact() override; // FormDestroy: stops and frees the reader

    TContactDisc *Shape1;
    QLabel *lStatus;
    QLabel *lBadContactCount;
    TALButton *albnStart;
    TALButton *albnCancel;

    // The colour of electrode e's dot (red at first, lime for good, red for poor).
    QRgb ContactColor(int electrode) const { return Shape1->Colors[size_t(electrode)]; }
    // The reader connected to the device: the caller shows the window only then.
    bool ReaderConnected() const { return Reader && Reader->IsConnected(); }
    IContactReader *ContactReader() const { return Reader.get(); }

    // The poor contacts of the last contact map (the variant dialog reads it).
    int32_t PoorContactCount = 0;
    bool StartSoundPlaying = false;

    void ShowContactMap(const std::array<uint8_t, 256> &map);
    void MeasuringDone();
    void ShowReaderError(const QString &text);
    void albnStartClick();

protected:
    void showEvent(QShowEvent *e) override;

    // Shows the reader errors that arrived and were not shown yet (each once).
    void ShowPendingReaderErrors();

private:
    class CEvents;
    ISoundPlayer &Sound();
    std::unique_ptr<CEvents> Events;
    QObject *Mailbox; // receives the reader's posted events; pending ones die with the window
    ISoundPlayer *Player;
    std::unique_ptr<IContactReader> Reader;
};

extern TfmTestContact *fmTestContact;
