#pragma once
// osn::g_LockCS: the one process-wide lock that serialises opening and closing the node-wide
// stores and the signed-in user's store; nothing else takes it. It is recursive, so Init may call
// Term while it holds it.
#include "Nubo/core/os/critical_section.h"

namespace osn
{
extern os::CriticalSection g_LockCS;
} // namespace osn
