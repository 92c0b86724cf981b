/*
 * Checks the starting values of an IppiEnvParam and that Push and Pop nest: the innermost 2 gives
 * way to 16, then to 256, with depth back at 0.
 */
#include "Nubo/core/ext/ipp/ippi_env.h"

#include <gtest/gtest.h>

TEST(IppiEnvParam, StartsWithTheModuleDefaultsAndRestoresPushedSets)
{
    ipp::IppiEnvParam env;
    EXPECT_EQ(env.BorderMode(), ipp::IppiEnvParam::BORDER_REPLICATE);
    EXPECT_EQ(env.GifPaletteSize(), 256);
    EXPECT_EQ(env.params[6].f, 1.0f);
    EXPECT_EQ(env.depth, 0);
    EXPECT_EQ(ipp::IppiEnvParam::g_IppEnv.GifPaletteSize(), 256);

    env.Push();
    env.params[11].i = 16;
    env.Push();
    env.params[11].i = 2;
    env.Pop();
    EXPECT_EQ(env.GifPaletteSize(), 16);
    env.Pop();
    EXPECT_EQ(env.GifPaletteSize(), 256);
    EXPECT_EQ(env.depth, 0);
}
