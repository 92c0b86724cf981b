#pragma once
// osn::DkvsValueUpdateCallback: what a tracker of a key is called with when the key's current
// value has arrived: the slot, the owner key (byte 31 zero) and the tracker's own cookie.
//
// Threads: values; the function runs on the thread that stored the value.
// On failure: nothing fails.
#include "qmx_net/src/mrc/mrc_keys.h"

namespace osn
{
struct DkvsValueUpdateCallback
{
    void (*function)(int slot, const jxq::MrcDataKey& owner, void* cookie) = nullptr;
    void* cookie = nullptr;
};
} // namespace osn
