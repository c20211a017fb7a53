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
constexpr size_t kLayerBytes = size_t(kLayerCount) * kLayerCells * 4;

// The generated archive: a temporary folder, removed at exit.
struct Archive {
    bench::TempFolder Folder{"/tmp/zira_otchet_bench_XXXXXX"};
    std::vector<std::string> Paths;

    Archive()
    {
        IZMER_HEADER header;
        std::memset(static_cast<void *>(&header), 0, sizeof header);
        SetIzmerMagic(header);
        std::vector<le_f32> layers(kLayerBytes / 4);
        for (int i = 0; i < kFiles; ++i) {
            // Two images (left, right) per examination, examinations of 400 patients.
            const int patient = (i / 2) % 400;
            SetFieldText(header.PatientCode, QByteArray::number(100000 + patient));
            SetFieldText(header.PatientName, "Patient " + QByteArray::number(patient));
            header.BirthDay = uint16_t(1 + patient % 28);
            header.BirthMonth = uint8_t(1 + patient % 12);
            header.BirthYear = 1940 + patient % 50;
            header.Side = uint8_t(1 + i % 2);
            header.MeasurementStamp = 1700000000u + uint32_t(i / 2) * 86400u + uint32_t(i % 2) * 60u;
            header.DataPresent = 1;
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.2f + 0.6f * float((k * 7 + size_t(i)) % 97) / 97.0f;
            const std::string path =
                Folder.Path + "/" + QString::number(header.MeasurementStamp.Get()).toStdString() + ".tdb";
            bench::WriteSparseMeasurement(path, &header, sizeof header, layers.data(), kLayerBytes);
            Paths.push_back(path);
        }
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
    list.Criteria.UseDivergence = true;
    list.Criteria.DivergenceThreshold = 0.0f;
    size_t kept = 0;
    for (auto _ : state) {
        list.ScanArchive(folder);
        kept = list.FilterArchiveList().Lines.size();
        benchmark::DoNotOptimize(kept);
    }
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
    bench::MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto r = reporter.RatioOf("BM_ScanAndFilter", "BM_PlainRead"))
        std::printf("scan and filter of %d files: %.2f ms, plain read of the same bytes: %.2f ms, ratio %.2f\n",
                    kFiles, r->Measured, r->Base, r->Value);
    benchmark::Shutdown();
    TheArchive = nullptr;
    return 0;
}
