// The screening report on a clinic's archive, at 2,500 and at 10,000 measurement files (750 and 3,000
// patients, two breasts per examination, some segment images):
// - PRINT ALL of the Norm list (one page per patient) to a PDF file: the time per page at 10,000 files
//   against the time per page at 2,500 ("per-page growth");
// - the archive form's preparation (scan of the warm archive, the list, the report lists with every line in
//   Norm): the time per file at 10,000 against the time per file at 2,500 ("per-record growth").
// Each ratio is 1 when the cost grows with the work alone. The files are made once, in a temporary folder.
// Run: build/<dir>/bench/printall_bench
#include "benchsupport.h"

#include <QApplication>
#include <QPrinter>
#include <memory>

#include "reports/Ufmotchet.h"
#include "reports/archivelist.h"
#include "reports/reportcategories.h"
#include "reports/reportpage.h"
#include "settings/Ucommon.h"
#include "settings/printoutput.h"

namespace {

constexpr int kSmall = 2500;
constexpr int kLarge = 10000;

// An archive folder of files sparse beyond their header, and its scanned list with every line in Norm.
struct Archive {
    bench::TempFolder Folder{"zira_printall_bench_XXXXXX"};
    int Files = 0;
    TOtchetPatientsList List;
    std::unique_ptr<TReportCategories> Categories;

    explicit Archive(int files) : Files(files)
    {
        const int patients = files * 3 / 10;
        IZMER_HEADER header = bench::BlankHeader();
        for (int i = 0; i < files; ++i) {
            // Image i: the left or right breast of examination i / 2; a patient comes back a week later.
            const int exam = i / 2, patient = exam % patients, visit = exam / patients;
            const QByteArray code = QByteArray::number(100000 + patient) +
                                    (visit > 0 ? "." + QByteArray::number(visit) : QByteArray());
            SetFieldText(header.PatientCode, code);
            SetFieldText(header.PatientName, "Patient " + QByteArray::number(patient));
            header.BirthDay = uint16_t(1 + patient % 28);
            header.BirthMonth = uint8_t(1 + patient % 12);
            header.BirthYear = 1940 + patient % 50;
            const bool segment = i % 17 == 0;
            header.Side = uint8_t(segment ? 0 : 1 + i % 2);
            header.Segment = uint8_t(segment ? 2 : 0);
            header.MeasurementStamp =
                1700000000u + uint32_t(visit) * 7u * 86400u + uint32_t(patient) * 20u + uint32_t(i % 2) * 5u;
            header.DataPresent = 1;
            bench::WriteStampedMeasurement(Folder.Path, header);
        }
        List.ScanArchive(QString::fromStdString(Folder.Path));
        Categories = std::make_unique<TReportCategories>(&List);
        for (const ArchiveListLine &l : List.FilterArchiveList().Lines)
            Categories->AddToReportLists({l.Text, l.Record->Code(), l.Record->Name(), l.FileName}, kCategoryNorm);
    }
};

std::map<int, Archive *> Archives;

void BM_PrintAll(benchmark::State &state)
{
    const Archive &a = *Archives.at(int(state.range(0)));
    const QList<ReportPrintPage> pages = AllReportPages(*a.Categories, {true, true, true, true});
    const QString pdf = QString::fromStdString(a.Folder.Path) + QStringLiteral("/report.pdf");
    int printed = 0;
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        PrepareReportPrinter(printer);
        // As PRINT ALL prints to a file: the PDF made whole, then saved through its temporary.
        PrintOn(printer, [&](QPagedPaintDevice &device) {
            printed = PrintReportPages(device, pages, *a.Categories, &a.List, ArchiveDateLocale());
        });
    }
    if (printed != a.Files * 3 / 10)
        state.SkipWithError("not one page per patient");
    state.counters["pages"] = printed;
    state.SetItemsProcessed(state.iterations() * printed);
}

void BM_Prepare(benchmark::State &state)
{
    const Archive &a = *Archives.at(int(state.range(0)));
    ProgramSettings->PatientsBase = QString::fromStdString(a.Folder.Path);
    size_t listed = 0;
    for (auto _ : state) {
        TfmOtchet form;
        listed = form.ArchiveList->Entries.size();
        benchmark::DoNotOptimize(listed);
    }
    if (listed != size_t(a.Files))
        state.SkipWithError("the form did not list the archive");
    state.SetItemsProcessed(state.iterations() * a.Files);
}

// One run is seconds long; the best of three stands for each size.
BENCHMARK(BM_PrintAll)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Prepare)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the form and the pages' fonts
    ProgramSettings = new CProgramSettings();
    ProgramSettings->ScreeningMode = true;
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Archive small(kSmall), large(kLarge);
    Archives = {{kSmall, &small}, {kLarge, &large}};
    // Warm: the files read once before any is timed.
    {
        TOtchetPatientsList warm;
        warm.ScanArchive(QString::fromStdString(small.Folder.Path));
        warm.ScanArchive(QString::fromStdString(large.Folder.Path));
    }
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto growth = [&reporter](const std::string &name, int smallUnits, int largeUnits) -> double {
        const auto s = reporter.Times.find(name + "/" + std::to_string(kSmall));
        const auto l = reporter.Times.find(name + "/" + std::to_string(kLarge));
        if (s == reporter.Times.end() || l == reporter.Times.end())
            return -1;
        std::printf("%s: %.3f ms per unit at %d files, %.3f ms per unit at %d files\n", name.c_str(),
                    s->second * 1e3 / smallUnits, kSmall, l->second * 1e3 / largeUnits, kLarge);
        return (l->second / largeUnits) / (s->second / smallUnits);
    };
    if (const double r = growth("BM_PrintAll", kSmall * 3 / 10, kLarge * 3 / 10); r >= 0)
        std::printf("per-page growth: %.2f\n", r);
    if (const double r = growth("BM_Prepare", kSmall, kLarge); r >= 0)
        std::printf("per-record growth: %.2f\n", r);
    benchmark::Shutdown();
    Archives.clear();
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return 0;
}
