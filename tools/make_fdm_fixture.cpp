// Writes a raw 256 x 256 matrix (frame after frame, signed 16-bit little-endian, as the reconstruction
// library reads it) solved by the independent finite-volume forward model, for reconstruction quality
// fixtures. The fine solve takes minutes; run it once per case.
//
//   make_fdm_fixture [--inclusion row,column,depthMm,diameterMm,ratio]... [--poor e,e,...]
//                    [--gain-error rms] [--seed n] [--subdivisions n] [--threads n] output.raw
//
// Rows and columns are mask cells (fractions allowed); the inclusion's centre lies under that cell.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QtEndian>

#include <cstdio>
#include <exception>
#include <vector>

#include "platform/phantom_fdm.h"

namespace {

bool ParseInclusion(const QString &text, phantom::Inclusion &out)
{
    const QStringList parts = text.split(',');
    if (parts.size() != 5)
        return false;
    double v[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    if (!(v[2] > 0.0) || !(v[3] > 0.0) || !(v[4] >= 0.0))
        return false;
    out.Centre = phantom::CellCentre(v[0], v[1], v[2]);
    out.DiameterMm = v[3];
    out.ConductivityRatio = v[4];
    return true;
}

int Fail(const QString &message)
{
    std::fprintf(stderr, "make_fdm_fixture: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Solves the independent forward model and writes a raw matrix.");
    parser.addHelpOption();
    const QCommandLineOption inclusion("inclusion", "Sphere: row,column,depthMm,diameterMm,ratio.", "spec");
    const QCommandLineOption poor("poor", "Electrodes without contact (comma separated).", "list");
    const QCommandLineOption gain("gain-error", "Relative gain error rms of sources and channels.", "rms", "0");
    const QCommandLineOption seed("seed", "Seed of gain errors.", "n", "1");
    const QCommandLineOption subdivisions("subdivisions", "Grid nodes per electrode pitch.", "n", "4");
    const QCommandLineOption threads("threads", "Worker threads.", "n", "1");
    parser.addOptions({inclusion, poor, gain, seed, subdivisions, threads});
    parser.addPositionalArgument("output", "Raw matrix file to write.");
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        return Fail("exactly one output file is needed");

    phantom::PhantomSpec spec;
    spec.NoiseRms = 0.0;
    for (const QString &text : parser.values(inclusion)) {
        phantom::Inclusion inc;
        if (!ParseInclusion(text, inc))
            return Fail("bad inclusion: " + text);
        spec.Inclusions.push_back(inc);
    }
    for (const QString &text : parser.values(poor))
        for (const QString &part : text.split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int e = part.trimmed().toInt(&ok);
            if (!ok || e < 0 || e >= phantom::kElectrodes)
                return Fail("bad electrode: " + part);
            spec.PoorContacts.push_back(e);
        }
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    spec.ElectrodeErrorRms = parser.value(gain).toDouble(&ok1);
    spec.Seed = parser.value(seed).toUInt(&ok2);
    phantom::FiniteDifferenceOptions options;
    options.SubdivisionsPerPitch = parser.value(subdivisions).toInt(&ok3);
    options.Threads = parser.value(threads).toInt(&ok4);
    if (!ok1 || !ok2 || !ok3 || !ok4 || !(spec.ElectrodeErrorRms >= 0.0) || options.SubdivisionsPerPitch < 1 ||
        options.Threads < 1)
        return Fail("bad numeric option");

    try {
        const phantom::FiniteDifferenceModel model(spec, options);
        std::fprintf(stderr, "grid %d x %d x %d, %d unknowns\n", model.NodesX(), model.NodesY(), model.NodesZ(),
                     model.Unknowns());
        std::vector<double> ideal(256 * 256);
        auto *z = reinterpret_cast<double(*)[256]>(ideal.data());
        model.AllFrames(z, [](int done) { std::fprintf(stderr, "\r%d / 256 frames", done); });
        std::fprintf(stderr, "\n");
        std::vector<int16_t> raw(256 * 256);
        phantom::RawFromIdeal(spec, z, reinterpret_cast<int16_t(*)[256]>(raw.data()));
        QByteArray bytes(int(raw.size() * 2), '\0');
        for (size_t i = 0; i < raw.size(); ++i)
            qToLittleEndian<int16_t>(raw[i], bytes.data() + 2 * i);
        QSaveFile file(parser.positionalArguments().front());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return Fail("cannot write " + file.fileName() + ": " + file.errorString());
    } catch (const std::exception &e) {
        return Fail(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
