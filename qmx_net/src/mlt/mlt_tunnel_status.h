#pragma once
// The first line of a tunnel's status, shared by the console's tunnel list and
// MLT_Tunnel::PrintStatus: handle " <---> " peer tunnel id ("?" when unknown) " (" state "): "
// the uid's fingerprint (mlt_status_text.h) ", dest device: " the device's 40 hex digits.
//
// Threads: takes the tunnel's lock.
// On failure: nothing here fails.
#include "Nubo/core/rt/string.h"

namespace jxq
{
class MLT_Tunnel;

rt::String TunnelStatusHeadline(const MLT_Tunnel& tunnel);
} // namespace jxq
