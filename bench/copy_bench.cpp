// COPYING of a whole patients base against `cp -a` of the same files followed by a flush of the destination's
// file system (`sync -f`), on the same disk, with the source in the page cache for both, side by side in one
// run: a base of 1,500 real-size measurements (456,909 bytes each, with cards and pictures) and a base of
// 6,000 small files (about 28 KB a file); each on a quiet disk and with another program writing to the same
// disk all the while (new data at full speed, as a recording or a backup does, never flushed by it). And
// COPYING of the small files under a soft descriptor limit of 64 against the same under 256. Prints the
// ratios with their goals, the load of the machine, and the flushes per copied file of one traced copy
// (strace -c).
#include "benchsupport.h"

#include "export/copying.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The size of a real measurement file.
constexpr size_t kMeasurementBytes = 456909;

// A base of `files` files as a clinic's looks: per patient two measurements, a card and a picture in 3DView,
// every byte written (no holes). Real: measurements of their real size and pictures of 40 KB; else many
// small files (measurements of 48 KB and pictures of 16 KB: about 28 KB a file on average).
struct Base {
    Base(int files, bool real) : Folder("zira_copy_bench_XXXXXX"), Files(files), Real(real)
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

// The bases by the benchmarks' first argument: 0 real-size measurements, 1 many small files.
Base *TheBases[2] = {};

Base &BaseOf(const benchmark::State &state) { return *TheBases[state.range(0)]; }

// Another program writing to the same disk while it lives (the benchmarks' second argument 1): a child that
// writes new data at full speed into four files of 256 MB beside the base, one after the other and over
// again, and never flushes them, so the system holds much of it unwritten, as a recording or a backup does.
class AnotherWriter {
public:
    AnotherWriter(const Base &base, bool on)
    {
        if (!on)
            return;
        const std::string folder = base.Folder.Path;
        Pid = ::fork();
        if (Pid == 0) {
            std::string chunk(1 << 20, 'w');
            for (unsigned n = 0;; ++n) {
                const std::string path = folder + "/writer" + std::to_string(n % 4);
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0)
                    ::_exit(1);
                for (int k = 0; k < 256; ++k) {
                    chunk[k] = char(n + k);
                    if (::write(fd, chunk.data(), chunk.size()) < 0)
                        ::_exit(1);
                }
                ::close(fd);
            }
        }
        ::sleep(2); // under way, with data unwritten
    }
    ~AnotherWriter()
    {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    AnotherWriter(const AnotherWriter &) = delete;
    AnotherWriter &operator=(const AnotherWriter &) = delete;

private:
    pid_t Pid = -1;
};

void BM_CpAThenSync(benchmark::State &state)
{
    Base &base = BaseOf(state);
    const AnotherWriter writer(base, state.range(1) != 0);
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
    const AnotherWriter writer(base, state.range(1) != 0);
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

// COPYING of the small files with the soft descriptor limit of the argument.
void BM_CopyingUnderLimit(benchmark::State &state)
{
    Base &base = *TheBases[1];
    struct rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = rlim_t(state.range(0));
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        state.SkipWithError("the descriptor limit cannot be set");
        return;
    }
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
    ::setrlimit(RLIMIT_NOFILE, &old);
}

constexpr int kRealFiles = 3000; // 1,500 measurements of their real size (685 MB), their cards and pictures
constexpr int kFiles = 6000;
BENCHMARK(BM_CpAThenSync)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Copying)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyingUnderLimit)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The load of the machine (the first three fields of /proc/loadavg).
std::string Load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    return f.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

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
    Base real(kRealFiles, true), small(kFiles, false);
    TheBases[0] = &real;
    TheBases[1] = &small;
    const std::string loadBefore = Load();
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < 2; ++i)
        for (int busy = 0; busy < 2; ++busy) {
            const std::string arg = "/" + std::to_string(i) + "/" + std::to_string(busy);
            const auto m = reporter.Times.find("BM_Copying" + arg), b = reporter.Times.find("BM_CpAThenSync" + arg);
            if (m != reporter.Times.end() && b != reporter.Times.end() && b->second > 0)
                std::printf("COPYING of %d %s%s: %.0f ms, cp -a and sync -f: %.0f ms, ratio %.2f (goal <= %.2f)\n",
                            TheBases[i]->Files, i == 0 ? "files with real-size measurements" : "small files",
                            busy ? ", another program writing" : "", m->second * 1000, b->second * 1000,
                            m->second / b->second, i == 0 ? 1.2 : 1.5);
        }
    {
        const auto low = reporter.Times.find("BM_CopyingUnderLimit/64"), usual = reporter.Times.find("BM_CopyingUnderLimit/256");
        if (low != reporter.Times.end() && usual != reporter.Times.end() && usual->second > 0)
            std::printf("COPYING of %d small files under 64 descriptors: %.0f ms, under 256: %.0f ms, ratio %.2f "
                        "(goal <= 2.00)\n",
                        kFiles, low->second * 1000, usual->second * 1000, low->second / usual->second);
    }
    std::printf("load of the machine (1, 5, 15 minutes): %s before, %s after\n", loadBefore.c_str(), Load().c_str());
    const long long flushes = TracedFlushes(small);
    if (flushes >= 0)
        std::printf("flushes of one copy of %d files: %lld, %.4f per file\n", kFiles, flushes, double(flushes) / kFiles);
    benchmark::Shutdown();
    TheBases[0] = TheBases[1] = nullptr;
    return 0;
}
