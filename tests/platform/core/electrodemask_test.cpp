/*
 * Checks that the 18 by 18 electrode mask and the row and column tables of its 256 electrodes
 * agree.
 */
#include <gtest/gtest.h>
#include "platform/electrodemask.h"

TEST(ElectrodeMask, RowCountsAndElectrodeCells)
{
    // The rows mirror top to bottom: each half has 6+10+12+14+16+16+18+18+18 = 128 cells.
    const int expected[18] = {6, 10, 12, 14, 16, 16, 18, 18, 18, 18, 18, 18, 16, 16, 14, 12, 10, 6};
    int total = 0;
    for (int r = 0; r < 18; ++r) {
        int n = 0;
        for (int c = 0; c < 18; ++c)
            n += IsElectrodeCell(r, c) ? 1 : 0;
        EXPECT_EQ(n, expected[r]) << "row " << r;
        total += n;
    }
    EXPECT_EQ(total, 256);
    // The tables must count rows and columns from 0, as the mask does.
    for (int k = 0; k < 256; ++k)
        EXPECT_TRUE(IsElectrodeCell(ElectrodeRows[k], ElectrodeColumns[k]));
}
