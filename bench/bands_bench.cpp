// Opening many bands at once (the LIST command in multi-window mode): the time per band of opening 200
// bands against the time per band of opening 20, and four times the work (80 bands) against 20, in one run.
// Opening N bands should cost N times one band: the goal is a growth of at most 1.3. The memory each
// band takes (heap in use after opening 200 bands) is printed too.
// Run: build/<dir>/bench/bands_bench [--benchmark_repetitions=3]
#include "benchsupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <malloc.h>

#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/measurementfile.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"

namespace {

constexpr int kFilesPerPatient = 4;
constexpr int kPatients = 50;
constexpr int kBaseFiles = 10000;

// What the main window does for the panels that costs in proportion to the open bands: its mode
// enables every band's tools.
class BenchHost : public TPanelsHost {
public:
    explicit BenchHost(TPatientPanels *&panels) : Panels(panels) {}
    void ApplyMode() override
    {
        if (!Panels)
            return;
        for (TIzmerPanel *p : Panels->PanelList)
            for (QWidget *tool : std::initializer_list<QWidget *>{p->albnClose, p->albnExpand, p->algbnHistogramm,
                                                                 p->algbnZoom, p->algbnContrast, p->algbnColor})
                tool->setEnabled(true);
    }
    void ShowSelectedPatientCode(const QString &code, bool visible) override
    {
        Code.setText(code);
        Code.setVisible(visible);
    }
    TPatientPanels *&Panels;
    QLabel Code;
};

// A patients base of kPatients patients with kFilesPerPatient full measurements each, files interleaved,
// among kBaseFiles files.
struct Base {
    QTemporaryDir Folder;
    TPatientsList List;

    Base()
    {
        auto d = std::make_unique<IZMER_DATA>();
        for (int f = 0; f < kPatients * kFilesPerPatient; ++f) {
            const int patient = f % kPatients;
            d->Clear();
            SetIzmerMagic(d->Header);
            SetFieldText(d->Header.PatientCode, QByteArray::number(100000 + patient));
            SetFieldText(d->Header.PatientName, "Patient " + QByteArray::number(patient));
            SetFieldText(d->Header.Comment, QByteArray("Standing, left breast"));
            d->Header.MeasurementStamp = 1700000000u + uint32_t(f) * 600u;
            d->Header.DataPresent = 1;
            for (int l = 0; l < kLayerCount; ++l)
                for (int r = 0; r < kLayerSide; ++r)
                    for (int c = 0; c < kLayerSide; ++c) {
                        const float x = float(c - 18) / 18.0f, y = float(r - 18 - l) / 18.0f;
                        d->LayerImages[l][r][c] = 0.3f + 0.05f * float(l) + 0.4f * std::exp(-(x * x + y * y) * 3.0f) +
                                                  0.01f * float(patient % 7);
                    }
            for (int r = 0; r < kFlagSide; ++r)
                for (int c = 0; c < kFlagSide; ++c)
                    d->ElectrodeFlags[r][c] = 1;
            WriteMeasurementFile(Folder.filePath(MeasurementFileName(d->Header.MeasurementStamp)), *d, nullptr,
                                 nullptr);
        }
        // A clinic's base holds thousands of files: the other files of 10,000 in all (empty companions).
        for (int i = kPatients * kFilesPerPatient; i < kBaseFiles; ++i) {
            QFile other(Folder.filePath(QStringLiteral("%1.xml").arg(1600000000 + i)));
            if (!other.open(QIODevice::WriteOnly)) {
                std::perror("companion file");
                std::exit(1);
            }
        }
        List.ScanFolder(Folder.path(), kStartFlagPatientsBaseMissing);
    }
};

Base *TheBase = nullptr;

// The bytes the program has taken from the heap and keeps (malloc'ed, also through mmap).
double HeapBytes()
{
    const struct mallinfo2 m = ::mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

// A visible band list and an empty set of bands over it.
struct BandSet {
    TPatientPanels *Panels = nullptr;
    BenchHost Host{Panels};
    TBandList List;
    std::unique_ptr<TPatientPanels> Set;
    BandSet()
    {
        List.resize(1180, 900);
        List.show();
        Set = std::make_unique<TPatientPanels>(&List, &Host);
        Panels = Set.get();
    }
};

// Opens the first bands/4 patients (bands bands) at once into a visible band list; the time is per band.
void BM_OpenBands(benchmark::State &state)
{
    const int bands = int(state.range(0));
    const int patients = bands / kFilesPerPatient;
    QList<int> indexes;
    for (int i = 0; i < patients; ++i)
        indexes.append(i);
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<BandSet>();
        shown->Set->MultiWindowMode = true;
        state.ResumeTiming();
        shown->Set->OpenPatients(TheBase->List, indexes);
        state.PauseTiming();
        if (shown->Set->PanelList.size() != bands)
            state.SkipWithError("not every band opened");
        shown.reset();
        state.ResumeTiming();
    }
    state.counters["bands"] = bands;
    state.SetItemsProcessed(state.iterations() * bands);
}
BENCHMARK(BM_OpenBands)->Arg(20)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The heap memory one band takes, from 200 bands opened at once.
double MegabytesPerBand()
{
    BandSet shown;
    const std::unique_ptr<TPatientPanels> &set = shown.Set;
    QList<int> all;
    for (int i = 0; i < kPatients; ++i)
        all.append(i);
    const double before = HeapBytes();
    set->OpenPatients(TheBase->List, all);
    const double after = HeapBytes();
    const qsizetype bands = set->PanelList.size();
    return bands ? (after - before) / double(bands) / (1024.0 * 1024.0) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ProgramSettings = new CProgramSettings();
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Base base;
    TheBase = &base;
    ProgramSettings->PatientsBase = base.Folder.path();
    ProgramSettings->ShowIntegralImage = false;

    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto perBand = [&](int bands) {
        const auto it = reporter.Times.find("BM_OpenBands/" + std::to_string(bands));
        return it == reporter.Times.end() ? 0.0 : it->second / bands;
    };
    std::printf("\nbest of the repetitions\n");
    const double one20 = perBand(20), one80 = perBand(80), one200 = perBand(200);
    if (one20 > 0) {
        std::printf("20 bands: %.1f ms per band, 80 bands: %.1f ms per band, 200 bands: %.1f ms per band\n",
                    one20 * 1e3, one80 * 1e3, one200 * 1e3);
        std::printf("four times the work (80 against 20): %.2f\n", one80 / one20);
        std::printf("per-band growth: %.2f\n", one200 / one20);
    }
    std::printf("heap per band (200 bands open): %.2f MB\n", MegabytesPerBand());
    benchmark::Shutdown();
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return 0;
}
