// What the benchmark programs share: each times its work against a baseline in the same run and prints the
// ratio of the two; most generate a temporary archive of sparse measurement files to work on.
#pragma once

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "settings/messagesink.h"
#include "tests/common/testscratch.h"

namespace bench {

// Keeps each benchmark's real time (in its own unit) so that ratios can be printed after the run: with
// --benchmark_repetitions the median stands for the benchmark, else its one run.
class MedianTimesReporter : public benchmark::ConsoleReporter {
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

    struct Ratio {
        double Measured = 0, Base = 0, Value = 0;
    };
    // The measured benchmark's time against the baseline's; empty when either did not run or the baseline
    // took no time.
    std::optional<Ratio> RatioOf(const std::string &measured, const std::string &base) const
    {
        const auto m = Times.find(measured), b = Times.find(base);
        if (m == Times.end() || b == Times.end() || !(b->second > 0))
            return std::nullopt;
        return Ratio{m->second, b->second, m->second / b->second};
    }

    std::map<std::string, double> Times;
    std::set<std::string> Medians;
};

// Keeps the best time per iteration (seconds) of every benchmark over its repetitions, named
// "function/args" (the function alone when it has no arguments): the best run is the one least disturbed
// by other work on the machine.
class BestTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            const double seconds = run.real_accumulated_time / double(run.iterations);
            const auto it = Times.find(name);
            if (it == Times.end() || seconds < it->second)
                Times[name] = seconds;
        }
    }
    std::map<std::string, double> Times;
};

// Runs the benchmarks the arguments chose and shuts the library down. When both measured and base ran,
// prints "<measuredText>: M ms, <baseText>: B ms, ratio R<note>" with their (median) times.
inline void RunWithRatio(const std::string &measured, const std::string &base, const std::string &measuredText,
                         const std::string &baseText, const char *note = "")
{
    MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto r = reporter.RatioOf(measured, base))
        std::printf("%s: %.2f ms, %s: %.2f ms, ratio %.2f%s\n", measuredText.c_str(), r->Measured, baseText.c_str(),
                    r->Base, r->Value, note);
    benchmark::Shutdown();
}

// The program's own temporary folder for the time it runs (its TMPDIR), made in the temporary folder it was
// given and marked as a test program's is (tests/common/testscratch.h): what a benchmark writes goes with
// it, and a later run of a benchmark or a test program removes what a killed one left.
inline void UseOwnTemporaryFolder() { ::UseOwnTemporaryFolder("zira-bench-"); }

// The program's own temporary folder; the program's messages, which would open a box in the program, go to
// stderr; then the benchmark library takes its arguments. False (after the library has said why) when an
// argument is not one of its own.
inline bool InitBenchmarks(int &argc, char **argv)
{
    UseOwnTemporaryFolder();
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// A temporary folder made from a mkdtemp pattern ("name_XXXXXX") in the temporary folder, removed with its
// contents at exit.
struct TempFolder {
    std::string Path;

    explicit TempFolder(const char *pattern)
    {
        std::string templ = QFile::encodeName(QDir::tempPath()).toStdString() + "/" + pattern;
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Path = templ;
    }
    ~TempFolder() { QDir(QString::fromStdString(Path)).removeRecursively(); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

// Writes a full-size measurement file whose unwritten regions stay holes, so that a large archive costs
// little disk: the header at the start, the layer block (if any) at its place. Stops the program on failure.
inline void WriteSparseMeasurement(const std::string &path, const void *header, size_t headerBytes,
                                   const void *layers = nullptr, size_t layerBytes = 0)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::pwrite(fd, header, headerBytes, 0) != ssize_t(headerBytes) ||
        (layerBytes > 0 &&
         ::pwrite(fd, layers, layerBytes, kLayerImagesFileOffset) != ssize_t(layerBytes)) ||
        ::ftruncate(fd, kMeasurementFileSize) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// A zeroed measurement header that carries the file's magic.
inline IZMER_HEADER BlankHeader()
{
    IZMER_HEADER header;
    std::memset(static_cast<void *>(&header), 0, sizeof header);
    SetIzmerMagic(header);
    return header;
}

// Writes header (and the layer block, if any) as the sparse file "<folder>/<stamp>.tdb", named by the
// header's measurement stamp; returns its path.
inline std::string WriteStampedMeasurement(const std::string &folder, const IZMER_HEADER &header,
                                           const void *layers = nullptr, size_t layerBytes = 0)
{
    const std::string path = folder + "/" + std::to_string(header.MeasurementStamp.Get()) + ".tdb";
    WriteSparseMeasurement(path, &header, sizeof header, layers, layerBytes);
    return path;
}

} // namespace bench
