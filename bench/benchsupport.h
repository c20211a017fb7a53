// What the benchmark programs share: each times its work against a baseline in the same run and prints the
// ratio of the two; most generate a temporary archive of sparse measurement files to work on.
#pragma once

#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/measurementfile.h"
#include "settings/messagesink.h"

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

// The program's messages, which would open a box in the program, go to stderr; then the benchmark library
// takes its arguments. False (after the library has said why) when an argument is not one of its own.
inline bool InitBenchmarks(int &argc, char **argv)
{
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// A temporary folder made from a mkdtemp pattern ("/tmp/name_XXXXXX"), removed with its contents at exit.
struct TempFolder {
    std::string Path;

    explicit TempFolder(const char *pattern)
    {
        std::string templ = pattern;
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

} // namespace bench
