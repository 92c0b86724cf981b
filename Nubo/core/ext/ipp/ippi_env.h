#pragma once
// The image module's global parameters and the stack on which a caller saves and restores them.
// Two are read: the border mode of the bilinear resize and the GIF encoder's palette size.
#include <cstdint>

namespace ipp
{
struct IppiEnvParam
{
    static constexpr int PARAM_COUNT = 12;
    static constexpr int STACK_DEPTH = 32;
    static constexpr int BORDER_REPLICATE = 1;

    union Param
    {
        int32_t i;
        float f;
    };
    Param params[PARAM_COUNT];
    int32_t depth = 0;

    IppiEnvParam();
    int BorderMode() const { return params[3].i; }
    int GifPaletteSize() const { return params[11].i; }

    // Callers keep pushes and pops balanced and within the stack's depth.
    void Push();
    void Pop();

    static IppiEnvParam g_IppEnv;
};

extern IppiEnvParam::Param g_IppEnvParamStack[IppiEnvParam::STACK_DEPTH][IppiEnvParam::PARAM_COUNT];
} // namespace ipp
