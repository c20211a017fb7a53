// The opening of many bands in the main window and what it leaves behind: for N and 4N bands of one patient
// (LIST in one-window mode), the time until the opening returns the arrow, the time the event queue then
// needs until it is idle (work left for after the arrow, which input waits behind), and the memory of the
// process (resident) before the opening, with the bands open, and after CLOSE SESSION.
// The numbers of interest are the ratios: the queue's time after the arrow against the opening's, and the
// memory kept after closing against the memory the bands took.
// Run: build/<dir>/bench/bandsafter_bench [bands=50] (QT_QPA_PLATFORM=offscreen by default)
#include "benchsupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <cstdlib>
#include <memory>

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "workstation/Ufmmain.h"

namespace {

double ResidentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> f = statm.readAll().split(' ');
    return f.size() > 1 ? f[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The application, which times the events it delivers while Recording: per event type and receiver's class.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool Recording = false;
    std::map<std::string, std::pair<int, double>> Spent; // "type class" -> count, seconds
    bool notify(QObject *o, QEvent *e) override
    {
        if (!Recording || Depth > 0)
            return QApplication::notify(o, e);
        ++Depth;
        QElapsedTimer t;
        t.start();
        const int type = int(e->type());
        const std::string key = std::to_string(type) + " " + o->metaObject()->className();
        const bool r = QApplication::notify(o, e);
        auto &s = Spent[key];
        ++s.first;
        s.second += double(t.nsecsElapsed()) / 1e9;
        --Depth;
        return r;
    }
    int Depth = 0;
};

double CpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event queue until it has nothing left to do; the processor time it took.
double QueueSeconds()
{
    const double cpu = CpuSeconds();
    QElapsedTimer t;
    t.start();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 200) {
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pass.elapsed() > 2)
            quiet.restart();
    }
    (void)t;
    return CpuSeconds() - cpu;
}

struct Result {
    double Open = 0, After = 0, Before = 0, Opened = 0, Closed = 0;
};

Result Measure(const QString &code)
{
    Result r;
    auto *w = new TfmMain(QSize(1280, 1024));
    w->ShowMaximized();
    QueueSeconds();
    r.Before = ResidentMegabytes();
    QElapsedTimer t;
    t.start();
    w->Panels->OpenChosenPatient(code, QString());
    r.Open = double(t.elapsed()) / 1000.0;
    auto *app = static_cast<TimedApplication *>(qApp);
    app->Spent.clear();
    app->Recording = true;
    r.After = QueueSeconds();
    app->Recording = false;
    std::vector<std::pair<double, std::string>> spent;
    for (const auto &[key, v] : app->Spent)
        spent.push_back({v.second, key + " x" + std::to_string(v.first)});
    std::sort(spent.rbegin(), spent.rend());
    for (size_t i = 0; i < spent.size() && i < 8; ++i)
        std::printf("    after the arrow: %.3f s in events %s\n", spent[i].first, spent[i].second.c_str());
    r.Opened = ResidentMegabytes();
    w->albnClosePatientsClick();
    QueueSeconds();
    r.Closed = ResidentMegabytes();
    w->close();
    delete w;
    QueueSeconds();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    bench::UseOwnTemporaryFolder();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 50;
    QTemporaryDir dir;
    ProgramSettings = new CProgramSettings(dir.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->ShowIntegralImage = false;
    const QString base = dir.filePath(QStringLiteral("base"));
    QDir().mkpath(base);
    QDir().mkpath(dir.filePath(QStringLiteral("NORM")));
    QFile(dir.filePath(QStringLiteral("ZIRA.chm"))).open(QIODevice::WriteOnly);
    ProgramSettings->PatientsBase = base;
    ProgramSettings->NormBase = dir.filePath(QStringLiteral("NORM"));
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return 1;
    });
    // Two patients: "N" with n measurements, "M" with 4n.
    auto d = std::make_unique<IZMER_DATA>();
    uint32_t stamp = 1700000000u;
    for (const auto &[code, count] : {std::pair{"5001", n}, std::pair{"5004", 4 * n}})
        for (int i = 0; i < count; ++i) {
            d->Clear();
            SetIzmerMagic(d->Header);
            SetFieldText(d->Header.PatientCode, QByteArray(code));
            SetFieldText(d->Header.PatientName, QByteArray("Bench Patient"));
            d->Header.MeasurementStamp = stamp;
            d->Header.DataPresent = 1;
            for (int l = 0; l < kLayerCount; ++l)
                for (int row = 0; row < kLayerSide; ++row)
                    for (int c = 0; c < kLayerSide; ++c)
                        d->LayerImages[l][row][c] = 0.2f + 0.05f * float(l) + 0.01f * float((row + c + i) % 20);
            for (int row = 0; row < kFlagSide; ++row)
                for (int c = 0; c < kFlagSide; ++c)
                    d->ElectrodeFlags[row][c] = 1;
            WriteMeasurementFile(QDir(base).filePath(MeasurementFileName(stamp)), *d, nullptr, nullptr);
            stamp += 600;
        }
    const Result small = Measure(QStringLiteral("5001"));
    const Result large = Measure(QStringLiteral("5004"));
    for (const auto &[bands, r] : {std::pair{n, small}, std::pair{4 * n, large}}) {
        std::printf("%d bands: opening %.2f s, queue after the arrow %.2f s of processor time (%.2f of the opening)\n", bands, r.Open,
                    r.After, r.Open > 0 ? r.After / r.Open : 0.0);
        std::printf("  resident: before %.0f MB, bands open %.0f MB, after closing %.0f MB (%.0f%% of what the "
                    "bands took kept)\n",
                    r.Before, r.Opened, r.Closed,
                    r.Opened > r.Before ? 100.0 * (r.Closed - r.Before) / (r.Opened - r.Before) : 0.0);
    }
    std::printf("four times the bands: opening %.2fx, queue after %.2fx\n", small.Open > 0 ? large.Open / small.Open : 0,
                small.After > 0 ? large.After / small.After : 0);
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return 0;
}
