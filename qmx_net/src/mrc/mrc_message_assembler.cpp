/*
 * Builds one envelope in a single growing buffer, from recipients to sealed bytes. A Create method
 * resets the state, writes the header and reserves a zeroed credential area; Finalize then appends
 * the payload records, encrypts them in place and fills the credential. Additional recipients must
 * be set before Create, which sizes the area by them, and content and observatory data after it,
 * since the reset clears them. Contents not converted to UTF-16, observatory data and additional
 * recipients are kept as pointers, so the caller's memory must live until Finalize returns.
 */
#include "qmx_net/src/mrc/mrc_message_assembler.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/codec/utf8.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/mrc/contact_point.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/mrc/mrc_envelope_digests.h"
#include "qmx_net/src/mrc/mrc_tiny_group_info.h"
#include "qmx_net/src/node_access_points.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
using Info = MrcAttachmentTinyGroupInfo;
using Greeting = MrcAttachmentGreeting;

// Bytes reserved between the header and the first record, by envelope type. The recipient list has
// no fixed size: it takes its base plus one slot for each recipient.
constexpr uint32_t COMMUNITY_CREDENTIAL = 64, FIRST_CONTACT_CREDENTIAL = 241, BROADCAST_CREDENTIAL = 75;
constexpr uint32_t LIST_CREDENTIAL_BASE = 25, RECIPIENT_SIZE = sizeof(MrcRecipient);
// Limits of the record header's length field. An encrypted record counts 16-byte blocks, 127 x 16
// = 2032; a plain one keeps its length shifted right by 4 in the same byte, and 2047 >> 4 is also
// 127, which leaves the top bit clear.
constexpr uint32_t ENCRYPTED_DATA_MAX = 2032, PLAIN_DATA_MAX = 2047;
// Held back from the optional group fields when access points are asked for, so that names do not
// use up their place.
constexpr uint32_t TINY_GROUP_NAMES_RESERVE_FOR_ACCESS_POINTS = 200;
constexpr uint32_t ACCESS_POINTS_MIN_BUDGET = 65;
uint8_t* _PutU16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, sizeof(v));
    return p + sizeof(v);
}
} // namespace

// Dereferences without a test, so callers must first know that a repository is attached: _Reset
// and Finalize fail without one.
MrcContactsRepository& MrcMessageAssembler::_Contacts() const { return *_core.GetContactsRepository(); }

// Clears what belongs to one message but keeps the additional recipients and the collected
// offloads. It also fails when no contacts repository is attached.
bool MrcMessageAssembler::_Reset(uint16_t app, uint16_t action, uint64_t time_ms)
{
    _has_content = false, _content = nullptr, _content_length = 0, _content_type = 0;
    _observatory = nullptr, _observatory_length = 0;
    _community_cast = false, _out_of_memory = false, _sealed = false;
    // A zero _payload_start marks an envelope whose credential is not reserved yet; Finalize
    // refuses it.
    _record_start = _payload_start = 0;
    if(!_envelope.ChangeSize(MrcEnvelope::HEADER_SIZE))
        return false;
    MrcEnvelope* h = _Header();
    // The header counts time in units of 32 ms, so 1000 ms is stored as 31. A stored 0 makes _Seal
    // take the core's clock.
    h->Time.Set(time_ms >> 5);
    h->Reserved = 0, h->TypeAndBitmap = 0, h->App = app, h->Action = action;
    return _core.GetContactsRepository() != nullptr;
}

bool MrcMessageAssembler::_Reserve(uint32_t credential)
{
    if(!_envelope.ChangeSize(MrcEnvelope::HEADER_SIZE + credential))
        return false;
    // Zeroed so that slots left unfilled at sealing hold no leftover memory.
    std::memset(_envelope.Begin() + MrcEnvelope::HEADER_SIZE, 0, credential);
    _payload_start = _envelope.GetSize();
    return true;
}

// Primary recipients come first, then the additional ones: with 2 primary and 3 additional, index
// 3 is _additional[1]. An index past both gives 0.
uint64_t MrcMessageAssembler::_RecipientAt(uint32_t i) const
{
    if(i < _recipient_count)
        return _recipients[i];
    i -= _recipient_count;
    return i < _additional_count ? _additional[i] : 0;
}

// Picks the path by the contact's type. A tiny group is spread into its members; an unknown type,
// or no repository, is refused.
bool MrcMessageAssembler::Create(uint64_t contact, uint16_t app, uint16_t action, uint64_t time_ms)
{
    MrcContactsRepository* repository = _core.GetContactsRepository();
    switch(repository ? repository->GetType(contact) : MRC_CONTACT_NONE)
    {
    case MRC_CONTACT_USER:
    case MRC_CONTACT_COMMUNITY: return Create(&contact, 1, app, action, time_ms);
    case MRC_CONTACT_TINY_GROUP: return _CreateForTinyGroup(contact, app, action, time_ms);
    default: return false;
    }
}

bool MrcMessageAssembler::Create(const uint64_t* contacts, uint32_t count, uint16_t app, uint16_t action,
                                 uint64_t time_ms)
{
    // The count limit protects the fixed _recipients array that the contacts are copied into
    // below.
    if(!_Reset(app, action, time_ms) || count > RECIPIENTS_MAX || count == 0)
        return false;
    MrcContactsRepository& repository = _Contacts();
    MrcEnvelope* h = _Header();
    // A community can only be addressed alone. Within a longer list it is refused, here if it
    // stands first, otherwise in _AllocateSealedBox.
    if(count == 1 && repository.GetType(contacts[0]) == MRC_CONTACT_COMMUNITY)
    {
        _recipients[0] = contacts[0], _recipient_count = 1;
        h->TypeAndBitmap = uint16_t(MRC_ENVELOPE_COMMUNITY << MrcEnvelope::TYPE_SHIFT);
        return _Reserve(COMMUNITY_CREDENTIAL);
    }
    // Copied, because the other Create methods pass the address of a local variable or array that
    // is gone by the time Finalize runs.
    std::copy(contacts, contacts + count, _recipients);
    _recipient_count = count;
    if(repository.GetType(contacts[0]) != MRC_CONTACT_USER)
        return false;
    // Several recipients, or one with whom a mutual or group relation exists, get the recipient
    // list. A single user without either gets the first-contact envelope, which has one recipient
    // slot and so leaves the additional recipients out.
    const bool list = count != 1 || (repository.GetRelationship(contacts[0]) &
                                     (MRC_RELATION_MUTUAL | MRC_RELATION_GROUP_CONTACT));
    if(list)
    {
        h->TypeAndBitmap = uint16_t(MRC_ENVELOPE_RECIPIENT_LIST << MrcEnvelope::TYPE_SHIFT);
        if(!_AllocateSealedBox(count))
            return false;
    }
    else
    {
        h->TypeAndBitmap = uint16_t(MRC_ENVELOPE_FIRST_CONTACT << MrcEnvelope::TYPE_SHIFT);
        if(!_Reserve(FIRST_CONTACT_CREDENTIAL))
            return false;
    }
    // The nonce: the repository's, written when sealing.
    return true;
}

// Checks that the primary recipients are users and sizes one slot for each recipient. Additional
// recipients are not checked here; _Seal leaves a zero slot for those that are not users.
bool MrcMessageAssembler::_AllocateSealedBox(uint32_t primary)
{
    MrcContactsRepository& repository = _Contacts();
    for(uint32_t i = 0; i < primary; i++)
        if(repository.GetType(_recipients[i]) != MRC_CONTACT_USER)
            return false;
    // Computed in 64 bits so that a large additional count cannot wrap round and slip under the
    // limit.
    const uint64_t records = uint64_t(primary) + _additional_count;
    const uint64_t credential = LIST_CREDENTIAL_BASE + RECIPIENT_SIZE * records;
    if(credential > CREDENTIAL_LIST_MAX || !_Reserve(uint32_t(credential)))
        return false;
    // Must follow _Reserve, which zeroes the area. _Seal takes its number of slots from this byte.
    _envelope[MrcEnvelope::RECIPIENT_COUNT_OFFSET] = uint8_t(records);
    return true;
}

// Turns the group into a list of its members' contacts without the sender, then goes through the
// ordinary Create. The group info and members read here are kept for the attachments record.
bool MrcMessageAssembler::_CreateForTinyGroup(uint64_t group, uint16_t app, uint16_t action, uint64_t time_ms)
{
    MrcContactsRepository& repository = _Contacts();
    if(!repository.GetGroupInfo(group, _group_info))
        return false;
    const uint32_t n = repository.GetGroupMembers(group, _group_members, MRC_GROUP_MEMBERS_MAX);
    // The two reads must agree on the member count; otherwise the member list does not describe
    // the group info and nothing is created.
    if(_group_info.MemberCount < 1 || _group_info.MemberCount > MRC_GROUP_MEMBERS_MAX ||
       n != _group_info.MemberCount)
        return false;
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    if(!mine)
        return false;
    uint64_t list[MRC_GROUP_MEMBERS_MAX];
    uint32_t count = 0;
    bool member = false;
    if(n == 1)
    {
        // In a group of one the sender is the only recipient, since Create refuses an empty list.
        // A zero contact is refused too.
        if(*_group_members[0].Key != *mine || !(list[count++] = repository.GetContact(*mine)))
            return false;
    }
    else
        for(uint32_t i = 0; i < n; i++)
        {
            if(*_group_members[i].Key == *mine)
            {
                member = true;
                continue;
            }
            uint64_t c = repository.GetContact(*_group_members[i].Key);
            // One member who does not resolve to a user stops the whole message, so nobody is left
            // out silently.
            if(repository.GetType(c) != MRC_CONTACT_USER)
                return false;
            list[count++] = c;
        }
    if(n > 1 && !member)
        return false;
    // Makes _WriteAttachments add the group info. In a group of two the list holds one contact, so
    // Create chooses between recipient list and first contact by the relationship.
    _tiny_group = group;
    return Create(list, count, app, action, time_ms);
}

// Uses the same envelope type as a follower cast. What sets them apart at sealing is the first
// recipient: a community there supplies both the record key and the contact point, while the
// signature is still the sender's.
bool MrcMessageAssembler::CreateCommunityCast(uint64_t community, uint16_t app, uint16_t action,
                                              uint64_t time_ms)
{
    if(!_Reset(app, action, time_ms))
        return false;
    _Header()->TypeAndBitmap = uint16_t(MRC_ENVELOPE_BROADCAST << MrcEnvelope::TYPE_SHIFT);
    _recipients[0] = community;
    _recipient_count = std::max(_recipient_count, 1u);
    _community_cast = true;
    return _Reserve(BROADCAST_CREDENTIAL);
}

bool MrcMessageAssembler::CreateFollowerCast(uint16_t app, uint16_t action, uint64_t time_ms)
{
    if(!_Reset(app, action, time_ms))
        return false;
    _Header()->TypeAndBitmap = uint16_t(MRC_ENVELOPE_BROADCAST << MrcEnvelope::TYPE_SHIFT);
    // _Seal and _GreetingSize read the first recipient even when the count is 0, so a community
    // left from an earlier message would turn this into a community cast.
    std::fill(_recipients, _recipients + RECIPIENTS_MAX, 0);
    _recipient_count = 0;
    return _Reserve(BROADCAST_CREDENTIAL);
}

// Keeps the pointer, not a copy. _AllocateSealedBox counts these contacts and _Seal reads them
// again, so the array must stay unchanged in between.
void MrcMessageAssembler::SetAdditionalRecipients(const uint64_t* contacts, uint32_t count)
{
    _additional = contacts, _additional_count = contacts ? count : 0;
}

// Stores text as UTF-16 when that is clearly shorter, and anything else as it came. The first
// limit is on the input, the second on what is stored, so a text over the stored limit can still
// pass if its UTF-16 form fits.
bool MrcMessageAssembler::SetContent(uint8_t content_type, const void* data, uint32_t length)
{
    const auto* text = static_cast<const char*>(data);
    if(!data)
    {
        // Nothing to read: no content, and a length without bytes is refused.
        _has_content = false;
        return length == 0;
    }
    if(length > CONTENT_MAX)
        return false;
    // The minimum length keeps the unsigned length - 4 below from wrapping round.
    if(content_type == CONTENT_UTF8 && length >= 5)
    {
        const uint64_t units = os::UTF8DecodeLength(text, length);
        // UTF-16 must save more than 4 bytes. Ten three-byte characters take 30 bytes against 20,
        // and 20 < 26 converts them; four take 12 against 8, and 8 < 8 fails, so they stay UTF-8.
        if(2 * units < length - 4 && 2 * units <= CONTENT_STORED_MAX - 1)
        {
            if(!_utf16.ChangeSize(uint32_t(units)))
                return false;
            const uint32_t written = os::UTF8Decode(text, length, _utf16.Begin());
            // Points into the assembler's own buffer, so here the caller's text is no longer
            // needed.
            _content = reinterpret_cast<const uint8_t*>(_utf16.Begin());
            _content_length = 2 * written, _content_type = CONTENT_UTF16, _has_content = true;
            return true;
        }
    }
    if(length > CONTENT_STORED_MAX)
        return false;
    _content = static_cast<const uint8_t*>(data);
    _content_length = length, _content_type = content_type, _has_content = true;
    return true;
}

// Returns the index of the offload in the message. A blob already added, told by its encrypted
// hash, gives its first index again and keeps its first record and key. MEDIA_OFFLOADS_FULL stands
// for both a full list and a failed allocation.
uint8_t MrcMessageAssembler::AddMediaOffloaded(const MrcMediaOffload& offload, const HashValue& media_hash)
{
    for(uint32_t i = 0; i < _offloads.GetSize(); i++)
        if(_offloads[i].gdp_hash == offload.gdp_hash)
            return uint8_t(i);
    if(_offloads.GetSize() >= MEDIA_OFFLOADS_MAX || !_offloads.ChangeSize(_offloads.GetSize() + 1) ||
       !_media_hashes.ChangeSize(_offloads.GetSize()))
    {
        // Records and hashes are parallel arrays. If only the first one grew, it is cut back, so
        // that both keep the same length.
        _offloads.ShrinkSize(_media_hashes.GetSize());
        return MEDIA_OFFLOADS_FULL;
    }
    _offloads[_offloads.GetSize() - 1] = offload;
    _media_hashes[_media_hashes.GetSize() - 1] = media_hash;
    return uint8_t(_offloads.GetSize() - 1);
}

void MrcMessageAssembler::SetObservatoryData(const void* data, uint32_t length)
{
    _observatory = static_cast<const uint8_t*>(data), _observatory_length = data ? length : 0;
}

// Sets the type's bit in the header bitmap and opens a record with its length still empty;
// _EndPayload fills that in from _record_start. Only one record can be open at a time.
bool MrcMessageAssembler::_BeginPayload(uint32_t type, bool encrypted)
{
    _Header()->TypeAndBitmap |= uint16_t(1u << type);
    _record_start = _envelope.GetSize();
    uint8_t* h = _AppendPayload(MrcCipherPayload::HEADER_SIZE);
    if(!h)
        return false;
    h[0] = uint8_t(type), h[1] = encrypted ? MrcCipherPayload::ENCRYPTED : 0;
    return true;
}

// Growing may move the buffer, so pointers taken earlier must be fetched again. A failure is
// remembered in _out_of_memory, which lets the writers carry on and makes Finalize skip the
// sealing.
uint8_t* MrcMessageAssembler::_AppendPayload(uint32_t n)
{
    const uint32_t at = _envelope.GetSize();
    if(!_envelope.ChangeSize(at + n))
    {
        _out_of_memory = true;
        return nullptr;
    }
    return _envelope.Begin() + at;
}

void MrcMessageAssembler::_EndPayload()
{
    const uint32_t d = _RecordDataLength();
    uint8_t* r = _envelope.Begin() + _record_start;
    if(!(r[1] & MrcCipherPayload::ENCRYPTED))
    {
        // The length is split over both header bytes: for 105 data bytes r[1] gets 6 and the high
        // half of r[0] gets 9, as 6 x 16 + 9 = 105. The low half of r[0] keeps the type.
        r[1] = uint8_t(d >> 4);
        r[0] |= uint8_t((d & 15) << 4);
        return;
    }
    // Pads to whole blocks: 21 bytes get 11 zeros and count as 2 blocks, while 32 bytes get none.
    // The pad length goes into the high half of r[0], so a reader can take it off again.
    const uint32_t pad = (MrcCipherPayload::BLOCK - d % MrcCipherPayload::BLOCK) % MrcCipherPayload::BLOCK;
    if(uint8_t* zeros = _AppendPayload(pad))
        std::memset(zeros, 0, pad);
    r = _envelope.Begin() + _record_start;
    r[0] |= uint8_t(pad << 4);
    r[1] = uint8_t(MrcCipherPayload::ENCRYPTED | (d + 15) / 16);
}

// The content type is encrypted along with the content. Empty content still makes a record,
// holding just the type byte.
void MrcMessageAssembler::_WriteContent()
{
    if(!_BeginPayload(MrcCipherPayload::CONTENT, true))
        return;
    if(uint8_t* p = _AppendPayload(1 + _content_length))
    {
        p[0] = _content_type;
        if(_content_length)
            std::memcpy(p + 1, _content, _content_length);
    }
    _EndPayload();
}

// Left unencrypted so that relays can read which blobs the message refers to; the hashes that
// decrypt the blobs go into the encrypted attachments instead.
void MrcMessageAssembler::_WriteMediaOffloads()
{
    const uint32_t count = _offloads.GetSize();
    if(!_BeginPayload(MrcCipherPayload::MEDIA_OFFLOADS, false))
        return;
    if(uint8_t* p = _AppendPayload(1 + sizeof(MrcMediaOffload) * count))
    {
        p[0] = uint8_t(count);
        std::memcpy(p + 1, _offloads.Begin(), sizeof(MrcMediaOffload) * count);
    }
    _EndPayload();
}

// Gives the size a greeting would take and fills me, or answers 0 when none is prepared. A size
// above 0 does not mean the greeting is sent: _WriteAttachments decides that.
uint32_t MrcMessageAssembler::_GreetingSize(uint32_t options, MrcContactProfile& me)
{
    MrcContactsRepository& repository = _Contacts();
    const uint32_t type = _Header()->GetType();
    const bool prepared = (options & (MRC_PAYLOAD_GREETING | MRC_PAYLOAD_GREETING_IF_FITS)) ||
                          type == MRC_ENVELOPE_FIRST_CONTACT || type == MRC_ENVELOPE_COMMUNITY ||
                          repository.GetType(_recipients[0]) == MRC_CONTACT_COMMUNITY;
    if(!prepared || !repository.GetProfile(repository.GetMyself(), me))
        return 0;
    return type == MRC_ENVELOPE_COMMUNITY
               ? Greeting::SHORT_SIZE
               : Greeting::NAMED_SIZE + std::min(me.NameLength, Greeting::NAME_LIMIT);
}

// The size alone selects the form: the short one stops after the social preference, and bytes
// beyond NAMED_SIZE are the name, already cut to its limit by _GreetingSize.
void MrcMessageAssembler::_WriteGreeting(uint32_t size, const MrcContactProfile& me)
{
    MrcContactsRepository& repository = _Contacts();
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    uint8_t* p = _AppendPayload(size);
    if(!p || !mine)
        return;
    // A profile without a data key leaves that field zero.
    std::memset(p, 0, size);
    auto* g = reinterpret_cast<Greeting*>(p);
    std::memcpy(g->PublicKey, mine->Bytes, sizeof(g->PublicKey));
    g->Size = uint8_t(size);
    if(me.DataKey)
        std::memcpy(g->DataKey, me.DataKey->Bytes, sizeof(g->DataKey));
    g->SocialPreference = me.SocialPreference;
    if(size == Greeting::SHORT_SIZE)
        return;
    g->Gender = me.Gender;
    g->Geolocation = me.Geolocation;
    if(size > Greeting::NAMED_SIZE)
        std::memcpy(g->Name, me.Name, size - Greeting::NAMED_SIZE);
}

bool MrcMessageAssembler::_WriteAccessPoints(int64_t room)
{
    const int64_t limit = room - int64_t(MRC_DEVICE_ID_SIZE);
    NodeAccessPoints points;
    // The limit is what remains after the device id. It is tested before the cast to unsigned,
    // because the room left can be negative.
    if(limit < 4 || !_core.GetAccessPoints(points, uint32_t(std::min<int64_t>(limit, sizeof(points.Bytes)))))
        return false;
    const uint32_t size = points.GetSize();
    if(size > limit)
        return false;
    uint8_t* p = _AppendPayload(MRC_DEVICE_ID_SIZE + size);
    if(!p)
        return false;
    std::memcpy(p, _core.GetDeviceId().Bytes, MRC_DEVICE_ID_SIZE);
    std::memcpy(p + MRC_DEVICE_ID_SIZE, points.Bytes, size);
    return true;
}

// Writes the flags word, then the group info, greeting, media hashes and access points, as far as
// they apply. Two allowances are kept: h, what is left of the whole envelope's budget, and room,
// what this record can still hold. Parts sent only if they fit respect both; parts asked for
// outright respect only room.
void MrcMessageAssembler::_WriteAttachments(uint32_t options, uint32_t& result)
{
    MrcContactsRepository& repository = _Contacts();
    if(!_BeginPayload(MrcCipherPayload::ATTACHMENTS, true) || !_AppendPayload(MRC_ATTACHMENT_FLAGS_SIZE))
        return;
    const uint32_t hashes = _media_hashes.GetSize();
    const uint32_t hash_list = hashes ? 1 + MRC_MEDIA_HASH_SIZE * hashes : 0;
    uint16_t flags = hashes ? MRC_ATTACHMENT_MEDIA_HASHES : 0;
    MrcContactProfile me;
    const uint32_t g = _GreetingSize(options, me);
    // Signed, because content alone may already exceed the budget.
    int64_t h = int64_t(BUDGET) - hash_list - _envelope.GetSize();
    if((options & MRC_PAYLOAD_OBSERVATORY_ALWAYS) && _observatory)
        h -= _observatory_length;
    // What the record can still hold, the hash list set aside.
    int64_t room = int64_t(ENCRYPTED_DATA_MAX) - _RecordDataLength() - hash_list;

    if(_tiny_group)
    {
        MrcGroupInfo now;
        uint16_t fields = 0;
        // The group is read again because it may have changed since Create. If it is gone or has
        // another member count, the info is written from the saved copy without optional fields.
        if(repository.GetGroupInfo(_tiny_group, now) && now.MemberCount == _group_info.MemberCount)
        {
            int64_t budget = std::min(h, room) - int64_t(Info::BASE_SIZE);
            // An outright greeting and the access points take their share first; optional group
            // fields get what is left, and a negative rest counts as 0.
            budget -= (options & MRC_PAYLOAD_GREETING) ? g : 0;
            budget -= (options & MRC_PAYLOAD_ACCESS_POINTS) ? TINY_GROUP_NAMES_RESERVE_FOR_ACCESS_POINTS : 0;
            fields = Info::DetermineComposeFields(repository, _tiny_group, _group_info, _group_members,
                                                  uint32_t(std::max<int64_t>(budget, 0)));
        }
        // Dropping the optional fields is the last resort to stay within the record.
        if(Info::ComposeSize(repository, _tiny_group, _group_info, _group_members, fields) > room)
            fields = 0;
        const uint32_t size = Info::ComposeSize(repository, _tiny_group, _group_info, _group_members, fields);
        if(uint8_t* p = _AppendPayload(size))
        {
            Info::Compose(repository, _tiny_group, _group_info, _group_members, fields, p, size);
            flags |= MRC_ATTACHMENT_TINY_GROUP_INFO;
            h -= size, room -= size;
        }
    }
    // No greeting may overrun the record. Asked for outright it ignores the envelope budget; as an
    // optional part it also needs h to cover it.
    if(g && g <= room &&
       ((options & MRC_PAYLOAD_GREETING) || ((options & MRC_PAYLOAD_GREETING_IF_FITS) && h >= int64_t(g))))
    {
        _WriteGreeting(g, me);
        flags |= MRC_ATTACHMENT_GREETING;
        h -= g, room -= g;
        result |= MRC_WROTE_GREETING;
    }
    // Already taken off h and room at the start, so nothing is subtracted here. The hashes keep
    // the order of the offload records, so each index names a blob and its key.
    if(hashes)
        if(uint8_t* p = _AppendPayload(hash_list))
        {
            p[0] = uint8_t(hashes);
            std::memcpy(p + 1, _media_hashes.Begin(), MRC_MEDIA_HASH_SIZE * hashes);
        }
    // Asked for, they go whatever the budget, as far as the record holds them.
    const bool forced_points = options & MRC_PAYLOAD_ACCESS_POINTS;
    if((forced_points || ((options & MRC_PAYLOAD_ACCESS_POINTS_IF_FITS) && h >= ACCESS_POINTS_MIN_BUDGET)) &&
       _WriteAccessPoints(forced_points ? room : std::min(h, room)))
    {
        flags |= MRC_ATTACHMENT_ACCESS_POINTS;
        result |= MRC_WROTE_ACCESS_POINTS;
    }
    // Written last, since only now is it known which parts went in, and through the buffer's
    // current start, which may have moved since the word was reserved.
    _PutU16(_envelope.Begin() + _record_start + MrcCipherPayload::HEADER_SIZE, flags);
    _EndPayload();
}

// Comes after the other records, so the budget test sees their real size. The always option lifts
// the budget but not the record's length limit. All tests come before _BeginPayload, so a refusal
// leaves no bit in the bitmap.
bool MrcMessageAssembler::_WriteObservatory(uint32_t options)
{
    if(!_observatory || !_observatory_length || _observatory_length > PLAIN_DATA_MAX)
        return false;
    if(!(options & MRC_PAYLOAD_OBSERVATORY_ALWAYS) && _observatory_length + _envelope.GetSize() > BUDGET)
        return false;
    if(!_BeginPayload(MrcCipherPayload::OBSERVATORY, false))
        return false;
    if(uint8_t* p = _AppendPayload(_observatory_length))
        std::memcpy(p, _observatory, _observatory_length);
    _EndPayload();
    return true;
}

// Returns flags for the parts written, or 0 when the envelope could not be sealed. A sealed
// envelope with none of the reported parts also gives 0, so _sealed is what tells success.
uint32_t MrcMessageAssembler::Finalize(uint32_t options)
{
    if(_envelope.GetSize() < _payload_start || !_payload_start || !_core.GetContactsRepository())
        return 0;
    uint32_t result = 0;
    if(_has_content)
        _WriteContent(), result |= MRC_WROTE_CONTENT;
    if(_offloads.GetSize())
        _WriteMediaOffloads(), result |= MRC_WROTE_MEDIA_OFFLOADS;
    // Offloads need this record even without options, because it carries the keys to their blobs;
    // a group message needs it for the group info.
    if((result & MRC_WROTE_MEDIA_OFFLOADS) || options || _tiny_group)
        _WriteAttachments(options, result);
    if(_WriteObservatory(options))
        result |= MRC_WROTE_OBSERVATORY;
    // Cleared whether or not sealing succeeds, so a new attempt must add the offloads again.
    _offloads.ShrinkSize(0);
    _media_hashes.ShrinkSize(0);
    _sealed = !_out_of_memory && _Seal();
    return _sealed ? result : 0;
}

// Encrypts in place under one key, with an initialization vector made from each record's header
// word. The headers must therefore be final: _EndPayload has to run first, and it also pads the
// data to whole blocks.
bool MrcMessageAssembler::_EncryptRecords(const uint8_t key[32])
{
    MrcEnvelope* e = _Header();
    uint32_t bitmap;
    for(const MrcCipherPayload* r = e->GetFirstPayload(bitmap); r; r = e->GetNextPayload(r, bitmap))
        if(r->IsEncrypted())
        {
            sec::_details::CipherInitVec<16> iv;
            iv.Init(r->GetHeaderWord());
            uint8_t* data = const_cast<uint8_t*>(r->GetData());
            if(!ext::ipp::Aes256CbcEncrypt(key, reinterpret_cast<const uint8_t*>(iv.DWords), data, data,
                                           MrcCipherPayload::BLOCK * r->GetBlocks()))
                return false;
        }
    return true;
}

// Fills one slot with the contact point and the content key boxed for that contact. A missing key
// or secret leaves the slot zero and reports nothing, so the other recipients still get theirs.
void MrcMessageAssembler::_FillRecipient(uint32_t offset, uint64_t contact, const uint8_t content_key[32])
{
    MrcContactsRepository& repository = _Contacts();
    uint8_t* p = _envelope.Begin() + offset;
    std::memset(p, 0, RECIPIENT_SIZE);
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    const PublicKey* theirs = repository.GetPublicKey(contact);
    const uint8_t* secret = repository.GetSecret(contact);
    if(!mine || !theirs || !secret)
        return;
    auto* r = reinterpret_cast<MrcRecipient*>(p);
    const uint64_t point = GetContactPointByEpoch(secret, MRC_SECRET_SIZE, _Header()->Time.GetEpoch());
    std::memcpy(p, &point, sizeof(point));
    if(*mine < *theirs)
        r->Zero[5] |= MrcRecipient::SENDER_KEY_IS_LESS;
    // Wipes the contact point too, so that no slot announces a key it does not hold.
    if(!repository.EncryptKeyToUser(contact, GetEnvelope()->GetNonce(), content_key, r->BoxedKey))
        std::memset(p, 0, RECIPIENT_SIZE);
}

// The order matters: time, then nonce and content key, then encryption, then the payload hash, and
// last the credential that carries the results.
bool MrcMessageAssembler::_Seal()
{
    MrcContactsRepository& repository = _Contacts();
    MrcEnvelope* e = _Header();
    // Must come before the epoch is read, as the contact points derive from it.
    if(e->Time.Get() == 0)
        e->Time = NetTimestamp::FromMs(_core.GetTime());
    const PublicKey* mine = repository.GetPublicKey(repository.GetMyself());
    if(!mine)
        return false;
    const uint32_t type = e->GetType(), epoch = e->Time.GetEpoch();
    const uint64_t first = _recipients[0];
    SecretBlock<32> content_key, payload_hash;
    const uint8_t* aes_key;
    if(type == MRC_ENVELOPE_RECIPIENT_LIST || type == MRC_ENVELOPE_FIRST_CONTACT)
    {
        if(!repository.GetNonce(_envelope.Begin() + MrcEnvelope::NONCE_OFFSET) ||
           !MrcContentDigest(*GetEnvelope(), nullptr, content_key.Bytes))
            return false;
        aes_key = content_key.Bytes;
    }
    else if(type == MRC_ENVELOPE_COMMUNITY || repository.GetType(first) == MRC_CONTACT_COMMUNITY)
        aes_key = repository.GetSecret(first);
    else
        aes_key = mine->Bytes; // a follower cast: any follower who knows the key reads it
    if(!aes_key || !_EncryptRecords(aes_key))
        return false;
    const PublicKey* community = type == MRC_ENVELOPE_COMMUNITY ? repository.GetPublicKey(first) : nullptr;
    // Taken after encryption, so the signature made over it applies to the records as they are
    // sent.
    if((type == MRC_ENVELOPE_BROADCAST || type == MRC_ENVELOPE_COMMUNITY) &&
       !MrcPayloadHash(*GetEnvelope(), community, payload_hash.Bytes))
        return false;

    // The buffer does not grow from here on, so this pointer stays valid while the credential is
    // filled.
    uint8_t* b = _envelope.Begin();
    switch(type)
    {
    case MRC_ENVELOPE_RECIPIENT_LIST:
        for(uint32_t i = 0, n = b[MrcEnvelope::RECIPIENT_COUNT_OFFSET]; i < n; i++)
        {
            const uint64_t c = _RecipientAt(i);
            const uint32_t offset = MrcEnvelope::RECIPIENTS_OFFSET + RECIPIENT_SIZE * i;
            if(repository.GetType(c) == MRC_CONTACT_USER)
                _FillRecipient(offset, c, content_key.Bytes);
            else
                std::memset(b + offset, 0, RECIPIENT_SIZE);
        }
        return true;
    case MRC_ENVELOPE_FIRST_CONTACT:
    {
        // The content key goes out twice: boxed through the contact's secret, where a failure only
        // leaves zeros, and sealed to the recipient's public key, where a failure stops the
        // message.
        _FillRecipient(MrcEnvelope::FIRST_CONTACT_RECIPIENT_OFFSET, first, content_key.Bytes);
        EC_PublicKey to;
        const PublicKey* theirs = repository.GetPublicKey(first);
        if(!theirs || !ToX25519(*theirs, to) ||
           !SealToKey(to, content_key.Bytes, 32, b + MrcEnvelope::SEALED_KEY_OFFSET))
            return false;
        const uint8_t* greeting = repository.GetUserGreetingSecret(first);
        // Without a greeting secret for this user the point is 0.
        const uint64_t point = greeting ? GetContactPointByEpoch(greeting, MRC_SECRET_SIZE, epoch) : 0;
        std::memcpy(b + MrcEnvelope::GREETING_POINT_OFFSET, &point, sizeof(point));
        std::memset(b + MrcEnvelope::GREETING_POINT_OFFSET + sizeof(point), 0, 3);
        repository.SignOnBehalfOfMe(b + MrcEnvelope::FIRST_CONTACT_SIGNATURE_OFFSET, content_key.Bytes, 32);
        return true;
    }
    case MRC_ENVELOPE_BROADCAST:
    {
        // The contact point comes from a public key, the community's or the sender's, so whoever
        // knows that key can compute it for the epoch.
        const PublicKey* source =
            repository.GetType(first) == MRC_CONTACT_COMMUNITY ? repository.GetPublicKey(first) : mine;
        if(!source)
            return false;
        const uint64_t point = GetContactPointByEpoch(source->Bytes, source->LEN, epoch);
        std::memcpy(b + MrcEnvelope::BROADCAST_POINT_OFFSET, &point, sizeof(point));
        std::memset(b + MrcEnvelope::BROADCAST_POINT_OFFSET + sizeof(point), 0, 3);
        repository.SignOnBehalfOfMe(b + MrcEnvelope::BROADCAST_SIGNATURE_OFFSET, payload_hash.Bytes, 32);
        return true;
    }
    // Only the community type gets here, since the Create methods set no type beyond these four.
    // Its credential is the signature alone.
    default:
        repository.SignOnBehalfOfMe(b + MrcEnvelope::COMMUNITY_SIGNATURE_OFFSET, payload_hash.Bytes, 32);
        return true;
    }
}
} // namespace jxq
