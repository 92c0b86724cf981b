/*
 * Passes the wipe to OpenSSL, with the length as size_t.
 */
#include "Nubo/core/ext/ipp/secure_wipe.h"

#include <openssl/crypto.h>

namespace ext::ipp
{
void SecureWipe(void* bytes, uint64_t len) { OPENSSL_cleanse(bytes, size_t(len)); }
} // namespace ext::ipp
