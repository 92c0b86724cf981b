/*
 * Sets the starting parameters and saves or restores them as a whole on one global stack.
 */
#include "Nubo/core/ext/ipp/ippi_env.h"

#include <cstring>

namespace ipp
{
IppiEnvParam::Param g_IppEnvParamStack[IppiEnvParam::STACK_DEPTH][IppiEnvParam::PARAM_COUNT];
IppiEnvParam IppiEnvParam::g_IppEnv;

IppiEnvParam::IppiEnvParam()
{
    static const int32_t initial[PARAM_COUNT] = {0, 1, 2, BORDER_REPLICATE, 2, 0, 0, 0, 1, 95, 95, 256};
    for(int i = 0; i < PARAM_COUNT; i++)
        params[i].i = initial[i];
    // This slot is a float, so it is set after the integer loop.
    params[6].f = 1.0f;
}

void IppiEnvParam::Push()
{
    if(depth < STACK_DEPTH)
        std::memcpy(g_IppEnvParamStack[depth++], params, sizeof(params));
}

void IppiEnvParam::Pop()
{
    // depth lies outside params, so restoring leaves it alone.
    if(depth > 0)
        std::memcpy(params, g_IppEnvParamStack[--depth], sizeof(params));
}
} // namespace ipp
