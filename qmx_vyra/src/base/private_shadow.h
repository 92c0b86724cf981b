#pragma once
// osn::PrivateShadow: the 32-byte secret the replicated store derives from a private key to read
// private records; wiped when it goes.
//
// Threads: one owner.
#include "Nubo/core/ext/ipp/secure_wipe.h"

#include <cstdint>

namespace osn
{
struct PrivateShadow
{
    uint8_t bytes[32] = {};
    ~PrivateShadow() { ext::ipp::SecureWipe(bytes, sizeof(bytes)); }
};
} // namespace osn
