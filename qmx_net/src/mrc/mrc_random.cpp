/*
 * Fills a buffer with random bytes, trying the system source before a Botan generator made for
 * that one call, whose standard exceptions become false.
 */
#include "qmx_net/src/mrc/mrc_random.h"

#include "Nubo/core/ext/ipp/secure_random.h"

#include <botan/auto_rng.h>

#include <exception>

namespace jxq
{
bool MrcRandomBytes(void* out, uint32_t len)
{
    if(ext::ipp::SecureRandomBytes(out, len))
        return true;
    try
    {
        Botan::AutoSeeded_RNG rng;
        rng.randomize(static_cast<uint8_t*>(out), len);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}
} // namespace jxq
