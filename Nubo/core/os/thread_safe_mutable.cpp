#include "Nubo/core/os/thread_safe_mutable.h"

namespace os
{
namespace _details
{
void** RRCD_Holder_GetLastEntry()
{
    static thread_local void* slot = nullptr;
    return &slot;
}
} // namespace _details
} // namespace os
