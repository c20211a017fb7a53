// The example base that a first start writes (tools/make_example_base): what a doctor sees in it must be what
// a clinic sees.
#include "analysis/normalist.h"
#include "measurement/izmerdata.h"
#include "measurement/layerhistogram.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"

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
} // namespace

// The healthy example patient (9001, homogeneous tissue) compared with the example norm under the factory
// settings: her bands are corrected by the factory correction, the norm never is, so the example norm holds
// corrected values as a norm made on such a device does. No layer may be told apart from the norm entirely.
TEST(ExampleBase, TheHealthyPatientIsCloseToTheExampleNorm)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).filePath(QStringLiteral("12_2026"));
    QProcess gen;
    gen.start(QDir(BuildDir()).filePath(QStringLiteral("bin/make_example_base")),
              {base, QStringLiteral("2026"), QStringLiteral("12")});
    ASSERT_TRUE(gen.waitForFinished(300000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();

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
