#pragma once
// The two digests that bind an envelope, computed alike by sealing and unsealing:
//   the content key of a recipient-list or first-contact envelope: SHA-256 of the nonce, the
//   plain data of every record in record order (pad bytes left out), and the 14-byte header;
//   the payload hash that casts and community envelopes sign: SHA-256 of the time (the header's
//   first 6 bytes), a community envelope's community key, every record's stored bytes as they
//   travel, and the header.
//
// Threads: any number at once; the hashing state is per thread.
// On failure (OpenSSL cannot hash): false, and the digest is all zero.
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_keys.h"

#include <cstdint>

namespace jxq
{
// plain: each type's record in plain form (unsealing's decrypted copies), or null while the
// envelope's own records are plain (sealing, before encryption).
bool MrcContentDigest(const MrcEnvelope& envelope, const MrcCipherPayload* const* plain, uint8_t digest[32]);
// community: the community's key for a community envelope, else null.
bool MrcPayloadHash(const MrcEnvelope& envelope, const PublicKey* community, uint8_t digest[32]);
} // namespace jxq
