// The screening report's scan and filter of an archive of 2,000 measurement files against a plain read of
// the same bytes: open each file, read its header and its seven layers, close it.
// Run: build/<dir>/bench/otchet_bench [--benchmark_repetitions=5]   (prints both timings and the ratio)
#include "benchsupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "reports/archivelist.h"

namespace {

constexpr int kFiles = 2000;
// Both the size written per file and the size the plain read asks for, so the two sides handle the
// same bytes.
constexpr size_t kLayerBytes = size_t(kLayerCount) * kLayerCells * 4;

// The generated archive: a temporary folder, removed at exit.
struct Archive {
    bench::TempFolder Folder{"zira_otchet_bench_XXXXXX"};
    std::vector<std::string> Paths;

    Archive()
    {
        // One header is reused for all files: what the loop does not set stays as BlankHeader left
        // it, and what varies must be set on each pass.
        IZMER_HEADER header = bench::BlankHeader();
        std::vector<le_f32> layers(kLayerBytes / 4);
        for (int i = 0; i < kFiles; ++i) {
            // Two images (left, right) per examination, examinations of 400 patients.
            const int patient = (i / 2) % 400;
            // Files 0 and 1 belong to patient 0, and so do files 800 and 801. The 1,000
            // examinations give patients 0 to 199 three each and the others two.
            SetFieldText(header.PatientCode, QByteArray::number(100000 + patient));
            SetFieldText(header.PatientName, "Patient " + QByteArray::number(patient));
            // The birth date comes from the patient and not from the file, so repeat examinations
            // agree on it. Patient 31 is born on day 4 of month 8, 1971.
            header.BirthDay = uint16_t(1 + patient % 28);
            header.BirthMonth = uint8_t(1 + patient % 12);
            header.BirthYear = 1940 + patient % 50;
            header.Side = uint8_t(1 + i % 2);
            // Examinations lie a day apart and the two images of one lie 60 seconds apart: file 3
            // is examination 1, second image, at 1700000000 + 86400 + 60.
            header.MeasurementStamp = 1700000000u + uint32_t(i / 2) * 86400u + uint32_t(i % 2) * 60u;
            header.DataPresent = 1;
            // The pattern shifts by one step per file, so the two images of an examination differ
            // in every cell, by 0.6 / 97 or, where the remainder wraps, by 0.6 * 96 / 97.
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.2f + 0.6f * float((k * 7 + size_t(i)) % 97) / 97.0f;
            Paths.push_back(bench::WriteStampedMeasurement(Folder.Path, header, layers.data(), kLayerBytes));
        }
        // The plain read then opens the files in path order, whatever order they were written in.
        std::sort(Paths.begin(), Paths.end());
    }
};

Archive *TheArchive = nullptr;

void BM_PlainRead(benchmark::State &state)
{
    std::vector<char> header(kIzmerHeaderSize), layers(kLayerBytes);
    for (auto _ : state) {
        unsigned sum = 0;
        for (const std::string &p : TheArchive->Paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // pread takes an absolute offset, so the header read before it does not affect where
            // the layers are read. The casts to uint8_t keep a byte above 127 from being added as
            // a negative number.
            if (::read(fd, header.data(), header.size()) == ssize_t(header.size()) &&
                ::pread(fd, layers.data(), layers.size(), kLayerImagesFileOffset) == ssize_t(layers.size()))
                sum += unsigned(uint8_t(header[117])) + unsigned(uint8_t(layers[100]));
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ScanAndFilter(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheArchive->Folder.Path);
    TOtchetPatientsList list;
    // The divergence criterion is switched on with a threshold of 0, so the filter runs with it
    // while the check below still expects all 2,000 lines to be kept.
    list.Criteria.UseDivergence = true;
    list.Criteria.DivergenceThreshold = 0.0f;
    size_t kept = 0;
    for (auto _ : state) {
        // The scan comes first because it fills the entries that the filter then works on; both
        // are timed together.
        list.ScanArchive(folder);
        kept = list.FilterArchiveList().Lines.size();
        benchmark::DoNotOptimize(kept);
    }
    // kept holds the last pass's result. A scan that missed files or a filter that dropped lines
    // would do less work, so its time is not accepted.
    if (list.Entries.size() != size_t(kFiles) || kept != size_t(kFiles))
        state.SkipWithError("the scan did not list and pair the archive");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAndFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Archive archive;
    TheArchive = &archive;
    // The first name is the measured benchmark and the second its baseline; both must match the
    // functions registered above.
    bench::RunWithRatio("BM_ScanAndFilter", "BM_PlainRead", "scan and filter of " + std::to_string(kFiles) + " files",
                        "plain read of the same bytes");
    TheArchive = nullptr;
    return 0;
}
