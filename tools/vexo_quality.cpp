// Quality report of the reconstruction library on the fixtures of the independent forward model
// (tests/vexo/fixtures, written by make_fdm_fixture --quality-set): per case the layer of the peak
// against the true layer, the lateral error in electrode pitches, the peak's contrast against the
// homogeneous layers' spread; the homogeneous layers' sd / mean; the dip between two inclusions; the
// flags and the shift of the peak with dead electrodes. The reconstruction tests assert limits on the
// same numbers (platform/phantom_fdm/quality_metrics.h).
//
//   vexo_quality [--variant n] [fixture folder]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/phantom_fdm/quality_cases.h"
#include "platform/phantom_fdm/quality_metrics.h"

#ifndef ZIRA_VEXO_FIXTURES
// Used when the build defines no fixture folder; being relative, it is looked up from the current
// directory.
#define ZIRA_VEXO_FIXTURES "tests/vexo/fixtures"
#endif

using namespace phantom::quality;

namespace {

// Reads one fixture and reconstructs it with the given variant. A failure prints its own line in
// the report and returns false, so callers just skip the case and the remaining ones still run.
bool Load(const std::string &folder, const std::string &name, Reconstruction &out, int variant)
{
    std::vector<int16_t> raw;
    if (!ReadFixture(folder + "/" + name + ".raw.gz", raw)) {
        std::printf("%-24s  missing or unreadable fixture\n", name.c_str());
        return false;
    }
    out = Reconstruct(raw.data(), variant);
    // Both the start of the reconstruction and the reading of its sections must have succeeded
    // before the layers are used.
    if (out.Init != 0 || out.Sections != 0) {
        std::printf("%-24s  reconstruction failed: %s\n", name.c_str(), errmsg());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int variant = 1;
    std::string folder = ZIRA_VEXO_FIXTURES;
    for (int i = 1; i < argc; ++i) {
        // A --variant without a value after it fails this test and falls into the next branch,
        // which prints the usage.
        if (std::strcmp(argv[i], "--variant") == 0 && i + 1 < argc)
            variant = std::atoi(argv[++i]);
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: vexo_quality [--variant n] [fixture folder]\n");
            return 2;
        } else
            folder = argv[i];
    }
    std::printf("library %s, variant %d, fixtures %s\n\n", ver(), variant, folder.c_str());

    Reconstruction homogeneous;
    // Loaded before all other cases because AssessPeak takes it as the measure for contrast; it
    // stays 0 when the homogeneous fixture cannot be loaded.
    double spread = 0.0;
    if (Load(folder, "homogeneous", homogeneous, variant)) {
        spread = Spread(homogeneous);
        std::printf("homogeneous layers, sd / mean (4 .. 46 mm):");
        for (int l = 0; l < phantom::kLayerCount; ++l) {
            const LayerStats s = Stats(homogeneous, l);
            std::printf(" %.3f", s.Sd / s.Mean);
        }
        std::printf("\n  means:");
        for (int l = 0; l < phantom::kLayerCount; ++l)
            std::printf(" %.3f", Stats(homogeneous, l).Mean);
        std::printf("\n  spread (largest layer sd) %.4f\n", spread);
    }
    Reconstruction gain;
    if (Load(folder, "homogeneous_gain", gain, variant))
        std::printf("homogeneous with 0.2 %% gain errors, worst sd / mean %.3f\n", WorstFlatness(gain));

    std::printf("\n%-24s %5s %5s %8s %9s %7s\n", "case", "true", "peak", "lateral", "contrast", "value");
    for (const Case &c : Cases()) {
        // Leaves the cases with one inclusion and full contact. Homogeneous cases and pairs fail
        // the first condition; dead electrodes are compared at the end.
        if (c.Inclusions.size() != 1 || !c.PoorContacts.empty())
            continue;
        Reconstruction r;
        if (!Load(folder, c.Name, r, variant))
            continue;
        const PeakQuality q = AssessPeak(r, c.Inclusions.front(), spread);
        // The true depth is the z of the inclusion's centre, while the peak can only be given as
        // the depth of a reconstructed layer, so the two may differ although the nearest layer was
        // found.
        std::printf("%-24s %3.0fmm %3.0fmm %8.2f %9.1f %7.3f\n", c.Name.c_str(), c.Inclusions.front().Centre.z,
                    phantom::kLayerDepthsMm[q.Layer], q.LateralPitches, q.Contrast, q.Value);
    }

    std::printf("\n");
    for (const Case &c : Cases()) {
        if (c.Inclusions.size() != 2)
            continue;
        Reconstruction r;
        if (!Load(folder, c.Name, r, variant))
            continue;
        // The pair is passed in the order of the case table.
        const PairQuality q = AssessPair(r, c.Inclusions[0], c.Inclusions[1]);
        // Dip is a fraction, printed as a percentage: 0.25 appears as 25 %.
        std::printf("%-24s peaks %.3f %.3f, valley %.3f, background %.3f: dip %.0f %% of the lower peak's height\n",
                    c.Name.c_str(), q.Left, q.Right, q.Valley, q.Background, 100.0 * q.Dip);
    }

    // The two cases are looked up by name, so renaming one in the table makes this comparison drop
    // out without a message.
    const Case *dead = FindCase("centre_3x_18mm_dead30");
    const Case *alive = FindCase("centre_3x_18mm");
    Reconstruction withDead, without;
    if (dead && alive && Load(folder, dead->Name, withDead, variant) && Load(folder, alive->Name, without, variant)) {
        int flagged = 0;
        // Flags holds 18 values per row, and a negative one marks an electrode as flagged: row 2,
        // column 5 is entry 2 * 18 + 5 = 41. Each true comparison adds 1.
        for (int e : dead->PoorContacts)
            flagged += withDead.Flags[ElectrodeRows[e] * 18 + ElectrodeColumns[e]] < 0;
        // Both peaks are judged against the same homogeneous spread, so that the dead electrodes
        // are what differs between them.
        const PeakQuality a = AssessPeak(without, alive->Inclusions.front(), spread);
        const PeakQuality b = AssessPeak(withDead, dead->Inclusions.front(), spread);
        // The shift is the straight distance between the two peaks in mask coordinates, depth left
        // out: 0.3 across and 0.4 along print as 0.50.
        std::printf("\n%s: %d of %zu dead electrodes flagged; peak at %.0f mm, moved %.2f pitches\n",
                    dead->Name.c_str(), flagged, dead->PoorContacts.size(), phantom::kLayerDepthsMm[b.Layer],
                    std::hypot(phantom::quality::MaskX(a.Column) - phantom::quality::MaskX(b.Column),
                               phantom::quality::MaskY(a.Row) - phantom::quality::MaskY(b.Row)));
    }
    // Cases that could not be loaded do not change the exit status; they show only as lines in the
    // report.
    return 0;
}
