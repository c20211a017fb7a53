// The memory a print to a PDF file takes beyond what Qt's printer takes to write the same PDF itself: a
// PDF of about 80 MB (pages of noise no compression shrinks) printed with PrintOn over an earlier file,
// against Qt's printer writing it straight into a file. Each way runs in a child of its own, and its peak
// resident memory is read from the kernel (VmHWM, reset before the print through /proc/self/clear_refs).
// The print's extra peak per PDF byte ("extra memory per PDF byte") stays near 0: the PDF in memory is
// copied into its file a piece at a time, never read whole into a second buffer (which made it 1; 0.015
// measured, one piece of 1 MiB). The files are made in a temporary folder under TMPDIR.
// Run: build/<dir>/bench/printmemory_bench
#include "benchsupport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include "settings/Ucommon.h"
#include "settings/printoutput.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPages = 40;

// Resets the peak resident memory of the process to its present one; false where the kernel cannot.
bool ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peak and the present resident memory of the process, in bytes.
std::pair<long long, long long> PeakAndResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long long peak = -1, resident = -1;
    if (!status.open(QIODevice::ReadOnly))
        return {peak, resident};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            peak = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        else if (line.startsWith("VmRSS:"))
            resident = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return {peak, resident};
}

void PaintNoise(QPagedPaintDevice &device)
{
    QPainter p(&device);
    QImage noise(1600, 1200, QImage::Format_RGB32);
    unsigned seed = 1;
    for (int page = 0; page < kPages; ++page) {
        if (page > 0)
            device.newPage();
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                line[x] = 0xFF000000u | (seed >> 8);
            }
        }
        p.drawImage(QRect(0, 0, device.width(), device.width() * 3 / 4), noise);
    }
}

QTemporaryDir *Folder = nullptr;
double PeakGrowth[2] = {-1, -1};
long long PdfBytes = 0;

// The peak growth of resident memory while pdf is printed (ours: through PrintOn over an earlier file, else
// by Qt's printer itself), measured in a child of this process: each way starts from the same memory, and
// what one way leaves allocated never lowers the other's peak. -1 when it cannot be measured.
double PeakGrowthOfPrint(const QString &pdf, bool ours)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        double growth = -1;
        if (ResetPeak()) {
            const long long before = PeakAndResident().second;
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            try {
                if (ours)
                    PrintOn(printer, PaintNoise);
                else
                    PaintNoise(printer);
                growth = double(PeakAndResident().first - before);
            } catch (...) {
            }
        }
        (void)!::write(pipe[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double growth = -1;
    if (child < 0 || ::read(pipe[0], &growth, sizeof growth) != ssize_t(sizeof growth))
        growth = -1;
    ::close(pipe[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return growth;
}

// Arg 0: Qt's printer writes the PDF file itself; 1: PrintOn prints it over an earlier file.
void BM_PrintPeak(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    const QString pdf = Folder->filePath(ours ? QStringLiteral("ours.pdf") : QStringLiteral("qt.pdf"));
    double growth = -1;
    for (auto _ : state) {
        QFile::remove(pdf);
        if (ours) {
            QFile old(pdf);
            if (!old.open(QIODevice::WriteOnly) || old.write("%PDF-1.4\n%%EOF\n") < 0)
                state.SkipWithError("no earlier file");
        }
        growth = PeakGrowthOfPrint(pdf, ours);
    }
    if (growth < 0) {
        state.SkipWithError("the peak could not be measured (no /proc/self/clear_refs, or the print failed)");
        return;
    }
    PdfBytes = QFileInfo(pdf).size();
    PeakGrowth[ours ? 1 : 0] = growth;
    state.counters["PDF MB"] = double(PdfBytes) / 1e6;
    state.counters["peak growth MB"] = growth / 1e6;
}

BENCHMARK(BM_PrintPeak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramSettings = new CProgramSettings();
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    QTemporaryDir folder; // under TMPDIR, removed at the end
    if (!folder.isValid())
        return 1;
    Folder = &folder;
    // The fonts and the PDF writer warmed up here: each child only repeats what this process has done.
    {
        QPrinter warm(QPrinter::HighResolution);
        warm.setOutputFormat(QPrinter::PdfFormat);
        warm.setOutputFileName(folder.filePath(QStringLiteral("warm.pdf")));
        QPainter p(&warm);
        p.drawText(100, 100, QStringLiteral("warm"));
    }
    benchmark::RunSpecifiedBenchmarks();
    if (PeakGrowth[0] >= 0 && PeakGrowth[1] >= 0 && PdfBytes > 0)
        std::printf("extra memory per PDF byte: %.3f (PDF %.0f MB)\n", (PeakGrowth[1] - PeakGrowth[0]) / double(PdfBytes),
                    double(PdfBytes) / 1e6);
    return 0;
}
