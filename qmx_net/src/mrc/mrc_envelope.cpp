/*
 * Finds the parts of a sealed envelope in place, sizes it and walks its payload records. The type
 * fixes the credential's size, and with it where the first record starts; from there each record's
 * own header leads to the next, while a working bitmap held by the caller loses one bit per
 * record. VerifySize runs the bounded walk over received bytes, and GetSize and GetPayload use the
 * trusting walk, which checks no bounds and so needs an envelope that passed it or was built here.
 */
#include "qmx_net/src/mrc/mrc_envelope.h"

namespace jxq
{
namespace
{
constexpr uint32_t CREDENTIAL_LIST_BASE = 25, RECIPIENT_SIZE = sizeof(MrcRecipient);
// First contact: 24 + 62 + 8 + 3 + 80 + 64 = 241. Broadcast: 8 + 3 + 64 = 75.
constexpr uint32_t CREDENTIAL_FIRST_CONTACT = 241, CREDENTIAL_BROADCAST = 75, CREDENTIAL_COMMUNITY = 64;

// Takes the record's bit from the working bitmap; null when it is not there.
const MrcCipherPayload* _Take(const MrcCipherPayload* record, uint32_t& bitmap)
{
    uint32_t bit = 1u << record->GetType();
    if(!(bitmap & bit))
        return nullptr;
    // With the bit cleared, a second record of the same type finds none and ends the walk.
    bitmap &= ~bit;
    return record;
}

// The bounded reader's test of a record in `remaining` bytes.
bool _Fits(const MrcCipherPayload* record, uint32_t remaining)
{
    // The size test stands first because the type and the record's size are read from those two
    // header bytes.
    return remaining >= MrcCipherPayload::HEADER_SIZE &&
           record->GetType() <= MrcCipherPayload::TYPE_MAX_BOUNDED && record->GetSize() <= remaining;
}
} // namespace

uint32_t MrcEnvelope::CredentialSizeOf(uint32_t type, uint32_t recipients)
{
    switch(type)
    {
    case MRC_ENVELOPE_RECIPIENT_LIST: return CREDENTIAL_LIST_BASE + RECIPIENT_SIZE * recipients;
    case MRC_ENVELOPE_FIRST_CONTACT: return CREDENTIAL_FIRST_CONTACT;
    case MRC_ENVELOPE_BROADCAST: return CREDENTIAL_BROADCAST;
    case MRC_ENVELOPE_COMMUNITY: return CREDENTIAL_COMMUNITY;
    default: return NO_SIZE;
    }
}

uint32_t MrcEnvelope::GetCredentialSize() const
{
    uint32_t type = GetType();
    // Only a list has its count at this offset; in other types the byte belongs to something else.
    return CredentialSizeOf(type, type == MRC_ENVELOPE_RECIPIENT_LIST ? Bytes()[RECIPIENT_COUNT_OFFSET] : 0);
}

uint32_t MrcEnvelope::GetRecipientCount() const
{
    switch(GetType())
    {
    case MRC_ENVELOPE_RECIPIENT_LIST: return Bytes()[RECIPIENT_COUNT_OFFSET];
    case MRC_ENVELOPE_FIRST_CONTACT: return 1;
    default: return 0;
    }
}

const MrcRecipient* MrcEnvelope::GetRecipients() const
{
    uint32_t offset =
        GetType() == MRC_ENVELOPE_RECIPIENT_LIST ? RECIPIENTS_OFFSET : FIRST_CONTACT_RECIPIENT_OFFSET;
    return reinterpret_cast<const MrcRecipient*>(Bytes() + offset);
}

uint32_t MrcEnvelope::GetSize() const
{
    // A list with one recipient starts its records at 14 + 25 + 62 = 101; a plain record of one
    // block and tail 4 adds 2 + 16 + 4 = 22, giving 123.
    uint32_t size = HEADER_SIZE + GetCredentialSize(), bitmap;
    for(const MrcCipherPayload* r = GetFirstPayload(bitmap); r; r = GetNextPayload(r, bitmap))
        size += r->GetSize();
    return size;
}

bool MrcEnvelope::VerifySize(uint32_t size) const
{
    if(size < HEADER_SIZE + 1 || GetType() > MRC_ENVELOPE_COMMUNITY)
        return false;
    // A list's count lies inside the credential: bytes too few to hold it hold no envelope.
    if(GetType() == MRC_ENVELOPE_RECIPIENT_LIST && size <= RECIPIENTS_OFFSET)
        return false;
    uint32_t start = HEADER_SIZE + GetCredentialSize();
    // Keeps the subtraction below from wrapping, and covers unknown types, whose start lies beyond
    // 2147483647.
    if(start >= size)
        return false;
    // end follows the last record accepted. With no record it stays at start, which is below size,
    // so an envelope without payload is refused, as is one with bytes left over.
    uint32_t bitmap, remaining = size - start, end = start;
    for(const MrcCipherPayload* r = GetFirstPayloadSafe(bitmap, remaining); r;
        r = GetNextPayloadSafe(r, bitmap, remaining))
        end = uint32_t(r->GetData() - Bytes()) + r->GetStoredSize();
    // Every record the bitmap announces must be there: the trusting walk reads on while bits
    // remain, and past the last record that would be past the envelope.
    return end == size && bitmap == 0;
}

const MrcCipherPayload* MrcEnvelope::GetFirstPayload(uint32_t& bitmap) const
{
    bitmap = GetBitmap();
    return _Take(_RecordAt(HEADER_SIZE + GetCredentialSize()), bitmap);
}

const MrcCipherPayload* MrcEnvelope::GetNextPayload(const MrcCipherPayload* record, uint32_t& bitmap) const
{
    // After the last announced record this returns before the bytes behind the envelope are
    // touched.
    if(!bitmap)
        return nullptr;
    return _Take(reinterpret_cast<const MrcCipherPayload*>(reinterpret_cast<const uint8_t*>(record) +
                                                           record->GetSize()),
                 bitmap);
}

const MrcCipherPayload* MrcEnvelope::GetFirstPayloadSafe(uint32_t& bitmap, uint32_t& remaining) const
{
    bitmap = GetBitmap();
    const MrcCipherPayload* first = _RecordAt(HEADER_SIZE + GetCredentialSize());
    return _Fits(first, remaining) ? _Take(first, bitmap) : nullptr;
}

const MrcCipherPayload* MrcEnvelope::GetNextPayloadSafe(const MrcCipherPayload* record, uint32_t& bitmap,
                                                        uint32_t& remaining) const
{
    // A record that fills the remaining bytes has no successor, and the subtraction below cannot
    // wrap.
    if(!bitmap || record->GetSize() >= remaining)
        return nullptr;
    uint32_t left = remaining - record->GetSize();
    auto* next = reinterpret_cast<const MrcCipherPayload*>(reinterpret_cast<const uint8_t*>(record) +
                                                           record->GetSize());
    // On null, bitmap and remaining stay as they were, so VerifySize still sees the bit of an
    // announced record that is absent.
    if(!_Fits(next, left) || !_Take(next, bitmap))
        return nullptr;
    remaining = left;
    return next;
}

const MrcCipherPayload* MrcEnvelope::GetPayload(uint32_t type) const
{
    uint32_t bitmap;
    for(const MrcCipherPayload* r = GetFirstPayload(bitmap); r; r = GetNextPayload(r, bitmap))
        if(r->GetType() == type)
            return r;
    return nullptr;
}

bool MrcEnvelope::MatchContactPoint(const ext::fast_set<uint64_t>& points) const
{
    switch(GetType())
    {
    case MRC_ENVELOPE_RECIPIENT_LIST:
    {
        // The contact point leads each 62-byte record, so the second is read at 39 + 62 = 101.
        for(uint32_t i = 0, n = GetRecipientCount(); i < n; i++)
            if(points.has(ReadU64(RECIPIENTS_OFFSET + i * RECIPIENT_SIZE)))
                return true;
        return false;
    }
    // Only the greeting point counts here; the point inside the recipient record is not looked up.
    case MRC_ENVELOPE_FIRST_CONTACT: return points.has(ReadU64(GREETING_POINT_OFFSET));
    case MRC_ENVELOPE_BROADCAST: return points.has(ReadU64(BROADCAST_POINT_OFFSET));
    default: return false;
    }
}
} // namespace jxq
