// COPYING of a whole patients base against `cp -a` of the same files followed by a flush of the destination's
// file system (`sync -f`), on the same disk, with the source in the page cache for both: at 2,500 files and at
// four times as many. Prints the two ratios, and the flushes per copied file of one traced copy (strace -c).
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

// A base of `files` files as a clinic's looks, made smaller: per patient two measurements, a card and a
// picture in 3DView (about 28 KB a file on average), every byte written (no holes).
struct Base {
    explicit Base(int files) : Folder("/tmp/zira_copy_bench_XXXXXX"), Files(files)
    {
        Source = Folder.Path + "/base";
        QDir().mkpath(QString::fromStdString(Source + "/3DView"));
        std::string measurement(48 * 1024, '\0'), picture(16 * 1024, '\0');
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
};

Base *TheBases[2] = {};

Base &BaseOf(const benchmark::State &state) { return *TheBases[state.range(0) == TheBases[0]->Files ? 0 : 1]; }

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

constexpr int kFiles = 2500;
BENCHMARK(BM_CpAThenSync)->Arg(kFiles)->Arg(4 * kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Copying)->Arg(kFiles)->Arg(4 * kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    Base small(kFiles), large(4 * kFiles);
    TheBases[0] = &small;
    TheBases[1] = &large;
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const int files : {kFiles, 4 * kFiles}) {
        const std::string arg = "/" + std::to_string(files);
        const auto m = reporter.Times.find("BM_Copying" + arg), b = reporter.Times.find("BM_CpAThenSync" + arg);
        if (m != reporter.Times.end() && b != reporter.Times.end() && b->second > 0)
            std::printf("COPYING of a base of %d files: %.0f ms, cp -a and sync -f: %.0f ms, ratio %.2f (goal <= 1.50)\n",
                        files, m->second * 1000, b->second * 1000, m->second / b->second);
    }
    const long long flushes = TracedFlushes(small);
    if (flushes >= 0)
        std::printf("flushes of one copy of %d files: %lld, %.4f per file\n", kFiles, flushes, double(flushes) / kFiles);
    benchmark::Shutdown();
    TheBases[0] = TheBases[1] = nullptr;
    return 0;
}
