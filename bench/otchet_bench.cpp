// The screening report's scan and filter of an archive of 2,000 measurement files against a plain read of
// the same bytes: open each file, read its header and its seven layers, close it.
// Run: build/<dir>/bench/otchet_bench [--benchmark_repetitions=5]   (prints both timings and the ratio)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "reports/archivelist.h"
#include "settings/messagesink.h"

namespace {

constexpr int kFiles = 2000;
constexpr size_t kLayerBytes = size_t(kLayerCount) * kLayerCells * 4;

// The generated archive: a temporary folder, removed at exit.
struct Archive {
    std::string Folder;
    std::vector<std::string> Paths;

    Archive()
    {
        char templ[] = "/tmp/zira_otchet_bench_XXXXXX";
        if (!mkdtemp(templ)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Folder = templ;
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
                Folder + "/" + QString::number(header.MeasurementStamp.Get()).toStdString() + ".tdb";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, &header, sizeof header) != ssize_t(sizeof header) ||
                ::pwrite(fd, layers.data(), kLayerBytes, kLayerImagesFileOffset) != ssize_t(kLayerBytes) ||
                ::ftruncate(fd, kMeasurementFileSize) != 0) {
                std::perror(path.c_str());
                std::exit(1);
            }
            ::close(fd);
            Paths.push_back(path);
        }
        std::sort(Paths.begin(), Paths.end());
    }
    ~Archive()
    {
        for (const std::string &p : Paths)
            ::unlink(p.c_str());
        ::rmdir(Folder.c_str());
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
    const QString folder = QString::fromStdString(TheArchive->Folder);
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

// Keeps the real time of each benchmark so that the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration ? !Medians.count(r.run_name.function_name)
                                                : r.aggregate_name == "median") {
                Times[r.run_name.function_name] = r.GetAdjustedRealTime();
                if (r.run_type != Run::RT_Iteration)
                    Medians.insert(r.run_name.function_name);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
    std::set<std::string> Medians;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Archive archive;
    TheArchive = &archive;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto base = reporter.Times.find("BM_PlainRead");
    const auto scan = reporter.Times.find("BM_ScanAndFilter");
    if (base != reporter.Times.end() && scan != reporter.Times.end() && base->second > 0)
        std::printf("scan and filter of %d files: %.2f ms, plain read of the same bytes: %.2f ms, ratio %.2f\n",
                    kFiles, scan->second, base->second, scan->second / base->second);
    benchmark::Shutdown();
    TheArchive = nullptr;
    return 0;
}
