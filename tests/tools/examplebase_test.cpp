// The example base that a first start writes (tools/make_example_base): what a doctor sees in it must be what
// a clinic sees.
#include "analysis/normalist.h"
#include "measurement/izmerdata.h"
#include "measurement/layerhistogram.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "reports/screeningrecord.h"
#include "settings/Ucommon.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/patientcard.h"
#include "tests/common/examplebase.h"
#include "tests/common/scriptedmessages.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {
QString BuildDir()
{
    return qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
}

QString Generator() { return QDir(BuildDir()).filePath(QStringLiteral("bin/make_example_base")); }

// The measurement files of a folder, in name order.
QStringList Measurements(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.tdb")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}
} // namespace

// The healthy example patient and the norm base's volunteers on the report's age scale: the second layer's
// mean (each band with the factory correction the program applies to it; the norm's values, corrected
// already, as they are) between the 5th and the 95th percentile of her age, "Age norm.", not "<5 pct.".
// The patient with the weak structures stays there too.
TEST(ExampleBase, TheHealthyPatientAndTheNormAreAgeNormOnTheAgeScale)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).filePath(QStringLiteral("12_2026"));
    QProcess gen;
    gen.start(Generator(), {base, QStringLiteral("2026"), QStringLiteral("12")});
    ASSERT_TRUE(gen.waitForFinished(300000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    // Each folder's count, named as what it is.
    const QString said = QString::fromLocal8Bit(gen.readAllStandardOutput());
    EXPECT_TRUE(said.contains(QStringLiteral("6 measurement files written into %1 (patients base)")
                                  .arg(QDir::toNativeSeparators(base))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("6 measurement files written into %1 (norm base)")
                                  .arg(QDir::toNativeSeparators(QDir(dir.path()).filePath(QStringLiteral("NORM"))))))
        << said.toStdString();

    TPatientsList patients;
    patients.ScanFolder(base, 0);
    struct Who {
        QStringList Files;
        double Correction;
    };
    std::vector<std::pair<QString, Who>> people;
    for (const char *code : {"9001", "9003"}) {
        const int i = patients.IndexOf(QLatin1String(code));
        ASSERT_GE(i, 0) << code;
        people.push_back({QLatin1String(code), {patients.Files(i), kFactoryConductivityCorrection}});
    }
    const QStringList norm = Measurements(QDir(dir.path()).filePath(QStringLiteral("NORM")));
    ASSERT_EQ(norm.size(), 6);
    people.push_back({QStringLiteral("norm"), {norm, 0.0}});
    for (const auto &[who, p] : people) {
        ASSERT_FALSE(p.Files.isEmpty()) << who.toStdString();
        for (const QString &path : p.Files) {
            SCOPED_TRACE(who.toStdString() + " " + path.toStdString());
            OTCHET_DATA rec;
            ReadOtchetRecord(rec, path, p.Correction);
            const AgeNormRow &row = AgeNormRowOf(rec.Age);
            std::printf("%s age %d: layer 2 mean %.3f, age scale %.2f..%.2f\n", qPrintable(who), rec.Age,
                        double(rec.Layer2Mean), double(row.P5), double(row.P95));
            EXPECT_EQ(rec.BelowP5, 0) << "<5 pct.";
            EXPECT_EQ(rec.AboveP95, 0) << ">95 pct.";
        }
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

// --help (or -h) prints the usage and writes nothing, a folder named "--help" least of all; another option
// where the folder belongs is refused with the usage, also writing nothing.
TEST(ExampleBase, HelpPrintsTheUsageAndWritesNothing)
{
    QTemporaryDir dir;
    struct Case {
        QStringList Args;
        int Exit;
        bool UsageOnStdout;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("-h")}, 0, true},
        {{QStringLiteral("base"), QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("--capture"), QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("--base")}, 2, false},
        {{QStringLiteral("--capture"), QStringLiteral("-x")}, 2, false},
        {{}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        QProcess gen;
        gen.setWorkingDirectory(dir.path());
        gen.start(Generator(), c.Args);
        ASSERT_TRUE(gen.waitForFinished(60000));
        EXPECT_EQ(gen.exitCode(), c.Exit);
        const QString out = QString::fromLocal8Bit(gen.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(gen.readAllStandardError());
        EXPECT_TRUE((c.UsageOnStdout ? out : err).startsWith(QStringLiteral("usage: "))) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
    }
}

// The healthy example patient (9001, homogeneous tissue) compared with the example norm under the factory
// settings: her bands are corrected by the factory correction, the norm never is, so the example norm holds
// corrected values as a norm made on such a device does. No layer may be told apart from the norm entirely.
TEST(ExampleBase, TheHealthyPatientIsCloseToTheExampleNorm)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).filePath(QStringLiteral("12_2026"));
    ASSERT_NO_FATAL_FAILURE(DecemberExampleBaseInto(BuildDir(), dir.path()));

    TPatientsList patients;
    patients.ScanFolder(base, 0);
    const int healthy = patients.IndexOf(QStringLiteral("9001"));
    ASSERT_GE(healthy, 0);
    const QStringList bands = patients.Files(healthy);
    ASSERT_EQ(bands.size(), 2) << "both breasts";
    QStringList norm;
    const QDir normDir(QDir(dir.path()).filePath(QStringLiteral("NORM")));
    for (const QString &name : normDir.entryList({QStringLiteral("*.tdb")}, QDir::Files, QDir::Name))
        norm << normDir.filePath(name);
    ASSERT_EQ(norm.size(), 6);

    const CellRect whole{0, 0, kLayerGrid - 1, kLayerGrid - 1};
    auto data = std::make_unique<IZMER_DATA>();
    for (const QString &band : bands) {
        SCOPED_TRACE(band.toStdString());
        ReadMeasurementFile(band, *data, nullptr);
        std::array<LayerHistogram, 7> own{};
        std::array<float, 7> mean{};
        for (int L = 0; L < kLayerCount; ++L) {
            float grid[kLayerCells];
            data->GetLayer(L, grid);
            const LayerStatistics st = ComputeLayerStatistics(grid, whole, kFactoryConductivityCorrection);
            own[size_t(L)] = st.Histogram;
            mean[size_t(L)] = st.Mean;
        }
        const BandNormComparison c = CompareBandWithNorm(norm, whole, own, CurveStyle{true, 3});
        for (int L = 0; L < kLayerCount; ++L) {
            ASSERT_TRUE(c.Discrepancy[size_t(L)].has_value()) << "layer " << L + 1;
            EXPECT_LT(*c.Discrepancy[size_t(L)], 1.0) << "layer " << L + 1 << " told apart from the norm entirely";
            std::printf("layer %d: discrepancy %.0f %%, mean %.3f, norm mean %.3f\n", L + 1,
                        *c.Discrepancy[size_t(L)] * 100.0, double(mean[size_t(L)]), double(c.Norm.Mean[size_t(L)]));
        }
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

// The capture station's example work folder: its patient's medical card is whole as the card format wants
// it (a registration date as well as the birth date), so a note typed into it saves as it is.
TEST(ExampleBase, TheCaptureCardSavesAsItIs)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QString work = QDir(dir.path()).filePath(QStringLiteral("capture_work"));
    QProcess gen;
    gen.start(Generator(), {QStringLiteral("--capture"), work});
    ASSERT_TRUE(gen.waitForFinished(300000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    const QStringList bands = Measurements(work);
    ASSERT_EQ(bands.size(), 2);
    auto data = std::make_unique<IZMER_DATA>();
    ReadMeasurementFile(bands.first(), *data, nullptr);
    const TCardPatient patient = CardPatientOf(data->Header);
    const TCardLoad load = LoadPatientCard(PatientCardPath(work, patient.Code));
    ASSERT_TRUE(load.Exists && !load.Unreadable);
    const auto text = [&](const char *field) { return load.Card[size_t(CardEntryIndex(field))].Text; };
    const QDate registered(text("aledRegistrationDateYear").toInt(), text("aledRegistrationDateMonth").toInt(),
                           text("aledRegistrationDateDay").toInt());
    EXPECT_TRUE(registered.isValid() && registered <= QDate::currentDate()) << registered.toString().toStdString();

    TfmMedCard form(patient, work, QDate::currentDate());
    form.show(); // as the doctor sees it: typing counts from then on
    TTntMemo *note = form.Memo("ntmemAnamnezSomatichOther");
    ASSERT_NE(note, nullptr);
    note->setPlainText(QStringLiteral("A note."));
    form.albnOk->click();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_EQ(LoadPatientCard(PatientCardPath(work, patient.Code)).Card, form.Card());
    form.hide();
}
