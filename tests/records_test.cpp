/*
 * Allocates one small image of each of three pixel types and expects zeros throughout.
 */
#include <gtest/gtest.h>

#include "tools/definitions.h"

TEST(Records, CallocZeroFillsEveryType) {
    Image a = callocImage(5, 3);
    Image32 b = callocImage32(5, 3);
    ImageDouble c = callocImageDouble(5, 3);
    // 5 x 3 gives 15 elements, indexed flat.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(a.data[i], 0);
        EXPECT_EQ(b.data[i], 0);
        EXPECT_EQ(c.data[i], 0.0);
    }
    freeImage(&a);
    freeImage32(&b);
    freeImageDouble(&c);
}
