/*
 * Runs the reconstruction library over the acquired slots one after another and stores the results
 * in the caller's records. StartMeasurement prepares a slot on the window's thread and starts a
 * worker, which fills Sections and posts its result back through Mailbox. ReconstructionDone then
 * stores the layers and starts the next enabled slot or closes the dialog. ReconstructionRunning
 * tells the library to go on or stop, while Aborted keeps the window from starting anything
 * further.
 */
#include "acquisition/Ufmreconstruct.h"

#include "acquisition/Uzirareader.h"
#include "measurement/layerrender.h"
#include "measurement/layertables.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ulook.h"
#include "settings/Ufmerrormessage.h"
#include "settings/guard.h"
#include "settings/lookcolours.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

#include <cstring>

TfmReconstruct *fmReconstruct = nullptr;

namespace {
// The window whose worker the library's progress reports belong to (one reconstruction at a time).
std::atomic<TfmReconstruct *> ActiveWindow{nullptr};
} // namespace

// The library delivers the flags row by row, and only the sign counts: 0 and 5 both become 1,
// while -1 becomes 0.
void StoreElectrodeFlags(const int32_t flags[324], IZMER_DATA &record)
{
    for (int r = 0; r < kFlagSide; ++r)
        for (int c = 0; c < kFlagSide; ++c)
            record.ElectrodeFlags[r][c] = flags[r * kFlagSide + c] >= 0 ? 1 : 0;
}

QImage PreviewPicture(const float *resampled288, const IZMER_DATA &record, bool colorScale)
{
    QImage picture(kLayerPictureSide, kLayerPictureSide, QImage::Format_RGB32);
    uint32_t *pixels = reinterpret_cast<uint32_t *>(picture.bits());
    // The stride is counted in pixels, and an RGB32 pixel takes four bytes.
    const ptrdiff_t stride = picture.bytesPerLine() / 4;
    // The same clamped byte rule as the panel's integral picture: 16 colours of 16 steps, or 256 greys.
    RenderIntegralPixels(resampled288, Palette16.data(), colorScale ? 16 : 256, colorScale, false, pixels, stride);
    // Drawn after the rendering, which would otherwise paint over the dots. The record must
    // already hold the flags of this measurement, so StoreElectrodeFlags has to run first.
    DrawElectrodeDots(pixels, stride, record.Flags());
    return picture;
}

// The value is shown times one hundred: 0.05 appears as 5.
QString NoiseLevelText(double noise)
{
    return FormatNumberedText(LoadText(709), {noise * 100.0});
}

// ---- worker

TReconstruct::TReconstruct(TfmReconstruct *owner, int32_t handle) : Owner(owner), Handle(handle) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined first.
TReconstruct::~TReconstruct() { WaitFor(); }

// Kept apart from construction so that the window has stored the object in Worker before the
// thread exists.
void TReconstruct::Start()
{
    Thread = std::thread([this] { Execute(); });
}

void TReconstruct::WaitFor()
{
    // Lets the wait be called repeatedly, or on a worker that was never started.
    if (Thread.joinable())
        Thread.join();
}

void TReconstruct::Execute()
{
    RunGuarded([this] {
        // Result is written before the call is posted, and it is read only when that call arrives
        // or after the thread has been joined, so it needs no lock.
        Result = Owner->Api.get_sections(Handle, Owner->Sections.data(), kSectionValues, 0);
        // Posted, never waited for: the window takes the result when its thread gets to it, or its
        // destruction does after waiting for this thread.
        TfmReconstruct *owner = Owner;
        QMetaObject::invokeMethod(owner->Mailbox, [owner, this] { owner->WorkerFinished(this); }, Qt::QueuedConnection);
    });
}

// ---- window

TfmReconstruct::TfmReconstruct(IZMER_DATA *measurements, int32_t variant, CAcquisitionBuffer *buffer,
                               const TVexoApi &api, QWidget *parent)
    : TFormBase(parent), Measurements(measurements), Buffer(buffer ? buffer : &AcquisitionBuffer), Api(api)
{
    SetClientSize(292, 360);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 292, 360);
    lReconstructIzobr = new QLabel(this);
    lReconstructIzobr->setGeometry(2, 2, 287, 16);
    lReconstructIzobr->setAlignment(Qt::AlignCenter);
    imIntegral = new QLabel(this);
    imIntegral->setGeometry(2, 20, 288, 288);
    imIntegral->setScaledContents(true);
    lNoiseLevel = new QLabel(this);
    lNoiseLevel->setGeometry(11, 26, 260, 16);
    jvspecProgress = new QProgressBar(this);
    jvspecProgress->setGeometry(2, 308, 289, 25);
    jvspecProgress->setRange(0, 100);
    jvspecProgress->setValue(0);
    jvspecProgress->setAlignment(Qt::AlignCenter);
    jvspecProgress->setStyleSheet(ProgressBarStyle());
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(81, 335, 125, 22);
    albnCancel->ModalResult = mrCancel;
    albnCancel->OnClick = [this] { albnCancelClick(); };

    ApplyFormFonts(this);
    for (QLabel *l : {lReconstructIzobr, lNoiseLevel}) {
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        l->setFont(f);
    }
    SetLabelColor(lReconstructIzobr, look::White);
    SetLabelColor(lNoiseLevel, look::NoiseLevel);
    lNoiseLevel->setAttribute(Qt::WA_TranslucentBackground);
    lNoiseLevel->raise();
    SetCaptions({{lReconstructIzobr, 705}, {albnCancel, 706}});
    BindDialogKeys(this, albnCancel, albnCancel);
    EnableBackgroundDrag(this, {RzBorder1, imIntegral, lReconstructIzobr});

    // Has to exist before the library can report, because both the progress and the result are
    // posted to it. As a child of the window it takes calls still waiting with it when it goes.
    Mailbox = new QObject(this);
    std::memset(LibraryVersionText, 0, sizeof LibraryVersionText);
    LibraryHandle = 0;
    // Set before StartMeasurement hands the progress callback to the library, since the callback
    // answers with a stop when no window is active.
    ActiveWindow = this;

    try {
        // One byte less than the buffer is copied, so the zero written by memset stays as the
        // terminator.
        std::strncpy(LibraryVersionText, Api.ver(), sizeof LibraryVersionText - 1);
        // The sixth value is 0.95 as the library's single-precision parameter, widened.
        Check(Api.set_bp_par(5.0, 4.5, 0.2, 0.2, 0.75, double(0.95f), 1, 0.0));
        Check(Api.set_bp_par2(1.0));
        Check(Api.set_bp_par3(variant));
        MeasurementIndex = 0;
        StartMeasurement();
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        // A dialog that is not shown yet cannot be ended from here; showEvent reads this flag and
        // closes it.
        ConstructionFailed = true;
        ReconstructionRunning = false; // a worker already started stops at its next report
    }
}

TfmReconstruct::~TfmReconstruct()
{
    // Both flags go first: the progress callback then answers with a stop, which keeps the wait
    // for the worker short. Only after the join may the handle be released, because the worker
    // uses it until then.
    Aborted = true;
    ReconstructionRunning = false;
    if (Worker) {
        Worker->WaitFor();
        // A result the window's thread did not get to is handled here, like any other.
        if (!Worker->Delivered) {
            Worker->Delivered = true;
            // Aborted is already set, so the layers of a completed run are still stored, but no
            // message appears and no further measurement starts.
            RunGuarded([this] { ReconstructionDone(Worker->Result); });
        }
        Worker.reset();
    }
    if (LibraryHandle != 0) {
        const int32_t handle = LibraryHandle;
        LibraryHandle = 0;
        // Check throws on failure, and an exception that leaves a destructor ends the program.
        RunGuarded([this, handle] { Check(Api.done(handle)); });
    }
    // Cleared only if it still points to this window, so a window created later keeps its entry.
    TfmReconstruct *self = this;
    ActiveWindow.compare_exchange_strong(self, nullptr);
    if (fmReconstruct == this)
        fmReconstruct = nullptr;
}

void TfmReconstruct::Check(int result) const
{
    if (result != 0)
        throw EOSError(QStringLiteral("VEXO:") + QString::fromLocal8Bit(Api.errmsg()));
}

// Index 0 depends on the buffer alone; indexes 1 and 2 must also be switched on in the settings.
bool TfmReconstruct::Enabled(int index) const
{
    if (index == 1 && !ProgramSettings->AdditionalMeasurement2)
        return false;
    if (index == 2 && !ProgramSettings->AdditionalMeasurement3)
        return false;
    // Only what the reader really acquired becomes a measurement.
    return Buffer->Filled[index];
}

// The calls that take the library handle are all made before the worker starts using it; resample
// runs beside the worker but takes no handle. If one of the earlier calls fails, the exception
// leaves before a new worker exists.
void TfmReconstruct::StartMeasurement()
{
    IZMER_DATA &record = Measurements[MeasurementIndex];
    Check(Api.init(&LibraryHandle, kVexoModel, &Buffer->Slots[MeasurementIndex][0][0], &ReconstructionProgress, 0));
    int32_t sizes[3] = {};
    Check(Api.get_sizes(LibraryHandle, &sizes[0], &sizes[1], &sizes[2]));
    double noise = 0;
    Check(Api.calc_noise(LibraryHandle, &noise));
    lNoiseLevel->setText(NoiseLevelText(noise));
    int32_t flags[324] = {};
    Check(Api.get_flags(LibraryHandle, flags, 324, 0));
    StoreElectrodeFlags(flags, record);
    float preview[kLayerCells] = {};
    Check(Api.get_preview(LibraryHandle, preview, kLayerCells, 0));
    record.SetPreview(preview);

    if (Worker) { // the previous worker has posted its result and is ending
        // This can run inside the very call the old worker posted. The worker is deleted while
        // WorkerFinished is still on the stack, so nothing there may use it after
        // ReconstructionDone returns.
        Worker->WaitFor();
        Worker.reset();
    }
    ReconstructionRunning = !Aborted;
    // No real step equals -1, so the first report reaches the bar even when it is step 0.
    LastProgressStep = -1;
    jvspecProgress->setValue(0);
    Worker = std::make_unique<TReconstruct>(this, LibraryHandle);
    Worker->Start();

    std::vector<float> resampled(size_t(kLayerPictureSide) * kLayerPictureSide);
    Check(Api.resample(resampled.data(), kLayerPictureSide, kLayerPictureSide, preview, kLayerSide, kLayerSide));
    Preview = PreviewPicture(resampled.data(), record, ProgramSettings->ColorScale);
    imIntegral->setPixmap(QPixmap::fromImage(Preview));
}

int TfmReconstruct::ReconstructionProgress(int progress)
{
    TfmReconstruct *w = ActiveWindow.load();
    if (!w)
        return 1;
    // The bar runs to 100, so a report of 1000 fills it. Reports 430 to 439 all give step 43, and
    // only the first of them is posted.
    const int step = progress / 10;
    if (w->LastProgressStep.exchange(step) != step) {
        // The bar belongs to the window's thread: the value travels there through the queue.
        QMetaObject::invokeMethod(w->Mailbox, [w, step] { w->jvspecProgress->setValue(step); }, Qt::QueuedConnection);
    }
    return w->ReconstructionRunning.load() ? 0 : 1;
}

void TfmReconstruct::WorkerFinished(TReconstruct *worker)
{
    // Drops a call from a worker that has been replaced, and a result that was already handled.
    if (worker != Worker.get() || worker->Delivered)
        return;
    worker->Delivered = true;
    RunGuarded([this, worker] { ReconstructionDone(worker->Result); });
}

void TfmReconstruct::ReconstructionDone(int result)
{
    if (result == -1)
        return; // stopped by ABORT
    if (result != 0) {
        if (Aborted)
            return;
        // Set before the message box, whose event loop can deliver other events while the error is
        // on show.
        Aborted = true;
        ShowMessageBox(QStringLiteral("VEXO:") + QString::fromLocal8Bit(Api.errmsg()));
        ModalResult = mrCancel;
        CloseByModalResult();
        return;
    }
    IZMER_DATA &record = Measurements[MeasurementIndex];
    record.SetLayers(Sections.data());
    record.Header.DataPresent = 1;
    if (Aborted)
        return; // the window has ended: the result is kept, no further measurement starts

    int next = MeasurementIndex + 1;
    // Skips slots that are switched off or were not filled: with slot 1 disabled and slot 2
    // enabled, next goes from 1 to 2.
    while (next < kAcquisitionSlots && !Enabled(next))
        ++next;
    if (next >= kAcquisitionSlots) {
        // Also marks the normal end, so nothing that arrives later starts another measurement.
        Aborted = true;
        ModalResult = mrOk;
        CloseByModalResult();
        return;
    }
    MeasurementIndex = next;
    lReconstructIzobr->setText(LoadText(705) + " " + LoadText(2700) + QString::number(MeasurementIndex + 1));
    StartMeasurement();
}

// Only raises the flags and does not wait: the library learns of the stop at its next progress
// report, and the destructor joins the thread.
void TfmReconstruct::albnCancelClick()
{
    ReconstructionRunning = false;
    Aborted = true;
}

void TfmReconstruct::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    // Queued so that the dialog closes after the showing has completed, not in the middle of it.
    if (ConstructionFailed)
        QTimer::singleShot(0, this, [this] { done(mrCancel); });
}
