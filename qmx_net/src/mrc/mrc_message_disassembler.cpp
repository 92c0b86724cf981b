/*
 * Opens a received envelope and exposes its plain records, content text, media offloads and
 * attachments through pointers. Unseal clears the old state and picks a path by envelope type;
 * that path finds the peer and the key, then _DecryptAll loads the records, checks them and parses
 * them in a fixed order. Signature checks follow it, because they need the payload hash or the
 * greeting it leaves behind. The results point into the envelope or into this object's buffers, so
 * they last only while the envelope lives and until the next Clear or Unseal. HandleControlMessage
 * then passes the unsealed message to the contacts side and the local API.
 */
#include "qmx_net/src/mrc/mrc_message_disassembler.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/codec/utf8.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_envelope_digests.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/node_access_points.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace jxq
{
namespace
{
using Greeting = MrcAttachmentGreeting;

// Dividing a timestamp by this gives whole minutes: 3750 units are 120000 ms, so minute 2.
constexpr uint32_t UNITS_PER_MINUTE = 1875;   // of a jxq::NetTimestamp: 60000 / 32
constexpr uint32_t CREDENTIAL_ZERO_BYTES = 3; // after the contact point of a first contact or a cast
constexpr uint32_t ACCESS_POINTS_COUNTS = 3;  // before which an access-point record has no size
constexpr uint32_t PLAIN_LENGTH_MAX = 2047;   // what a plain record's header can hold
constexpr uint8_t CONTENT_UTF8 = 13, CONTENT_UTF16 = 14;

// An empty range, n of 0, counts as all zero, so a record without padding passes.
bool _AllZero(const uint8_t* p, uint32_t n)
{
    for(uint32_t i = 0; i < n; i++)
        if(p[i])
            return false;
    return true;
}

// A plain record's header for d data bytes, as far as it can say.
void _PlainHeader(uint8_t* header, uint32_t d)
{
    // The length is split into a low nibble and a high byte: 100 gives 0x40 and 0x06. Anything
    // above 2047 is written as 2047 (0xF0, 0x7F), so for long text _content_length holds the true
    // size and the header does not.
    d = std::min(d, PLAIN_LENGTH_MAX);
    header[0] = uint8_t((d & 15) << 4);
    header[1] = uint8_t(d >> 4);
}
} // namespace

// May answer null. Unseal checks that once, along with the own contact, and the private unsealing
// steps then dereference it without asking again.
MrcContactsRepository* MrcMessageDisassembler::_Contacts() const { return _core.GetContactsRepository(); }

// Drops everything an unsealing produced but leaves _envelope and _type, so after a failed attempt
// they still describe the envelope that was refused. The record and attachment pointers are nulled
// together with the buffers they may point into.
void MrcMessageDisassembler::_ClearResults(bool keep_resolved)
{
    _unsealed = false;
    _peer = 0, _index = 0, _sent_by_myself = false;
    _records = nullptr, _record_count = 0;
    if(!keep_resolved)
        std::fill(_resolved, _resolved + RESOLVED_MAX, 0);
    _content_key = {};
    std::memset(_payload_hash, 0, sizeof(_payload_hash));
    for(Bytes& b : _buffers)
        b.ShrinkSize(0);
    _text.ShrinkSize(0);
    std::fill(_payloads, _payloads + PAYLOAD_TYPES, nullptr);
    _content_length = 0;
    _group_info = nullptr, _greeting = nullptr, _media_hashes = nullptr, _access_points = nullptr;
}

void MrcMessageDisassembler::Clear()
{
    _ClearResults(false);
    _envelope = nullptr;
    _type = 0;
}

bool MrcMessageDisassembler::Unseal(const MrcEnvelope* envelope, MrcRecvContext& context)
{
    // Clearing comes first so that any early return leaves the object not unsealed, with nothing
    // of the previous message readable.
    Clear();
    MrcContactsRepository* repository = _Contacts();
    if(!envelope || !repository || !repository->GetMyself())
        return false;
    _envelope = envelope;
    _type = envelope->GetType();
    bool ok = false;
    switch(_type)
    {
    case MRC_ENVELOPE_RECIPIENT_LIST: ok = _UnsealList(context); break;
    case MRC_ENVELOPE_FIRST_CONTACT: ok = _UnsealFirstContact(context); break;
    case MRC_ENVELOPE_BROADCAST: ok = _UnsealBroadcast(context); break;
    case MRC_ENVELOPE_COMMUNITY: ok = _UnsealCommunity(context); break;
    default: break;
    }
    _unsealed = ok;
    return ok;
}

// Tries to open one recipient record and answers the contact behind it, or 0 if the record is not
// for this user. On success it also sets _content_key and _sent_by_myself, which the callers rely
// on.
uint64_t MrcMessageDisassembler::_UnsealRecipient(const MrcRecipient& record, bool relationship_required)
{
    MrcContactsRepository& repository = *_Contacts();
    // Bytes 8 to 13 are zero but for the direction bit.
    if(!_AllZero(record.Zero, 5) || (record.Zero[5] & ~MrcRecipient::SENDER_KEY_IS_LESS))
        return 0;
    uint64_t point;
    // The first eight bytes of the record are the contact point. It is resolved together with the
    // envelope's time, not the current time.
    std::memcpy(&point, &record, sizeof(point));
    const uint64_t contact = _core.GetContactsControl().ResolveRecipient(point, _envelope->Time);
    if(repository.GetType(contact) != MRC_CONTACT_USER)
        return 0;
    // A recipient list must come from a contact with a user relationship; a first contact passes
    // false here, since its sender may have none yet.
    if(relationship_required && !(repository.GetRelationship(contact) & MRC_RELATION_USER_BITS))
        return 0;
    if(!repository.DecryptKeyFromUser(contact, _envelope->GetNonce(), record.BoxedKey, _content_key.Bytes))
        return 0;
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    const PublicKey* theirs = repository.GetPublicKey(contact);
    if(!mine || !theirs)
        return 0;
    _sent_by_myself = (*mine < *theirs) == record.IsSenderKeyLess() || repository.IsMyself(contact);
    return contact;
}

bool MrcMessageDisassembler::_UnsealList(MrcRecvContext& context)
{
    const MrcRecipient* records = _envelope->GetRecipients();
    const uint32_t count = _envelope->GetRecipientCount();
    uint64_t peer = 0;
    uint32_t i = 0;
    // Stops at the first record that opens. Records beyond RESOLVED_MAX are still tried, but their
    // contacts are not noted.
    for(; i < count && !peer; i++)
    {
        peer = _UnsealRecipient(records[i], true);
        if(i < RESOLVED_MAX)
            _resolved[i] = peer;
    }
    if(!peer)
        return false;
    // The loop steps i once more after the match, so the matching record is i - 1: a match on the
    // third record leaves i at 3 and _index at 2.
    _peer = peer, _index = i - 1, _records = records, _record_count = count;
    if(!_DecryptAll(_content_key.Bytes))
    {
        _ClearResults(false);
        return false;
    }
    // With a single recipient the conversation is plainly the peer's. With several, the context is
    // left as the caller set it.
    if(count == 1 && context.Contact == 0)
        context.Contact = _peer;
    return true;
}

// Two ways to the content key: the boxed record, when its point resolves to a known user, or else
// the key sealed to the receiver. Both must then decrypt to matching content and carry a greeting
// whose key signed the content key.
bool MrcMessageDisassembler::_UnsealFirstContact(MrcRecvContext& context)
{
    MrcContactsRepository& repository = *_Contacts();
    const uint8_t* b = _envelope->Bytes();
    if(!_AllZero(b + MrcEnvelope::GREETING_POINT_OFFSET + sizeof(uint64_t), CREDENTIAL_ZERO_BYTES))
        return false;
    const MrcRecipient& record = *_envelope->GetRecipients();
    if(uint64_t contact = _UnsealRecipient(record, false))
    {
        _peer = _resolved[0] = contact;
        if(context.Contact == 0)
            context.Contact = contact;
    }
    else
    {
        // The record did not open, so the greeting's contact point is resolved instead, to the
        // receiver rather than the sender. Only a special or community contact is accepted here.
        const uint64_t receiver = _core.GetContactsControl().ResolveRecipient(
            _envelope->ReadU64(MrcEnvelope::GREETING_POINT_OFFSET), _envelope->Time);
        const int32_t type = repository.GetType(receiver);
        if(!receiver || (type != MRC_CONTACT_SPECIAL && type != MRC_CONTACT_COMMUNITY) ||
           !repository.DecryptAnonymousDataToMe(b + MrcEnvelope::SEALED_KEY_OFFSET,
                                                MrcEnvelope::SEALED_KEY_SIZE, _content_key.Bytes))
        {
            _ClearResults(false);
            return false;
        }
        _sent_by_myself = false;
        // The sender is unknown on this path: _peer stays 0, and a contact the caller had supplied
        // is dropped so the message is not filed under it.
        context.Contact = 0;
    }
    _records = &record, _record_count = 1;
    if(!_DecryptAll(_content_key.Bytes) ||
       !_GreetingSigned(MrcEnvelope::FIRST_CONTACT_SIGNATURE_OFFSET, _content_key.Bytes))
    {
        _ClearResults(false);
        return false;
    }
    return true;
}

bool MrcMessageDisassembler::_UnsealBroadcast(MrcRecvContext& context)
{
    MrcContactsRepository& repository = *_Contacts();
    if(!_AllZero(_envelope->Bytes() + MrcEnvelope::BROADCAST_POINT_OFFSET + sizeof(uint64_t),
                 CREDENTIAL_ZERO_BYTES))
        return false;
    const uint64_t peer = _core.GetContactsControl().ResolveRecipient(
        _envelope->ReadU64(MrcEnvelope::BROADCAST_POINT_OFFSET), _envelope->Time);
    if(!peer)
        return false;
    // Unlike a recipient list, the peer comes from a point in the credential and is the cast's own
    // identity: a community, or the user casting to followers. Its type chooses the key and the
    // signer below.
    _peer = peer;
    if(context.Contact == 0)
        context.Contact = peer;
    bool ok;
    if(repository.GetType(peer) == MRC_CONTACT_COMMUNITY)
    {
        const uint8_t* secret = repository.GetSecret(peer);
        // _DecryptAll must run before the signature check, as it fills _payload_hash and finds the
        // greeting that holds the signer's key.
        ok = secret && _DecryptAll(secret) &&
             _GreetingSigned(MrcEnvelope::BROADCAST_SIGNATURE_OFFSET, _payload_hash);
        _sent_by_myself = ok && _GreetingIsMine();
    }
    else
    {
        // A follower cast, encrypted under its sender's public key.
        const PublicKey* key = repository.GetPublicKey(peer);
        ok = key && _DecryptAll(key->Bytes) &&
             repository.VerifySignature(peer, _payload_hash, sizeof(_payload_hash),
                                        _envelope->Bytes() + MrcEnvelope::BROADCAST_SIGNATURE_OFFSET);
        _sent_by_myself = ok && repository.IsMyself(peer);
    }
    if(!ok)
        _ClearResults(false);
    return ok;
}

bool MrcMessageDisassembler::_UnsealCommunity(MrcRecvContext& context)
{
    // Nothing in the envelope is read to find the community, so the caller has to name it in the
    // context beforehand.
    if(!context.Contact)
        return false;
    // Set before decrypting, because _DecryptAll looks up the community's public key through _peer
    // for the payload hash.
    _peer = context.Contact;
    const uint8_t* secret = _Contacts()->GetSecret(_peer);
    const bool ok = secret && _DecryptAll(secret) &&
                    _GreetingSigned(MrcEnvelope::COMMUNITY_SIGNATURE_OFFSET, _payload_hash);
    _sent_by_myself = ok && _GreetingIsMine();
    if(!ok)
        _ClearResults(false);
    return ok;
}

// Checks a signature over 32 bytes, either the content key or the payload hash, with the public
// key carried in the message's greeting. Without a greeting it fails, so envelopes checked this
// way must have one.
bool MrcMessageDisassembler::_GreetingSigned(uint32_t signature_offset, const uint8_t* data) const
{
    if(!_greeting)
        return false;
    PublicKey key;
    std::memcpy(key.Bytes, _greeting->PublicKey, key.LEN);
    return VerifySignature(key, data, 32, _envelope->Bytes() + signature_offset);
}

bool MrcMessageDisassembler::_GreetingIsMine() const
{
    MrcContactsRepository& repository = *_Contacts();
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    return _greeting && mine && std::memcmp(_greeting->PublicKey, mine->Bytes, mine->LEN) == 0;
}

// Fills _payloads with one readable record per type. A plain record is used in place inside the
// envelope; an encrypted one is decrypted into the buffer of its type, behind a copy of its
// header.
bool MrcMessageDisassembler::_Load(const uint8_t key[32])
{
    uint32_t bitmap;
    for(const MrcCipherPayload* r = _envelope->GetFirstPayload(bitmap); r;
        r = _envelope->GetNextPayload(r, bitmap))
    {
        const uint32_t type = r->GetType();
        // A type may occur once. A second record would reuse the same buffer and slot, so the
        // whole envelope is refused.
        if(type >= PAYLOAD_TYPES || _payloads[type])
            return false;
        if(!r->IsEncrypted())
        {
            _payloads[type] = r;
            continue;
        }
        const uint32_t stored = r->GetStoredSize();
        Bytes& out = _buffers[type];
        if(r->GetNibble() > stored || !out.ChangeSize(MrcCipherPayload::HEADER_SIZE + stored))
            return false;
        std::memcpy(out.Begin(), r, MrcCipherPayload::HEADER_SIZE);
        sec::_details::CipherInitVec<16> iv;
        // The vector is derived from the record's own header word, so the header has to be read as
        // it was sent.
        iv.Init(r->GetHeaderWord());
        uint8_t* plain = out.Begin() + MrcCipherPayload::HEADER_SIZE;
        if(stored && !ext::ipp::Aes256CbcDecrypt(key, reinterpret_cast<const uint8_t*>(iv.DWords),
                                                 r->GetData(), plain, stored))
            return false;
        // The copied header still gives the data length, so the decrypted tail after it can be
        // tested for zeros. A wrong key will usually show up here.
        const auto* loaded = reinterpret_cast<const MrcCipherPayload*>(out.Begin());
        // The sender pads with zero bytes.
        if(!_AllZero(plain + loaded->GetDataLength(), stored - loaded->GetDataLength()))
            return false;
        _payloads[type] = loaded;
    }
    return true;
}

// Recomputes the digest from the loaded records and compares it with the key that decrypted them,
// which ties the key to the content. It needs _payloads as sent, before any text conversion.
bool MrcMessageDisassembler::_ContentKeyMatches()
{
    SecretBlock<32> digest;
    return MrcContentDigest(*_envelope, _payloads, digest.Bytes) && digest == _content_key;
}

bool MrcMessageDisassembler::_CheckMediaOffloads() const
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::MEDIA_OFFLOADS];
    if(!r)
        return true;
    const uint32_t length = r->GetDataLength();
    // The first byte is the count, so an empty record is refused before that byte is read, and the
    // length must then fit exactly: a count of 2 needs 1 + 2 * sizeof(MrcMediaOffload).
    if(length == 0 || length != 1 + sizeof(MrcMediaOffload) * r->GetData()[0])
        return false;
    const uint64_t minutes = _envelope->Time.Get() / UNITS_PER_MINUTE;
    for(uint32_t i = 0, n = r->GetData()[0]; i < n; i++)
    {
        MrcMediaOffload offload;
        // Copied out because the entries start one byte into the data and may be unaligned.
        std::memcpy(&offload, r->GetData() + 1 + sizeof(MrcMediaOffload) * i, sizeof(offload));
        // Each blob must be larger than its padding, which also refuses a size of 0, and may not
        // be stamped later than the minute of the envelope itself.
        if(offload.size <= offload.padding || offload.minute_stamp > minutes)
            return false;
    }
    return true;
}

// Rewrites UTF-16 content as a UTF-8 record in _text and points the content slot at it, so later
// readers see type 13. Other content types stay as they are, and a message without content passes.
bool MrcMessageDisassembler::_ConvertText()
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::CONTENT];
    if(!r)
        return true;
    if(r->GetDataLength() == 0)
        return false; // no content-type byte
    _content_length = r->GetDataLength() - 1;
    if(r->GetData()[0] != CONTENT_UTF16)
        return true;
    // An odd last byte is dropped: 7 bytes give 3 units. Empty text gives 0 units and becomes an
    // empty UTF-8 record.
    const uint32_t count = _content_length / 2;
    if(!_units.ChangeSize(count))
        return false;
    if(count)
        std::memcpy(_units.Begin(), r->GetData() + 1, 2 * count);
    const uint64_t utf8 = os::UTF8EncodeLength(_units.Begin(), count);
    if(!_text.ChangeSize(uint32_t(MrcCipherPayload::HEADER_SIZE + 1 + utf8)))
        return false;
    const uint32_t written =
        count ? os::UTF8Encode(_units.Begin(), count, reinterpret_cast<char*>(_text.Begin() + 3)) : 0;
    _PlainHeader(_text.Begin(), 1 + written);
    _text.Begin()[2] = CONTENT_UTF8;
    _payloads[MrcCipherPayload::CONTENT] = reinterpret_cast<const MrcCipherPayload*>(_text.Begin());
    _content_length = written;
    return true;
}

// Walks the attachments in a fixed order, each present only if its flag is set, with p moving past
// each part. Every part's size is checked against the end before it is accepted, and the stored
// pointers refer into the record without copying.
bool MrcMessageDisassembler::_ReadAttachments()
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::ATTACHMENTS];
    if(!r)
        return true;
    const uint8_t *p = r->GetData(), *end = p + r->GetDataLength();
    if(end - p < int64_t(MRC_ATTACHMENT_FLAGS_SIZE))
        return false;
    uint16_t flags;
    std::memcpy(&flags, p, sizeof(flags));
    p += MRC_ATTACHMENT_FLAGS_SIZE;
    if(flags & MRC_ATTACHMENT_TINY_GROUP_INFO)
    {
        const auto* info = reinterpret_cast<const MrcAttachmentTinyGroupInfo*>(p);
        const uint32_t size = info->GetSize(end);
        if(!size)
            return false;
        _group_info = info, p += size;
    }
    if(flags & MRC_ATTACHMENT_GREETING)
    {
        // The record must reach its Size byte before that byte can be read; the size then has to
        // be the short form or lie within the named range, and fit in what remains.
        if(end - p < int64_t(offsetof(Greeting, Size) + 1))
            return false;
        const uint32_t g = reinterpret_cast<const Greeting*>(p)->Size;
        if((g != Greeting::SHORT_SIZE && (g < Greeting::NAMED_SIZE || g > Greeting::SIZE_MAX_WRITTEN)) ||
           end - p < g)
            return false;
        _greeting = reinterpret_cast<const Greeting*>(p), p += g;
    }
    if(flags & MRC_ATTACHMENT_MEDIA_HASHES)
    {
        // The count byte is checked before use. Three hashes take 1 + 3 * MRC_MEDIA_HASH_SIZE
        // bytes.
        if(end - p < 1 || end - p < int64_t(1 + MRC_MEDIA_HASH_SIZE * p[0]))
            return false;
        _media_hashes = p, p += 1 + MRC_MEDIA_HASH_SIZE * p[0];
    }
    if(flags & MRC_ATTACHMENT_ACCESS_POINTS)
    {
        // GetSize depends on the counts at the front of the access points, so these must be
        // present before it is called.
        if(end - p < int64_t(MRC_DEVICE_ID_SIZE + ACCESS_POINTS_COUNTS))
            return false;
        const auto* points = reinterpret_cast<const NodeAccessPoints*>(p + MRC_DEVICE_ID_SIZE);
        if(end - p < int64_t(MRC_DEVICE_ID_SIZE + points->GetSize()))
            return false;
        _access_points = p;
    }
    return true;
}

bool MrcMessageDisassembler::_DecryptAll(const uint8_t key[32])
{
    // List and first-contact envelopes are checked by their content key; the others need the hash
    // of the stored bytes, which their signature covers.
    const bool keyed = _type == MRC_ENVELOPE_RECIPIENT_LIST || _type == MRC_ENVELOPE_FIRST_CONTACT;
    const PublicKey* community = _type == MRC_ENVELOPE_COMMUNITY ? _Contacts()->GetPublicKey(_peer) : nullptr;
    if(!keyed && !MrcPayloadHash(*_envelope, community, _payload_hash))
        return false;
    // The digest is compared before _ConvertText replaces the content record; the other way round,
    // UTF-16 messages would no longer match their key.
    if(!_Load(key) || (keyed && !_ContentKeyMatches()))
        return false;
    return _CheckMediaOffloads() && _ConvertText() && _ReadAttachments();
}

void MrcMessageDisassembler::ResolveAllRecipients()
{
    if(!_unsealed || _type != MRC_ENVELOPE_RECIPIENT_LIST)
        return;
    // _UnsealList stopped at its first match, so the search resumes just after it; a match at
    // index 2 continues at 3. Records that do not open are noted as 0.
    for(uint32_t i = _index + 1; i < _record_count; i++)
    {
        const uint64_t contact = _UnsealRecipient(_records[i], true);
        if(i < RESOLVED_MAX)
            _resolved[i] = contact;
    }
}

bool MrcMessageDisassembler::HandleControlMessage(MrcRecvContext& context)
{
    // The contacts side goes first, and a message it refuses is not reported to the local API.
    if(!_core.GetContactsControl().HandleControlMessage(*this, context))
        return false;
    if(_core.GetCore().GetLocalApi())
        _core._ApiMessageReceived(*this, context);
    return true;
}

// False for a first contact whose sender stayed unknown, where _peer is 0, and for community
// messages, whose peer is not a user.
bool MrcMessageDisassembler::IsSentByOtherUser() const
{
    MrcContactsRepository* repository = _Contacts();
    return _unsealed && !_sent_by_myself && _peer && repository &&
           repository->GetType(_peer) == MRC_CONTACT_USER;
}

// Builds a new content record in the content buffer, so data must not point into that buffer. If
// the buffer cannot grow, the slot and _content_length are left unchanged.
void MrcMessageDisassembler::ReplaceContentPayload(const void* data, uint32_t length, uint8_t content_type)
{
    Bytes& out = _buffers[MrcCipherPayload::CONTENT];
    if(!out.ChangeSize(MrcCipherPayload::HEADER_SIZE + 1 + length))
        return;
    _PlainHeader(out.Begin(), length + 1);
    out[2] = content_type;
    if(length)
        std::memcpy(out.Begin() + 3, data, length);
    _payloads[MrcCipherPayload::CONTENT] = reinterpret_cast<const MrcCipherPayload*>(out.Begin());
    // Kept apart from the header, which stops at 2047: 3000 bytes are recorded here in full.
    _content_length = length;
}

uint8_t MrcMessageDisassembler::GetContentType() const
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::CONTENT];
    // The type byte is there whenever the record is, since _ConvertText refuses an empty content
    // record. 0 means no content.
    return r ? r->GetData()[0] : 0;
}

const uint8_t* MrcMessageDisassembler::GetContentData() const
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::CONTENT];
    return r ? r->GetData() + 1 : nullptr;
}

const MrcMediaOffload* MrcMessageDisassembler::GetMediaOffloads(uint32_t& count) const
{
    const MrcCipherPayload* r = _payloads[MrcCipherPayload::MEDIA_OFFLOADS];
    count = r ? r->GetData()[0] : 0;
    // The entries begin after the count byte and may be unaligned, so copy one out before using
    // its fields. Unsealing has already matched the count to the record's length.
    return r ? reinterpret_cast<const MrcMediaOffload*>(r->GetData() + 1) : nullptr;
}
} // namespace jxq
