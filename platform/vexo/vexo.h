/* vexo: the reconstruction library. C calling convention; every call but errmsg and ver returns 0 on
 * success; after a failure errmsg() gives the text of the last error (process-wide).
 *
 * Model: a conducting half-space under 256 point electrodes (electrode k at the centre of the k-th
 * electrode cell of the 18 x 18 mask, pitch 12.2 / 18 cm). The raw matrix holds frame f = current
 * injected at electrode f, sample m = transfer impedance at electrode m, diagonal 0, 0x7FFF = poor
 * contact. Layers are at 4, 11, 18, 25, 32, 39 and 46 mm, 36 x 36 points at half the pitch.
 *
 * Arrays: layers are stored bottom-up against the mask (layer row r lies under mask row (35 - r) / 2);
 * the preview is stored top-down like the mask; flags are in mask order, 18 x 18.
 *
 * Reconstruction: the deviations from the background fitted per electrode distance, less what a
 * plausible factor per electrode (its gain and contact) explains, are inverted by a
 * regularised one-step Gauss-Newton solution of the linearised half-space model on nodes under the
 * electrode cells (coarser with depth), standardised by its resolution so that a single inclusion peaks
 * at its own depth; each layer is shown relative to its own mean. The operator depends only on the
 * usable electrodes and the variant; it is built by the first vexo_get_sections (or vexo_get_preview)
 * for them and kept for the process (the last few sets), so later measurements with the same usable
 * electrodes take a fraction of a second.
 *
 * Parameters: vexo_set_bp_par's values are checked (finite) and recorded, none of them changes the
 * result; vexo_set_bp_par2 is the gain of the conductivity scale (1 = nominal, > 0); vexo_set_bp_par3
 * is the variant: 0 or 1 for few poor contacts, 2 for many (stronger regularisation).
 * The parameters in force at vexo_init belong to that instance.
 *
 * Handles are small table indexes from 1 on. vexo_init treats its handle variable as output only: it
 * always opens a new instance and never looks at what the variable held, so an instance stays open
 * until vexo_done releases it. vexo_resample takes no handle and may run on any thread while another
 * thread is inside vexo_get_sections. */
#ifndef VEXO_H
#define VEXO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VEXO_BUILDING)
#define VEXO_API __attribute__((visibility("default")))
#else
#define VEXO_API
#endif

/* Progress callback: progress 0..1000, never decreasing; return 1 to ask the library to stop, 0 to go
 * on. Called on the thread that runs vexo_get_sections, which then returns -1. */
typedef int (*vexo_progress_fn)(int progress);

/* Version text, at most 15 characters. */
VEXO_API const char *ver(void);
/* Text of the last error of any thread; the pointer stays valid on the calling thread until its next
 * errmsg call. */
VEXO_API const char *errmsg(void);
VEXO_API int vexo_set_bp_par(double p1, double p2, double p3, double p4, double p5, double p6, int p7, double p8);
VEXO_API int vexo_set_bp_par2(double p);
VEXO_API int vexo_set_bp_par3(int variant);
/* model must be "gqnj_dc_gho_26"; raw256x256 is frame after frame. Samples of 0x7FFF and samples that
 * are not positive are left out. An electrode is left out altogether when more than 128 of its samples
 * (as measuring electrode, over the other frames) are missing, or more than 128 samples of its own
 * frame are missing at electrodes that are not left out - the device reader's own limit of 128 poor
 * samples in a frame. Fails when fewer than 16 electrodes remain (an empty slot, for one). */
VEXO_API int vexo_init(int32_t *handle, const char *model, const int16_t *raw256x256, vexo_progress_fn progress, int reserved);
/* 36, 36, 7. */
VEXO_API int vexo_get_sizes(int32_t handle, int32_t *a, int32_t *b, int32_t *c);
/* Mean reciprocity error |Z(a,m) - Z(m,a)| / max of the pairs measured both ways, as a fraction. */
VEXO_API int vexo_calc_noise(int32_t handle, double *noise);
/* count must be 324: -1 outside the disc and for unusable electrodes (poor contact in most frames),
 * else the number of the electrode's unusable samples (0 or more). */
VEXO_API int vexo_get_flags(int32_t handle, int32_t *flags324, int count, int reserved);
/* count must be 1296: the integral image in 0..1. */
VEXO_API int vexo_get_preview(int32_t handle, float *preview1296, int count, int reserved);
/* count must be 9072: seven layers, conductivity scale with the homogeneous background at 0.45, all
 * values within 0..1. Returns -1 when the progress callback asked to stop. */
VEXO_API int vexo_get_sections(int32_t handle, float *layers9072, int count, int reserved);
/* Bilinear interpolation over cell centres from a grid no larger than the destination (at most
 * 4096 x 4096); beyond the outer cell centres the edge value is kept. */
VEXO_API int vexo_resample(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth, int srcHeight);
VEXO_API int vexo_done(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
