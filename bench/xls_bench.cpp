// Export of one measurement into an XLS base workbook of 10,000 rows against the least work any export
// must do: read the workbook's bytes and write them back through a temporary file and a rename.
// Run: build/<dir>/bench/xls_bench [--benchmark_repetitions=5]   (prints both timings and the ratio)
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "export/Base.h"
#include "export/xlsbasetemplate.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/xls.h"

namespace {

// Builds a large workbook in memory once, keeps its bytes, and times two jobs on the file written
// from them: a plain read and rewrite, and an export that adds one measurement. Both benchmarks
// reach the shared workbook through a global pointer, which main must set before the run. The
// export puts the original bytes back before each iteration, outside the timing, and checks its
// row at the end. main then prints both times and their ratio.
constexpr int kRows = 10000;

struct Workbook {
    QTemporaryDir Dir;
    QString Folder, Path;
    QByteArray Bytes;
    TXlsMeasurement Measurement;

    Workbook()
    {
        Folder = Dir.filePath("Base");
        QDir().mkpath(Folder);
        Path = XlsBaseWorkbookPath(Folder);
        CXlsWorkbook wb = CXlsWorkbook::FromBytes(BuiltInXlsBaseTemplate());
        // Rows as exports write them: identity, conditions, statistics, card and protocol answers.
        for (int i = 0; i < kRows; ++i) {
            // The filled rows are 5 to 10004 counted from 0, so the first free one is 5 + kRows,
            // where the export's row is looked for afterwards.
            const int r = 5 + i;
            wb.SetAsInteger(0, r, i + 1);
            // Five consecutive rows share a patient code: rows i = 10 to 14 all get 100002.1. The
            // codes end at 101999.1, so none equals the exported 777.1.
            wb.SetAsString(1, r, QString::number(100000 + i / 5) + ".1");
            wb.SetAsString(2, r, QStringLiteral("%1.%2.25").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(1 + i % 12, 2, 10, QLatin1Char('0')));
            wb.SetAsString(3, r, QStringLiteral("%1:%2").arg(8 + i % 10).arg(i % 60, 2, 10, QLatin1Char('0')));
            wb.SetAsString(4, r, QStringLiteral("Patient %1").arg(i / 5));
            wb.SetAsInteger(5, r, 30 + i % 40);
            // One cell in seven says yes, along diagonals: in the first row, columns 7, 14, 21 and
            // so on.
            for (int c = 6; c < 64; ++c)
                wb.SetAsString(c, r, (i + c) % 7 ? QStringLiteral("no") : QStringLiteral("yes"));
            for (int c = 64; c < 77; ++c)
                wb.SetAsInteger(c, r, (i * c) % 50);
            for (int c = 77; c < 119; ++c)
                wb.SetAsFloat(c, r, double((i + c) % 100) / 100.0);
            for (int c = 119; c < 133; ++c)
                wb.SetAsString(c, r, QStringLiteral("finding %1").arg((i + c) % 30));
        }
        // Kept so that Restore can rewrite the file without building the rows again.
        Bytes = wb.ToBytes();
        Restore();

        IZMER_DATA &d = Measurement.Data;
        d.Clear();
        SetIzmerMagic(d.Header);
        SetFieldText(d.Header.PatientCode, QByteArray("777.1"));
        SetFieldText(d.Header.PatientName, cp936::FromUnicode(QStringLiteral("Bench")));
        d.Header.BirthDay = uint16_t(3);
        d.Header.BirthMonth = 4;
        d.Header.BirthYear = 1970;
        d.Header.MeasurementStamp = 1760000000u;
        for (int l = 0; l < kLayerCount; ++l)
            for (int y = 0; y < kLayerSide; ++y)
                for (int x = 0; x < kLayerSide; ++x)
                    d.LayerImages[l][y][x] = 0.3f + 0.01f * float((x + y + l) % 30);
        // The measurement file itself is not created here, just its folder and two empty files
        // named after the part of the patient code before the dot.
        Measurement.FilePath = Dir.filePath("archive/1760000000.tdb");
        Measurement.NormComparisonOn = true;
        Measurement.Selection = {0, 0, 144, 144};
        QDir().mkpath(Dir.filePath("archive"));
        QFile card(Dir.filePath("archive/777.crd")), prt(Dir.filePath("archive/777.prt"));
        card.open(QIODevice::WriteOnly);
        prt.open(QIODevice::WriteOnly);
    }
    void Restore() const
    {
        // A failed write is reported on stderr and the run goes on with whatever the file then
        // holds.
        if (!ReplaceFileContents(Path, Bytes))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
    }
};

// Benchmark functions receive just their State, so the workbook, a local of main, reaches them
// through this pointer.
Workbook *TheWorkbook = nullptr;

void BM_ReadAndWriteBytes(benchmark::State &state)
{
    for (auto _ : state) {
        QFile f(TheWorkbook->Path);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        f.close();
        if (!ReplaceFileContents(TheWorkbook->Path, bytes))
            state.SkipWithError("write failed");
    }
}

void BM_ExportOneMeasurement(benchmark::State &state)
{
    CXLSBaseFile xls;
    // Hands out the same measurement whatever number is asked for.
    xls.PanelSource = [](int) { return std::optional<TXlsMeasurement>(TheWorkbook->Measurement); };
    for (auto _ : state) {
        // Without the restore, an iteration would start from the file the previous export left,
        // not from the kRows rows built above.
        state.PauseTiming();
        TheWorkbook->Restore();
        state.ResumeTiming();
        ExportToXlsBase(xls, TheWorkbook->Folder, 0);
    }
    // Nothing restores the file after the last iteration, so it still holds that export's result
    // and can be read back here.
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes([] {
        QFile f(TheWorkbook->Path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    if (wb.GetAsString(1, 5 + kRows) != QStringLiteral("777.1"))
        state.SkipWithError("the export did not write its row");
}

// Wall-clock time counts the waits for the disk, which CPU time would leave out.
BENCHMARK(BM_ReadAndWriteBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportOneMeasurement)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    // Built after the arguments are accepted, so a rejected command line does not pay for filling
    // the rows.
    Workbook workbook;
    TheWorkbook = &workbook;
    std::printf("workbook of %d rows: %lld bytes\n", kRows, static_cast<long long>(workbook.Bytes.size()));
    bench::MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto r = reporter.RatioOf("BM_ExportOneMeasurement", "BM_ReadAndWriteBytes"))
        std::printf("export into %d rows: %.2f ms, read and write of the bytes: %.2f ms, ratio %.2f\n", kRows,
                    r->Measured, r->Base, r->Value);
    benchmark::Shutdown();
    TheWorkbook = nullptr;
    return 0;
}
