#pragma once
// The reconstruction window: sets the parameters of the reconstruction library, initializes it with the
// raw samples of each acquired measurement and lets a worker thread compute the seven layers while it
// shows the progress and a preview; the layers go into the examination's records, and the window closes
// with mrOk after the last enabled and acquired measurement, with mrCancel on ABORT or an error.
// Only measurements whose slot of the acquisition buffer the reader filled are reconstructed.
// The window knows nothing of the program around it: records, variant and buffer are handed in.
#include "acquisition/vexoapi.h"
#include "measurement/acquisitionbuffer.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h" // LibraryVersionText
#include "platform/vexo/vexo.h"
#include "settings/formconventions.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class TALButton;
class TShape;

// The reconstruction model of the library.
inline constexpr char kVexoModel[] = "gqnj_dc_gho_26";
inline constexpr int kSectionValues = 9072;

// ElectrodeFlags of a record from the library's 324 flags: 1 where the flag is 0 or more, else 0.
void StoreElectrodeFlags(const int32_t flags[324], IZMER_DATA &record);
// The preview picture (288 x 288, 32 bits) of resampled values: each value x 255 clamped to 0..255,
// Palette16 by 16s with the colour scale, else grey; then the dot on every electrode whose flag byte is 0.
QImage PreviewPicture(const float *resampled288, const IZMER_DATA &record, bool colorScale);
// Text 709 with the noise as a percentage ("%1.2f", '.' whatever the locale).
QString NoiseLevelText(double noise);

class TfmReconstruct;

// The worker: one vexo_get_sections call on its own thread, then the result goes to the window's thread.
class TReconstruct {
public:
    TReconstruct(TfmReconstruct *owner, int32_t handle);
    ~TReconstruct(); // waits for the thread
    TReconstruct(const TReconstruct &) = delete;
    TReconstruct &operator=(const TReconstruct &) = delete;
    void Start();
    // Waits until the thread has ended; its Result is then visible.
    void WaitFor();
    int Result = 0;
    bool Delivered = false; // the window has handled Result (window's thread only)

private:
    void Execute();
    TfmReconstruct *Owner;
    int32_t Handle;
    std::thread Thread;
};

class TfmReconstruct : public TFormBase {
    Q_OBJECT
public:
    // measurements: the examination's three records; variant: the reconstruction variant of the variant
    // dialog; buffer: the acquisition buffer (the program's when null); api: the library's calls.
    TfmReconstruct(IZMER_DATA *measurements, int32_t variant, CAcquisitionBuffer *buffer = nullptr,
                   const TVexoApi &api = TVexoApi(), QWidget *parent = nullptr);
    ~TfmReconstruct() override; // FormDestroy: waits for the worker, then releases the library instance

    TShape *RzBorder1;
    QLabel *lReconstructIzobr;
    QLabel *imIntegral;
    QLabel *lNoiseLevel;
    QProgressBar *jvspecProgress;
    TALButton *albnCancel;

    int32_t LibraryHandle = 0;
    bool ConstructionFailed = false;
    int32_t MeasurementIndex = 0;
    std::atomic<bool> ReconstructionRunning{false};
    std::vector<float> Sections = std::vector<float>(kSectionValues);
    QImage Preview;

    // The caller shows the window only when this is set: a worker was started (a failure before that
    // was shown already; one after it makes the window close itself when shown).
    bool ShouldShow() const { return Worker != nullptr; }

    // The worker's result (0 success, -1 stopped, else a library error).
    void ReconstructionDone(int result);
    void albnCancelClick();

    // The library's progress report (0..1000) on the worker's thread: 1 asks it to stop.
    static int ReconstructionProgress(int progress);

protected:
    void showEvent(QShowEvent *e) override;

private:
    friend class TReconstruct;
    void StartMeasurement();
    void Check(int result) const;
    void WorkerFinished(TReconstruct *worker);
    bool Enabled(int index) const;

    IZMER_DATA *Measurements;
    CAcquisitionBuffer *Buffer;
    TVexoApi Api;
    std::unique_ptr<TReconstruct> Worker;
    QObject *Mailbox;      // receives the worker's messages; pending ones die with the window
    bool Aborted = false;  // ABORT or the window's end: no further measurement is started
    std::atomic<int> LastProgressStep{-1};
};

extern TfmReconstruct *fmReconstruct;
