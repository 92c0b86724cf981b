#pragma once
// osn::DkvsAsyncLoadRecord: a load that waits for its value to arrive: the key, the caller's
// callback and cookie (called once, with the value or with no data), how long it may wait, the
// public value secret, whether it may update the deciphered cache, and when it was made (wall
// clock).
//
// Threads: values; the store that holds them guards them.
// On failure: nothing fails.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <cstdint>

namespace osn
{
using DkvsLoadCallback = void (*)(void* cookie, osn_cdata* value);

struct DkvsAsyncLoadRecord
{
    DkvsKey key;
    DkvsLoadCallback callback = nullptr; // none: the load only waits
    void* cookie = nullptr;
    uint32_t wait_ms = 0;
    jxq::SecretBlock<32> secret;
    bool no_cache_update = false;
    int64_t created_ms = 0;
};
} // namespace osn
