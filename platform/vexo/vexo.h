/* vexo: the reconstruction library. C calling convention; every call but errmsg and ver returns 0 on
 * success; after a failure errmsg() gives the text of the last error (process-wide). */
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

/* Progress callback: progress 0..1000; return 1 to ask the library to stop, 0 to go on. */
typedef int (*vexo_progress_fn)(int progress);

VEXO_API const char *ver(void);
VEXO_API const char *errmsg(void);
VEXO_API int vexo_set_bp_par(double p1, double p2, double p3, double p4, double p5, double p6, double p7, int p8);
VEXO_API int vexo_set_bp_par2(double p);
VEXO_API int vexo_set_bp_par3(int variant);
VEXO_API int vexo_init(int32_t *handle, const char *model, const int16_t *raw256x256, vexo_progress_fn progress, int reserved);
VEXO_API int vexo_get_sizes(int32_t handle, int32_t *a, int32_t *b, int32_t *c);
VEXO_API int vexo_calc_noise(int32_t handle, double *noise);
VEXO_API int vexo_get_flags(int32_t handle, int32_t *flags324, int count, int reserved);
VEXO_API int vexo_get_preview(int32_t handle, float *preview1296, int count, int reserved);
VEXO_API int vexo_get_sections(int32_t handle, float *layers9072, int count, int reserved);
VEXO_API int vexo_resample(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth, int srcHeight);
VEXO_API int vexo_done(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
