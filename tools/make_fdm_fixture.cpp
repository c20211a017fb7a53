// Raw 256 x 256 matrices (frame after frame, signed 16-bit little-endian, as the reconstruction library
// reads them) solved by the independent finite-volume forward model, for reconstruction quality
// fixtures. One solve (all 256 frames from one factorisation) takes a minute or two; run it once per
// case. With OpenMP builds of the solver set OMP_NUM_THREADS=1 when the machine is busy.
//
//   make_fdm_fixture [--inclusion row,column,depthMm,diameterMm,ratio]... [--poor e,e,...]
//                    [--gain-error rms] [--seed n] [--subdivisions n] output.raw
//   make_fdm_fixture --quality-set folder [--shard k/n] [--force]
//
// Rows and columns are mask cells (fractions allowed); the inclusion's centre lies under that cell.
// --quality-set writes every case of platform/phantom_fdm/quality_cases.h as folder/<name>.raw.gz,
// one solve per geometry, leaving files that exist (unless --force); --shard k/n takes every n-th
// geometry from the k-th (1-based), so that several processes share the work.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <zlib.h>

#include <cstdio>
#include <exception>
#include <algorithm>
#include <vector>

#include "platform/phantom_fdm/phantom_fdm.h"
#include "platform/phantom_fdm/quality_cases.h"

namespace {

// Reads the five comma-separated numbers of one --inclusion option; out is written only after all
// of them pass, so a false return leaves it as it was. "9,9,20,18,3" puts a sphere 18 mm across,
// conducting three times as well as its surroundings, 20 mm deep under cell 9,9.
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

// Returns the exit status 1, so that callers can report and leave in one statement.
int Fail(const QString &message)
{
    std::fprintf(stderr, "make_fdm_fixture: %s\n", qPrintable(message));
    return 1;
}

// The ideal transfer impedances of the spec's inclusions, frame after frame.
std::vector<double> Solve(const phantom::PhantomSpec &spec, const phantom::FiniteDifferenceOptions &options)
{
    const phantom::FiniteDifferenceModel model(spec, options);
    std::fprintf(stderr, "grid %d x %d x %d, %d unknowns\n", model.NodesX(), model.NodesY(), model.NodesZ(),
                 model.Unknowns());
    std::vector<double> ideal(256 * 256);
    // The cast views the flat vector as 256 rows of 256, so value i of frame f lies at f * 256 +
    // i. The size given above must stay 256 * 256 for this to hold.
    model.AllFrames(reinterpret_cast<double(*)[256]>(ideal.data()),
                    [](int done) { std::fprintf(stderr, "\r%d / 256 frames", done); });
    std::fprintf(stderr, "\n");
    return ideal;
}

// Second half of a case: RawFromIdeal turns the solved impedances into 16-bit samples under the
// spec's contacts, gain errors, seed and noise. The solve is not repeated, which lets QualitySet
// call this several times on one ideal matrix.
QByteArray LittleEndianRaw(const phantom::PhantomSpec &spec, const std::vector<double> &ideal)
{
    std::vector<int16_t> raw(256 * 256);
    phantom::RawFromIdeal(spec, reinterpret_cast<const double(*)[256]>(ideal.data()),
                          reinterpret_cast<int16_t(*)[256]>(raw.data()));
    QByteArray bytes(int(raw.size() * 2), '\0');
    // Sample i takes bytes 2i and 2i + 1, low byte first whatever the host's byte order; the whole
    // matrix makes 131072 bytes.
    for (size_t i = 0; i < raw.size(); ++i)
        qToLittleEndian<int16_t>(raw[i], bytes.data() + 2 * i);
    return bytes;
}

// gzip stream of the bytes (no name, no time stamp: the same input gives the same file).
bool Gzip(const QByteArray &in, QByteArray &out)
{
    // The zeroed structure also leaves the allocator pointers null, which makes zlib use its own.
    z_stream z{};
    // Window bits 15 + 16: 15 selects the 32 KB window, the added 16 a gzip wrapper instead of the
    // zlib one.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflate is called just once below, so the buffer must hold the worst case from the start;
    // deflateBound is asked after the initialisation because it depends on the chosen settings.
    out.resize(int(deflateBound(&z, uLong(in.size())) + 32));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // With Z_FINISH, Z_STREAM_END says that all input was consumed and the trailer written. Any
    // other code means an incomplete stream and becomes a false return, after deflateEnd has freed
    // the state.
    const int rc = deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// QSaveFile writes to a temporary file and renames it on commit, so an interrupted run leaves no
// half-written file under the final name. QualitySet relies on this, since it takes an existing
// file as finished.
bool Save(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    error = "cannot write " + path + ": " + file.errorString();
    return false;
}

// Groups the cases by geometry, solves each group of this shard once and derives every case's file
// from that solution. The first failure ends the run with 1; files saved before it stay, and a
// rerun without force skips the geometries already complete.
int QualitySet(const QString &folder, int shard, int shards, bool force, const phantom::FiniteDifferenceOptions &options)
{
    if (!QDir().mkpath(folder))
        return Fail("cannot create " + folder);
    // Geometries in the order of the table.
    std::vector<std::pair<std::string, std::vector<phantom::quality::Case>>> byGeometry;
    for (const phantom::quality::Case &c : phantom::quality::Cases()) {
        // A linear search instead of a map keeps the order of the table. Shards are cut by
        // position in this list, so every process must build it in the same order.
        auto it = std::find_if(byGeometry.begin(), byGeometry.end(), [&](const auto &g) { return g.first == c.Geometry; });
        if (it == byGeometry.end())
            byGeometry.push_back({c.Geometry, {c}});
        else
            it->second.push_back(c);
    }
    int index = 0;
    for (const auto &[geometry, cases] : byGeometry) {
        // The index advances for skipped geometries too. For --shard 2/3 the remainder must be 1,
        // which takes the geometries at 1, 4, 7 and so on, counted from 0.
        if (index++ % shards != shard - 1)
            continue;
        // One missing file is enough to solve the geometry again, and then all its cases are
        // rewritten, including those that exist.
        bool missing = force;
        for (const phantom::quality::Case &c : cases)
            missing = missing || !QFileInfo::exists(folder + "/" + QString::fromStdString(c.Name) + ".raw.gz");
        if (!missing)
            continue;
        std::fprintf(stderr, "%s\n", geometry.c_str());
        QElapsedTimer timer;
        timer.start();
        phantom::PhantomSpec spec;
        // The first case stands for the whole group, so cases with the same Geometry must have the
        // same inclusions.
        spec.Inclusions = cases.front().Inclusions;
        const std::vector<double> ideal = Solve(spec, options);
        for (const phantom::quality::Case &c : cases) {
            // The spec is reused from case to case, so each of these fields is set every time;
            // otherwise one case's dead electrodes or gain errors would carry over into the next.
            spec.PoorContacts = c.PoorContacts;
            spec.ElectrodeErrorRms = c.GainErrorRms;
            spec.Seed = c.Seed;
            spec.NoiseRms = 0.0;
            QByteArray packed;
            if (!Gzip(LittleEndianRaw(spec, ideal), packed))
                return Fail("compression failed");
            QString error;
            if (!Save(folder + "/" + QString::fromStdString(c.Name) + ".raw.gz", packed, error))
                return Fail(error);
        }
        std::fprintf(stderr, "%s: %.0f s\n", geometry.c_str(), timer.elapsed() / 1000.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Solves the independent forward model and writes raw matrices.");
    parser.addHelpOption();
    const QCommandLineOption inclusion("inclusion", "Sphere: row,column,depthMm,diameterMm,ratio.", "spec");
    const QCommandLineOption poor("poor", "Electrodes without contact (comma separated).", "list");
    const QCommandLineOption gain("gain-error", "Relative gain error rms of sources and channels.", "rms", "0");
    const QCommandLineOption seed("seed", "Seed of gain errors.", "n", "1");
    const QCommandLineOption subdivisions("subdivisions", "Grid nodes per electrode pitch.", "n", "2");
    const QCommandLineOption qualitySet("quality-set", "Write every quality case into this folder.", "folder");
    const QCommandLineOption shardOption("shard", "Share of the quality set: k/n.", "k/n", "1/1");
    const QCommandLineOption force("force", "Solve quality cases whose files exist.");
    parser.addOptions({inclusion, poor, gain, seed, subdivisions, qualitySet, shardOption, force});
    parser.addPositionalArgument("output", "Raw matrix file to write.");
    parser.process(app);

    phantom::FiniteDifferenceOptions options;
    bool okSub = false;
    // Checked before the modes part, as both use the grid options.
    options.SubdivisionsPerPitch = parser.value(subdivisions).toInt(&okSub);
    if (!okSub || options.SubdivisionsPerPitch < 1)
        return Fail("bad --subdivisions");

    try {
        if (parser.isSet(qualitySet)) {
            const QStringList shard = parser.value(shardOption).split('/');
            bool ok1 = false, ok2 = false;
            // Without exactly one '/' neither part is converted, both flags stay false and the
            // test below rejects the text.
            const int k = shard.size() == 2 ? shard[0].toInt(&ok1) : 0, n = shard.size() == 2 ? shard[1].toInt(&ok2) : 0;
            // n of at least 1 also keeps the modulo in QualitySet from dividing by zero.
            if (!ok1 || !ok2 || n < 1 || k < 1 || k > n)
                return Fail("bad --shard");
            // The single-case options and the output argument play no part in this mode.
            return QualitySet(parser.value(qualitySet), k, n, parser.isSet(force), options);
        }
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
        // The option can be repeated and each value can be a list; empty parts are dropped, so
        // "3,,7" gives electrodes 3 and 7. Numbers count from 0.
        for (const QString &text : parser.values(poor))
            for (const QString &part : text.split(',', Qt::SkipEmptyParts)) {
                bool ok = false;
                const int e = part.trimmed().toInt(&ok);
                if (!ok || e < 0 || e >= phantom::kElectrodes)
                    return Fail("bad electrode: " + part);
                spec.PoorContacts.push_back(e);
            }
        bool ok1 = false, ok2 = false;
        spec.ElectrodeErrorRms = parser.value(gain).toDouble(&ok1);
        spec.Seed = parser.value(seed).toUInt(&ok2);
        // Negated for the same reason as in ParseInclusion: a gain error of "nan" is refused.
        if (!ok1 || !ok2 || !(spec.ElectrodeErrorRms >= 0.0))
            return Fail("bad numeric option");
        QString error;
        // The long solve runs inside this call, after every option has been checked, so a typing
        // mistake shows at once.
        if (!Save(parser.positionalArguments().front(), LittleEndianRaw(spec, Solve(spec, options)), error))
            return Fail(error);
    } catch (const std::exception &e) {
        return Fail(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
