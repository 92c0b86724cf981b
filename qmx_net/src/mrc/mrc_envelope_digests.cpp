/*
 * Hashes chosen parts of an envelope into the caller's 32-byte digest. Both functions use the
 * calling thread's one stream, walk the records in the envelope's iteration order and add the
 * header last, so the order of the Update calls is part of the result.
 */
#include "qmx_net/src/mrc/mrc_envelope_digests.h"

#include "Nubo/core/ext/ipp/sha256.h"

namespace jxq
{
namespace
{
constexpr uint32_t TIME_BYTES = 6;

ext::ipp::Sha256Stream& _Sha()
{
    thread_local ext::ipp::Sha256Stream sha;
    return sha;
}
} // namespace

bool MrcContentDigest(const MrcEnvelope& envelope, const MrcCipherPayload* const* plain, uint8_t digest[32])
{
    ext::ipp::Sha256Stream& sha = _Sha();
    sha.Update(envelope.GetNonce(), MrcEnvelope::NONCE_SIZE);
    uint32_t bitmap;
    for(const MrcCipherPayload* r = envelope.GetFirstPayload(bitmap); r;
        r = envelope.GetNextPayload(r, bitmap))
    {
        // Indexed by record type, so a given table needs an entry for each type the envelope
        // carries.
        const MrcCipherPayload* data = plain ? plain[r->GetType()] : r;
        sha.Update(data->GetData(), data->GetDataLength());
    }
    sha.Update(envelope.Bytes(), MrcEnvelope::HEADER_SIZE);
    return sha.Finalize(digest);
}

bool MrcPayloadHash(const MrcEnvelope& envelope, const PublicKey* community, uint8_t digest[32])
{
    ext::ipp::Sha256Stream& sha = _Sha();
    // The time enters the hash twice, here and again inside the header below.
    sha.Update(envelope.Bytes(), TIME_BYTES);
    if(community)
        sha.Update(community->Bytes, community->LEN);
    uint32_t bitmap;
    for(const MrcCipherPayload* r = envelope.GetFirstPayload(bitmap); r;
        r = envelope.GetNextPayload(r, bitmap))
        sha.Update(r->GetData(), r->GetStoredSize());
    sha.Update(envelope.Bytes(), MrcEnvelope::HEADER_SIZE);
    return sha.Finalize(digest);
}
} // namespace jxq
