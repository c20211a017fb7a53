/* A C program that sees nothing of the library but its public header: calls all 13 functions on a
 * homogeneous matrix made here from the 1 / distance law, and checks the results. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "platform/vexo/vexo.h"

/* Builds its own input, then makes the calls in the order a caller needs: parameters, init, reads,
   resample, release. kRowStart gives the first electrode column of each row, from which main
   derives positions and then pairwise distances. CHECK ends main with 1 at the first failure, so
   exit code 0 means that every check held. */
static const int kRowStart[18] = {6, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 6};
static int16_t raw[256][256];
static int progressCalls;

static int progress(int p)
{
    (void)p;
    ++progressCalls;
    return 0;
}

/* The do/while makes it a single statement, usable as an unbraced loop body. It contains a return,
   so it fits only functions that return int. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "FAILED: %s (%s)\n", #cond, errmsg());                                                     \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(void)
{
    int rows[256], cols[256], k = 0;
    /* Rows are symmetric: row 0 spans columns 6 to 11. The starts add up to 34, so 324 - 2 * 34 =
       256 cells fill the arrays exactly. */
    for (int r = 0; r < 18; ++r)
        for (int c = kRowStart[r]; c <= 17 - kRowStart[r]; ++c) {
            rows[k] = r;
            cols[k] = c;
            ++k;
        }
    /* The diagonal is set apart because its distance is 0. Direct neighbours get 10000, diagonal
       ones 7071, all within int16_t. */
    for (int f = 0; f < 256; ++f)
        for (int m = 0; m < 256; ++m)
            raw[f][m] = f == m ? 0 : (int16_t)lround(10000.0 / hypot(rows[f] - rows[m], cols[f] - cols[m]));

    const char *v = ver();
    CHECK(v != NULL && strlen(v) <= 15);
    CHECK(vexo_set_bp_par(5.0, 4.5, 0.2, 0.2, 0.75, (double)0.95f, 1, 0.0) == 0);
    CHECK(vexo_set_bp_par2(1.0) == 0);
    CHECK(vexo_set_bp_par3(1) == 0);
    int32_t handle = 0;
    CHECK(vexo_init(&handle, "gqnj_dc_gho_26", &raw[0][0], progress, 0) == 0);
    int32_t a = 0, b = 0, c = 0;
    CHECK(vexo_get_sizes(handle, &a, &b, &c) == 0);
    /* Starts at -1 so that an unwritten result fails the noise >= 0 check. */
    double noise = -1;
    CHECK(vexo_calc_noise(handle, &noise) == 0 && noise >= 0 && noise < 0.001);
    static int32_t flags[324];
    CHECK(vexo_get_flags(handle, flags, 324, 0) == 0);
    /* Cell 0 is a corner outside the electrode area; cell 6 is the first electrode of row 0. */
    CHECK(flags[0] == -1 && flags[6] >= 0);
    static float preview[1296], layers[9072], picture[288 * 288];
    CHECK(vexo_get_preview(handle, preview, 1296, 0) == 0);
    CHECK(vexo_get_sections(handle, layers, 9072, 0) == 0 && progressCalls > 0);
    for (int i = 0; i < 9072; ++i)
        CHECK(fabsf(layers[i] - 0.45f) < 0.1f);
    /* Reads the first 36 x 36 layer only and enlarges it eightfold. */
    CHECK(vexo_resample(picture, 288, 288, layers, 36, 36) == 0);
    /* One short of 324: must be refused with a text, yet leave the handle releasable. */
    CHECK(vexo_get_flags(handle, flags, 323, 0) != 0 && strlen(errmsg()) > 0);
    CHECK(vexo_done(handle) == 0);
    puts("vexo C program: all 13 calls answered");
    return 0;
}
