#include "Nubo/core/ext/ipp/secure_random.h"

#include "Nubo/core/os/objc_wrap.h"

#include <openssl/rand.h>

namespace ext::ipp
{
bool SecureRandomBytes(void* buffer, uint32_t len)
{
    if(_objc_randomize(buffer, len))
        return true;
    return len <= uint32_t(INT32_MAX) && RAND_bytes(static_cast<unsigned char*>(buffer), int(len)) == 1;
}
} // namespace ext::ipp
