// COPYING of a whole patients base against `cp -a` of the same files followed by a flush of the destination's
// file system (`sync -f`), on the same disk, with the source in the page cache for both, side by side in one
// run: a base of real-size measurements (456,909 bytes each, with cards and pictures), and bases of many small
// files (about 28 KB a file) at 2,500 files and at four times as many. Prints the ratios with their goals, and
// the flushes per copied file of one traced copy (strace -c).
#include "benchsupport.h"

#include "export/copying.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size of a real measurement file.
constexpr size_t kMeasurementBytes = 456909;

// A base of `files` files as a clinic's looks: per patient two measurements, a card and a picture in 3DView,
// every byte written (no holes). Real: measurements of their real size and pictures of 40 KB; else many
// small files (measurements of 48 KB and pictures of 16 KB: about 28 KB a file on average).
struct Base {
    Base(int files, bool real) : Folder("/tmp/zira_copy_bench_XXXXXX"), Files(files), Real(real)
    {
        Source = Folder.Path + "/base";
        QDir().mkpath(QString::fromStdString(Source + "/3DView"));
        std::string measurement(real ? kMeasurementBytes : 48 * 1024, '\0'), picture(real ? 40 * 1024 : 16 * 1024, '\0');
        for (int i = 0; i < files; ++i) {
            const int kind = i % 4;
            const std::string stamp = std::to_string(1765000000 + i);
            std::string path, bytes;
            if (kind < 2) {
                path = Source + "/" + stamp + ".tdb";
                bytes = measurement;
            } else if (kind == 2) {
                path = Source + "/" + std::to_string(9000 + i) + ".crd";
                bytes = "[Card]\r\nName=Patient " + std::to_string(i) + "\r\n" + std::string(900, 'c');
            } else {
                path = Source + "/3DView/" + stamp + ".jpg";
                bytes = picture;
            }
            for (size_t k = 0; k < bytes.size(); k += 64)
                bytes[k] = char(i + k / 64);
            FILE *f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
                std::perror(path.c_str());
                std::exit(1);
            }
        }
        // On the disk before any timing, so that no copy pays for the making of its source.
        ::sync();
    }
    std::string Destination() const { return Folder.Path + "/copy"; }
    // A fresh destination, its removal flushed, outside the time.
    void Clear() const
    {
        QDir(QString::fromStdString(Destination())).removeRecursively();
        Run("sync -f " + Folder.Path);
    }
    static void Run(const std::string &command)
    {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    }
    bench::TempFolder Folder;
    std::string Source;
    int Files;
    bool Real;
};

// The bases by the benchmarks' argument: 0 real-size measurements, 1 many small files, 2 four times as many.
Base *TheBases[3] = {};

Base &BaseOf(const benchmark::State &state) { return *TheBases[state.range(0)]; }

void BM_CpAThenSync(benchmark::State &state)
{
    Base &base = BaseOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        base.Clear();
        state.ResumeTiming();
        Base::Run("cp -a " + base.Source + " " + base.Destination() + " && sync -f " + base.Destination());
    }
}

void BM_Copying(benchmark::State &state)
{
    Base &base = BaseOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        base.Clear();
        state.ResumeTiming();
        const TTreeCopyResult r =
            CopyPatientsBase(QString::fromStdString(base.Source), QString::fromStdString(base.Destination()));
        if (!r.Failed.isEmpty() || r.NoSpace.Full) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
}

constexpr int kRealFiles = 1200; // 600 measurements of their real size: 290 MB
constexpr int kFiles = 2500;
BENCHMARK(BM_CpAThenSync)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Copying)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The flushes (fsync, fdatasync, syncfs, sync) of one copy of the base of kFiles files, counted by strace -c
// in a child that runs this program's --copy-once; -1 when strace cannot trace here.
long long TracedFlushes(const Base &base)
{
    base.Clear();
    const std::string log = base.Folder.Path + "/strace.txt";
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string command = "strace -f -c -e trace=fsync,fdatasync,syncfs,sync -o " + log + " " + self +
                                " --copy-once " + base.Source + " " + base.Destination() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return -1;
    QFile f(QString::fromStdString(log));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    long long calls = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "% time seconds usecs/call calls [errors] syscall"
        if (fields.size() >= 5 && (fields.last() == "fsync" || fields.last() == "fdatasync" ||
                                   fields.last() == "syncfs" || fields.last() == "sync"))
            calls += fields[3].toLongLong();
    }
    return calls;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--copy-once") {
        const TTreeCopyResult r = CopyPatientsBase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        return r.Failed.isEmpty() && !r.NoSpace.Full ? 0 : 1;
    }
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Base real(kRealFiles, true), small(kFiles, false), large(4 * kFiles, false);
    TheBases[0] = &real;
    TheBases[1] = &small;
    TheBases[2] = &large;
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < 3; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const auto m = reporter.Times.find("BM_Copying" + arg), b = reporter.Times.find("BM_CpAThenSync" + arg);
        if (m != reporter.Times.end() && b != reporter.Times.end() && b->second > 0)
            std::printf("COPYING of %d %s: %.0f ms, cp -a and sync -f: %.0f ms, ratio %.2f (goal <= %.2f)\n",
                        TheBases[i]->Files, i == 0 ? "files with real-size measurements" : "small files",
                        m->second * 1000, b->second * 1000, m->second / b->second, i == 0 ? 1.2 : 1.5);
    }
    const long long flushes = TracedFlushes(small);
    if (flushes >= 0)
        std::printf("flushes of one copy of %d files: %lld, %.4f per file\n", kFiles, flushes, double(flushes) / kFiles);
    benchmark::Shutdown();
    TheBases[0] = TheBases[1] = TheBases[2] = nullptr;
    return 0;
}
