#pragma once
// The reconstruction quality cases: raw matrices solved once by the independent forward model
// (tools/make_fdm_fixture --quality-set) and kept as small gzip files beside the reconstruction tests
// (tests/vexo/fixtures/<name>.raw.gz: 256 x 256 signed 16-bit little-endian, frame after frame).
// Header-only, so that the tool, the tests and the quality report share the one table without linking
// the solver. Reading needs zlib.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/phantom.h"

namespace phantom::quality {

// Mask cells the single inclusions lie under: one beside the disc's centre and one two cells in from
// its rim (row 14 spans columns 2 to 15).
inline constexpr int kCentreCell[2] = {8, 8};
inline constexpr int kEdgeCell[2] = {14, 4};
inline constexpr double kInclusionDiameterMm = 10.0;
// Electrodes without contact in the dead-electrodes case: 30 spread over the whole disc.
inline std::vector<int> DeadElectrodes()
{
    std::vector<int> dead;
    for (int i = 0; i < 30; ++i)
        dead.push_back((i * 37 + 5) % 256);
    return dead;
}

struct Case {
    std::string Name;
    std::vector<Inclusion> Inclusions;
    // Cases with the same geometry share one solve; they differ in what the device adds.
    std::string Geometry;
    std::vector<int> PoorContacts;
    double GainErrorRms = 0.0;
    uint32_t Seed = 1;
};

inline std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"homogeneous", {}, "homogeneous", {}, 0.0, 1});
    cases.push_back({"homogeneous_gain", {}, "homogeneous", {}, 0.002, 1});
    // Two inclusions at 11 mm, side by side across the disc's centre, 20 and 27 mm between centres.
    for (int apart : {20, 27}) {
        const double half = apart / 2.0 / kElectrodePitchMm;
        const std::string name = "pair_" + std::to_string(apart) + "mm";
        cases.push_back({name,
                         {{CellCentre(8.5, 8.5 - half, 11.0), kInclusionDiameterMm, 3.0},
                          {CellCentre(8.5, 8.5 + half, 11.0), kInclusionDiameterMm, 3.0}},
                         name,
                         {},
                         0.0,
                         1});
    }
    struct Place {
        const char *Name;
        const int *Cell;
    };
    struct Ratio {
        const char *Name;
        double Value;
    };
    for (const Ratio ratio : {Ratio{"3x", 3.0}, Ratio{"033x", 0.33}})
        for (const Place place : {Place{"centre", kCentreCell}, Place{"edge", kEdgeCell}})
            for (double depth : kLayerDepthsMm) {
                char name[64];
                std::snprintf(name, sizeof name, "%s_%s_%02dmm", place.Name, ratio.Name, int(depth));
                const Inclusion inc{CellCentre(place.Cell[0], place.Cell[1], depth), kInclusionDiameterMm, ratio.Value};
                cases.push_back({name, {inc}, name, {}, 0.0, 1});
            }
    cases.push_back({"centre_3x_18mm_dead30",
                     {{CellCentre(kCentreCell[0], kCentreCell[1], 18.0), kInclusionDiameterMm, 3.0}},
                     "centre_3x_18mm",
                     DeadElectrodes(),
                     0.0,
                     1});
    return cases;
}

inline const Case *FindCase(const std::string &name)
{
    static const std::vector<Case> all = Cases();
    for (const Case &c : all)
        if (c.Name == name)
            return &c;
    return nullptr;
}

// Reads a fixture into raw (65,536 values). False when the file is missing, truncated or too long.
inline bool ReadFixture(const std::string &path, std::vector<int16_t> &raw)
{
    raw.assign(256 * 256, 0);
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<unsigned char> bytes(2 * 256 * 256 + 1);
    const int got = gzread(file, bytes.data(), unsigned(bytes.size()));
    gzclose(file);
    if (got != 2 * 256 * 256)
        return false;
    for (int i = 0; i < 256 * 256; ++i)
        raw[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

} // namespace phantom::quality
