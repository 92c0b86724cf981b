#pragma once
// osn::DkvsWorkHash: the work values (dkvs_work.h) of one task's fields for nonce after nonce, as
// the proof-of-work loop asks for them. Only the nonce changes between hashes, so the 60 bytes
// are laid out once; on processors with the SHA extensions the two compressions run on them
// directly, the second block (padding and length only) with its message schedule computed once.
// Elsewhere each value is SHA-256 through OpenSSL. Both give DkvsWork::GetWorkValue's values.
//
// Threads: one thread at a time per object; any number of objects at once.
// On failure: as DkvsWork::GetWorkValue (2^64 - 1 when OpenSSL fails).
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"

#include <cstdint>

namespace osn
{
class DkvsWorkHash
{
public:
    // use_extensions false takes the OpenSSL path on any processor.
    DkvsWorkHash(int64_t timestamp, uint32_t blob_size, const HashValue& blob_id, int64_t work_time,
                 bool use_extensions = HasShaExtensions());
    uint64_t ValueOf(uint64_t nonce) const;
    // Whether this processor runs the SHA extensions' path.
    static bool HasShaExtensions();

private:
    // The first block as SHA-256 reads it: 16 big-endian words, bytes 0 to 7 (the nonce) left 0.
    uint32_t _block[16];
    // The second block's message words with the round constants added, for the SHA path.
    uint32_t _second_block_wk[64];
    uint8_t _message[60]; // for the OpenSSL path
    bool _sha_extensions;
};
} // namespace osn
