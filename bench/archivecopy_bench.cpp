// SAVE of the archive form (the archive copy) of every measurement of an archive of 1,500 measurements and
// of one four times as large: each measurement with its patient's card and attachment list, found in any
// letter case. Prints the cost per measurement at both sizes and their ratio: a copy whose lookups list
// the archive per file costs more per file in the larger folder.
// Run: build/<dir>/bench/archivecopy_bench   (prints both costs and the ratio)
#include "benchsupport.h"

#include "reports/archivecopy.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <string>

namespace {

// An archive of `measurements` files, two per patient: a third of the patients have a card and an
// attachment list under the code's exact name, a third a card in another letter case ("P12.CRD", written
// elsewhere), a third no files at all (a lookup that finds nothing).
struct Archive {
    explicit Archive(int measurements) : Folder("zira_archivecopy_bench_XXXXXX")
    {
        Source = QString::fromStdString(Folder.Path + "/archive");
        QDir().mkpath(Source);
        const std::string bytes(16 * 1024, 'm');
        auto write = [](const QString &path, const std::string &data) {
            FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
                std::perror(path.toLocal8Bit().constData());
                std::exit(1);
            }
        };
        for (int i = 0; i < measurements; ++i) {
            const int patient = i / 2;
            const QString code = QStringLiteral("p%1").arg(patient);
            const QString name = QString::number(1765000000 + i) + QStringLiteral(".tdb");
            write(Source + QLatin1Char('/') + name, bytes);
            Items.append({name, code + QStringLiteral(".") + QString::number(i % 2 + 1)});
            if (i % 2)
                continue;
            if (patient % 3 == 0) {
                write(Source + QLatin1Char('/') + code + QStringLiteral(".crd"), "[Card]\r\nName=Patient\r\n");
                write(Source + QLatin1Char('/') + code + QStringLiteral(".prt"), "[Attachment]\r\n");
            } else if (patient % 3 == 1) {
                write(Source + QLatin1Char('/') + code.toUpper() + QStringLiteral(".CRD"), "[Card]\r\nName=Patient\r\n");
            }
        }
        ::sync();
    }
    QString Destination() const { return QString::fromStdString(Folder.Path + "/copy"); }
    // A fresh destination, outside the time.
    void Clear() const
    {
        QDir(Destination()).removeRecursively();
        QDir().mkpath(Destination());
    }
    bench::TempFolder Folder;
    QString Source;
    QList<ArchiveCopyItem> Items;
};

Archive *TheArchives[2] = {};

Archive &ArchiveOf(const benchmark::State &state)
{
    return *TheArchives[state.range(0) == TheArchives[0]->Items.size() ? 0 : 1];
}

void BM_ArchiveCopy(benchmark::State &state)
{
    Archive &archive = ArchiveOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        archive.Clear();
        state.ResumeTiming();
        if (!CopyArchiveSelection(archive.Source, archive.Destination(), archive.Items).Clean()) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
}

constexpr int kMeasurements = 1500;
BENCHMARK(BM_ArchiveCopy)->Arg(kMeasurements)->Arg(4 * kMeasurements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Archive small(kMeasurements), large(4 * kMeasurements);
    TheArchives[0] = &small;
    TheArchives[1] = &large;
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto s = reporter.Times.find("BM_ArchiveCopy/" + std::to_string(kMeasurements)),
               l = reporter.Times.find("BM_ArchiveCopy/" + std::to_string(4 * kMeasurements));
    if (s != reporter.Times.end() && l != reporter.Times.end() && s->second > 0) {
        const double small = s->second * 1000 / kMeasurements, large = l->second * 1000 / (4 * kMeasurements);
        std::printf("archive copy of %d measurements: %.3f ms a file; of %d: %.3f ms a file; ratio %.2f (goal <= 1.30)\n",
                    kMeasurements, small, 4 * kMeasurements, large, large / small);
    }
    benchmark::Shutdown();
    TheArchives[0] = TheArchives[1] = nullptr;
    return 0;
}
