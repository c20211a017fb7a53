#pragma once
// Inside of the reconstruction library: the raw matrix checked and normalised against the homogeneous
// half-space model, the regularised inverse into the seven layers (vexo_inverse.h), the preview and the
// resampling. vexo.cpp keeps the handles, the parameters and the error text; the only state here is
// the process-wide cache of inverse operators (vexo_inverse.cpp).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexo_core {

struct Parameters {
    // vexo_set_bp_par: recorded as given, see vexo.h for which of them the library uses.
    double Bp[7] = {5.0, 4.5, 0.2, 0.2, 0.75, 0.95, 0.0};
    int BpInt = 1;
    // vexo_set_bp_par2: gain of the conductivity scale (1 = nominal).
    double Gain = 1.0;
    // vexo_set_bp_par3: 0 or 1 = few poor contacts, 2 = many poor contacts (stronger regularisation).
    int Variant = 0;
};

// One raw matrix prepared for the reconstruction.
struct Measurement {
    int Flags[256] = {};           // per electrode: -1 unusable, else its number of unusable samples
    std::vector<int> Electrodes;   // usable electrodes, ascending
    std::vector<float> Deviation;  // n x n (n usable), symmetric, 0 on the diagonal and for missing pairs
    std::vector<std::pair<int, int>> MissingPairs; // (i, j), i < j, compact indexes of usable pairs without data
    double Noise = 0.0;            // mean reciprocity error |Z(a,m) - Z(m,a)| / max, over pairs with both values
    double ModelScale = 0.0;       // fitted raw value of the homogeneous background at one pitch
};

// Checks and normalises a raw matrix. Returns false with a text when it holds no usable data.
bool Prepare(const int16_t *raw, Measurement &out, std::string &error);

// The 36 x 36 integral image in 0..1, top-down like the electrode mask.
void Preview(const Measurement &m, const Parameters &p, float *out1296);

// Called between blocks of the reconstruction with the progress 0..1000; returns true to stop.
struct Progress {
    virtual ~Progress() = default;
    virtual bool Report(int progress) = 0;
};

// The seven 36 x 36 layers (stored bottom-up against the mask). Returns false when stopped.
bool Sections(const Measurement &m, const Parameters &p, float *out9072, Progress &progress);

// Bilinear interpolation over cell centres; sizes are checked by the caller.
void Resample(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth, int srcHeight);

} // namespace vexo_core
