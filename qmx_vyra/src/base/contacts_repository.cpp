/*
 * Answers the message relay's questions about contacts, groups and keys from the contact book, and
 * passes its changes on to the book or the node. A contact travels as a 64-bit id that is the
 * address of its record, with 0 for none; small helpers check the kind before a cast, so an id of
 * the wrong kind ends in null, 0 or false. Lookups and scans work on a snapshot of the list.
 * Public keys are handed out as pointers into a block kept for each record, filled by _KeysOf
 * under a lock. Work with the user's own secrets is left to the node.
 */
#include "qmx_vyra/src/base/contacts_repository.h"

#include "qmx_net/src/mrc/mrc_random.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/nonce_table.h"
#include "qmx_vyra/src/base/social_node.h"

#include <algorithm>
#include <vector>

namespace osn
{
namespace
{
// Apart from 0 an id cannot be checked, so it must have come from this class or the book, and its
// record must still exist.
const ContactBase* RecordOf(uint64_t contact) { return reinterpret_cast<const ContactBase*>(contact); }

// The record as a person, group or community; null for none and for the other kinds.
Contact* ContactOf(uint64_t contact)
{
    auto* record = reinterpret_cast<ContactBase*>(contact);
    return record && record->IsContact() ? static_cast<Contact*>(record) : nullptr;
}

// Member data exists in groups alone, so the group methods all come through this check before they
// read it.
ContactGroup* GroupOf(uint64_t contact)
{
    auto* record = reinterpret_cast<ContactBase*>(contact);
    return record && record->GetKind() == CONTACT_GROUP ? static_cast<ContactGroup*>(record) : nullptr;
}

ContactUser* PersonOf(uint64_t contact)
{
    auto* record = reinterpret_cast<ContactBase*>(contact);
    return record && record->GetKind() == CONTACT_USER ? static_cast<ContactUser*>(record) : nullptr;
}

// The box is put together from the key bytes kept in the record, so no key agreement is needed for
// each message.
jxq::EC_Cryptography BoxOf(const ContactUser& person)
{
    jxq::EC_Cryptography box;
    std::memcpy(box.Bytes, person.BoxKey, sizeof(person.BoxKey));
    return box;
}
} // namespace

// Bytes 1 to 23 are mixed in order with the user's seed through the fixed table, each one by the
// byte before it as already mixed; byte 0 stays random.
bool ContactsRepository::GetNonce(uint8_t nonce[jxq::BOX_NONCE_SIZE])
{
    jxq::MrcRootSecretSeed seed;
    // If either call fails the buffer may already hold random bytes that have not been mixed, so a
    // caller must not use the nonce after false.
    if(!jxq::MrcRandomBytes(nonce, jxq::BOX_NONCE_SIZE) || !_node.RevealRootSeed(seed))
        return false;
    const NonceTable& table = GetNonceTable();
    // The loop must run upwards, as each step reads the finished byte before it. With nonce[0] =
    // 10 the first step takes seed byte 29 (19 * 1 + 10, modulo the seed size); the table entry at
    // row nonce[1] and the column of that seed byte becomes the new nonce[1].
    for(uint32_t i = 1; i < jxq::BOX_NONCE_SIZE; i++)
        nonce[i] = table[nonce[i]][seed.Bytes[(19 * i + nonce[i - 1]) % sizeof(seed.Bytes)]];
    return true;
}

void ContactsRepository::SignOnBehalfOfMe(uint8_t signature[jxq::SIGNATURE_SIZE], const void* data,
                                          uint32_t len)
{
    // There is no result to report a failure with, so a failed signing leaves zeros instead of
    // whatever the buffer held before.
    if(!_node.SignAsUser(signature, data, len))
        std::memset(signature, 0, jxq::SIGNATURE_SIZE);
}

bool ContactsRepository::DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out)
{
    return _node.OpenSealedToUser(data, len, out);
}

// Without the test for 0, no contact would pass for the own record whenever GetMyself also gives
// 0.
bool ContactsRepository::IsMyself(uint64_t contact) { return contact && contact == GetMyself(); }

uint64_t ContactsRepository::GetMyself() { return IdOf(_book.GetContact(CONTACT_MYSELF)); }

// The own record comes from the signed-in user.
bool ContactsRepository::SetMyself(const jxq::MrcRootSecretSeed&, const jxq::MrcContactProfile*)
{
    return false;
}

int32_t ContactsRepository::GetType(uint64_t contact)
{
    const ContactBase* record = RecordOf(contact);
    if(!record)
        return jxq::MRC_CONTACT_NONE;
    switch(record->GetKind())
    {
    case CONTACT_GREETING_ANCHOR:
        // An anchor of another purpose has no type here, though ScanContacts still reports it
        // until it expires.
        return static_cast<const ContactSpecialPurpose*>(record)->Purpose == SPECIAL_PURPOSE_CONNECT_LINK
                   ? jxq::MRC_CONTACT_SPECIAL
                   : jxq::MRC_CONTACT_NONE;
    case CONTACT_USER: return jxq::MRC_CONTACT_USER;
    case CONTACT_GROUP: return jxq::MRC_CONTACT_TINY_GROUP;
    case CONTACT_COMMUNITY: return jxq::MRC_CONTACT_COMMUNITY;
    // Deletion records and public feeds end here, so an id that GetContact found can still have no
    // type.
    default: return jxq::MRC_CONTACT_NONE;
    }
}

uint32_t ContactsRepository::GetRelationship(uint64_t contact)
{
    const Contact* record = ContactOf(contact);
    return record ? record->GetRelationship() : 0;
}

// Gives the whole 16-bit flag, while GetProfile passes on the low byte only. Groups and
// communities answer 0.
uint16_t ContactsRepository::GetSocialPreference(uint64_t contact)
{
    const ContactUser* person = PersonOf(contact);
    return person ? person->GetSocialFlag() : 0;
}

// The own record's address field answers it at once; a deletion record is answered too (its
// type is then -1).
uint64_t ContactsRepository::GetContact(const jxq::PublicKey& key)
{
    // This shortcut works when the caller passes back the very key object that _KeysOf handed out
    // for the own record. It spares the snapshot and the map lookup; an equal key in another
    // buffer goes the long way below.
    const Contact* myself = static_cast<const Contact*>(_book.GetContact(CONTACT_MYSELF));
    // The pointer alone could name a since-reused copy; the bytes settle it.
    if(myself && &key == _own_address.load(std::memory_order_relaxed) &&
       !std::memcmp(key.Bytes, myself->Address, 32))
        return IdOf(myself);
    ContactAddress address;
    std::memcpy(address.Bytes, key.Bytes, sizeof(address.Bytes));
    {
        Contacts::Snapshot snapshot(_book.GetList());
        if(const Contact* record = snapshot->ByAddress.get(address))
            return IdOf(record);
    }
    // The own address may come in a buffer that the shortcut does not know and have no listed
    // record, so it is compared once more before the answer is 0.
    return address == _node.GetMyAddress() ? IdOf(myself) : 0;
}

// Finds or makes the block for a record and brings it up to date. The blocks are allocated one by
// one, so pointers into them stay good when _keys grows. The map goes by record address, which a
// later record may reuse, and fields can change in place, so the contents are checked on each
// call.
const ContactsRepository::AlignedKeys& ContactsRepository::_KeysOf(const ContactBase& record)
{
    // Every record but an anchor begins its own fields with its address; the data key follows it
    // in persons, groups and communities.
    const auto& contact = static_cast<const Contact&>(record);
    std::lock_guard<std::mutex> hold(_keys_lock);
    std::unique_ptr<AlignedKeys>& keys = _keys[&record];
    if(!keys)
        keys = std::make_unique<AlignedKeys>();
    // Callers read the block through pointers after the lock is released, so an address that has
    // not changed is not written again.
    if(std::memcmp(keys->address.Bytes, contact.Address, 32))
        std::memcpy(keys->address.Bytes, contact.Address, 32);
    // A deletion record has an address but no data key, so DataKey may be read only after
    // IsContact.
    if(record.IsContact() && std::memcmp(keys->data_key.Bytes, contact.DataKey, 32))
        std::memcpy(keys->data_key.Bytes, contact.DataKey, 32);
    // Remembered for the shortcut in GetContact. Relaxed order is enough, because the pointer is
    // only compared there and not read through.
    if(&record == _book.GetContact(CONTACT_MYSELF))
        _own_address.store(&keys->address, std::memory_order_relaxed);
    if(record.GetKind() == CONTACT_GROUP)
    {
        const auto& group = static_cast<const ContactGroup&>(record);
        for(uint32_t i = 0; i < group.MemberCount && i < GROUP_MEMBERS_MAX; i++)
            std::memcpy(keys->members[i].Bytes, group.GetMembers()[i].Address, 32);
    }
    return *keys;
}

const jxq::PublicKey* ContactsRepository::GetPublicKey(uint64_t contact)
{
    const ContactBase* record = RecordOf(contact);
    // An anchor has no address field, so it must not reach _KeysOf.
    if(!record || record->GetKind() == CONTACT_GREETING_ANCHOR)
        return nullptr;
    return &_KeysOf(*record).address;
}

int64_t ContactsRepository::GetLastModified(uint64_t contact)
{
    const ContactBase* record = RecordOf(contact);
    return record ? record->GetModified() : 0;
}

bool ContactsRepository::GetProfile(uint64_t contact, jxq::MrcContactProfile& out)
{
    if(const Contact* record = ContactOf(contact))
    {
        // Nothing is copied out: the name points into the record and the two keys into its block,
        // so the profile is good only as long as they are. An id that is no contact leaves out as
        // it was.
        out.Name = record->Name;
        out.NameLength = record->Info.name.length;
        const AlignedKeys& keys = _KeysOf(*record);
        out.Key = &keys.address;
        out.DataKey = &keys.data_key;
        out.SocialPreference = uint8_t(record->GetSocialFlag());
        out.Gender = uint8_t(record->Info.gender);
        out.Geolocation = record->Info.location;
    }
    return true;
}

// Each record's kind is read from its own block, mostly a cache miss: the records are taken in
// batches, every block of a batch fetched before the first of them is looked at.
uint32_t ContactsRepository::ScanContacts(jxq::MrcContactIterator& it, int64_t time_ms)
{
    constexpr int BATCH = 32;
    const ContactBase* batch[BATCH];
    uint32_t count = 0;
    // Held until the method returns, callbacks included, since the batch keeps plain pointers to
    // the records.
    Contacts::Snapshot snapshot(_book.GetList());
    const auto& by_handle = snapshot->ByHandle;
    for(auto at = by_handle.begin(), end = by_handle.end(); at != end;)
    {
        int taken = 0;
        // Null entries take no place in the batch, and the position carries over to the next
        // round: 70 records are handled as 32, 32 and 6.
        for(; taken < BATCH && at != end; ++at)
            if(const ContactBase* record = at->second)
            {
                __builtin_prefetch(&record->_kind); // with the handle beside it
                batch[taken++] = record;
            }
        for(int i = 0; i < taken; i++)
        {
            const ContactBase* record = batch[i];
            // Deletion records are passed over, and so are anchors whose expiry is not later than
            // time_ms; one that expires exactly then is already out.
            const bool live =
                record->IsContact() || (record->GetKind() == CONTACT_GREETING_ANCHOR &&
                                        static_cast<const ContactSpecialPurpose*>(record)->Expiry > time_ms);
            if(live && !it.OnContact(IdOf(record)))
                return count;
            // Counts the records gone through, not those reported: five records with one deletion
            // among them give 5. The record at which the iterator stops the scan is not counted.
            count++;
        }
    }
    return count;
}

const uint8_t* ContactsRepository::GetSecret(uint64_t contact)
{
    const ContactBase* record = RecordOf(contact);
    if(!record)
        return nullptr;
    // A community keeps the secret asked for here in a field of its own, so the common Secret must
    // not be returned for it. In both cases the pointer leads into the record.
    if(record->GetKind() == CONTACT_COMMUNITY)
        return static_cast<const ContactCommunity*>(record)->CommunitySecret;
    return record->Secret;
}

const uint8_t* ContactsRepository::GetUserGreetingSecret(uint64_t contact)
{
    const ContactUser* person = PersonOf(contact);
    return person ? person->GreetingSecret : nullptr;
}

// Only persons have a box key. The output is the 32 key bytes plus the authentication code, and a
// nonce must not serve twice under the same box key.
bool ContactsRepository::EncryptKeyToUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE],
                                          const uint8_t key[32], uint8_t out[jxq::BOX_MAC_SIZE + 32])
{
    const ContactUser* person = PersonOf(contact);
    if(!person)
        return false;
    BoxOf(*person).Encrypt(nonce, key, 32, out);
    return true;
}

bool ContactsRepository::DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE],
                                            const uint8_t in[jxq::BOX_MAC_SIZE + 32], uint8_t key[32])
{
    const ContactUser* person = PersonOf(contact);
    // False stands both for an id that is no person and for a box that does not open with this
    // person's key; the key buffer must not be used then.
    return person && BoxOf(*person).Decrypt(nonce, in, jxq::BOX_MAC_SIZE + 32, key);
}

bool ContactsRepository::VerifySignature(uint64_t contact, const void* data, uint32_t len,
                                         const uint8_t signature[jxq::SIGNATURE_SIZE])
{
    // Without a key, as for no record or an anchor, the signature counts as not valid.
    const jxq::PublicKey* key = GetPublicKey(contact);
    return key && jxq::VerifySignature(*key, data, len, signature);
}

// The profile becomes a greeting, its name cut to 64 bytes; the record's added time is then 0 when
// it is new or changed.
uint64_t ContactsRepository::CreateUser(const jxq::MrcContactProfile& profile, bool with_greeting,
                                        const uint8_t greeting_secret[jxq::MRC_SECRET_SIZE])
{
    // A person is known by the address, so a profile without a key cannot become a record.
    if(!profile.Key)
        return 0;
    // Zeroed first, so a missing data key or name leaves defined bytes in the greeting.
    jxq::MrcAttachmentGreeting greeting = {};
    std::memcpy(greeting.PublicKey, profile.Key->Bytes, 32);
    if(profile.DataKey)
        std::memcpy(greeting.DataKey, profile.DataKey->Bytes, 32);
    const uint32_t name_length =
        profile.Name ? std::min(profile.NameLength, jxq::MrcAttachmentGreeting::NAME_LIMIT) : 0;
    // Size covers the fixed part and the name actually copied: a 5-byte name gives NAMED_SIZE + 5,
    // and one of 80 bytes is cut and gives NAMED_SIZE + 64. The field has to match the real
    // length, which is what OwnerOfGreeting tests when it reads a greeting.
    greeting.Size = uint8_t(jxq::MrcAttachmentGreeting::NAMED_SIZE + name_length);
    greeting.SocialPreference = profile.SocialPreference;
    greeting.Gender = profile.Gender;
    greeting.Geolocation = profile.Geolocation;
    if(name_length)
        std::memcpy(greeting.Name, profile.Name, name_length);
    return IdOf(_book._AddContactByGreeting(greeting, with_greeting, 0, greeting_secret, {}, nullptr));
}

void ContactsRepository::RemoveContact(uint64_t contact)
{
    // The removal goes through the node and by handle, so the id is not used after the call.
    if(const ContactBase* record = RecordOf(contact))
        _node.ContactRemove(osn_contact(record->Handle));
}

// Works in place, so the record keeps its address and the id passed in is also the one returned. A
// null name or data key leaves the stored one as it is, while gender and location are always
// overwritten.
uint64_t ContactsRepository::SetProfile(uint64_t contact, const jxq::MrcContactProfile& profile,
                                        jxq::NetTimestamp)
{
    Contact* record = ContactOf(contact);
    if(!record)
        return 0;
    if(profile.DataKey)
        std::memcpy(record->DataKey, profile.DataKey->Bytes, sizeof(record->DataKey));
    if(profile.Name && !(profile.GetName() == record->GetName()))
        record->SetName(profile.GetName());
    // The relay knows the low byte only, so the high byte is kept: 0x0203 with a preference of
    // 0x01 becomes 0x0201.
    record->SetSocialFlag(osn_social_flag((record->GetSocialFlag() & 0xFF00) | profile.SocialPreference));
    record->Info.gender = int8_t(profile.Gender);
    record->Info.location = profile.Geolocation;
    return contact;
}

uint32_t ContactsRepository::SetRelationship(uint64_t contact, uint32_t relationship)
{
    Contact* record = ContactOf(contact);
    if(!record)
        return 0;
    // Read before the change, as the caller gets the old value back. A result of 0 can also mean
    // that the id is no contact.
    const uint32_t previous = record->GetRelationship();
    record->SetRelationship(uint16_t(relationship));
    // The full form of the save: contact points are updated and both the local and the replicated
    // copy are written at once, even if the relationship stayed the same.
    _book._ContactDatabaseModified(false, false);
    return previous;
}

uint64_t ContactsRepository::GetGroup(const uint8_t group_id[jxq::MRC_GROUP_ID_SIZE])
{
    GroupId id;
    std::memcpy(id.Bytes, group_id, GROUP_ID_SIZE);
    Contacts::Snapshot snapshot(_book.GetList());
    return IdOf(snapshot->ByGroupId.get(id));
}

bool ContactsRepository::GetGroupInfo(uint64_t group, jxq::MrcGroupInfo& out)
{
    const ContactGroup* record = GroupOf(group);
    if(!record)
        return false;
    // These values describe the record at this moment; a membership change goes through
    // SetGroupMembership, not through this structure.
    out.MemberCount = record->MemberCount;
    out.OwnerIndex = record->OwnerIndex;
    out.Version = record->InfoWord;
    out.GroupId = record->GroupId;
    return true;
}

uint32_t ContactsRepository::GetGroupMembers(uint64_t group, jxq::MrcGroupMember* out, uint32_t max)
{
    const ContactGroup* record = GroupOf(group);
    if(!record || !out)
        return 0;
    const AlignedKeys& keys = _KeysOf(*record);
    // A caller with less room gets the first members only: 12 members with a max of 8 give 8.
    // GetGroupInfo tells the full number.
    const uint32_t count = std::min<uint32_t>(record->MemberCount, max);
    for(uint32_t i = 0; i < count; i++)
    {
        // The keys point into the group's block and are not copies, so they follow later updates
        // of that block.
        out[i].Key = &keys.members[i];
        out[i].JoinTime.Set(record->GetMembers()[i].GetJoinTime());
    }
    return count;
}

int32_t ContactsRepository::GetGroupMemberIndex(uint64_t group, const jxq::PublicKey& key)
{
    const ContactGroup* record = GroupOf(group);
    if(!record)
        return -1;
    // The bytes are copied into the type that FindMember takes. An id that is no group has already
    // been answered with -1.
    ContactAddress address;
    std::memcpy(address.Bytes, key.Bytes, 32);
    return record->FindMember(address);
}

uint64_t ContactsRepository::CreateGroup(const jxq::MrcContactProfile& profile, const jxq::MrcGroupInfo& info,
                                         const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                                         jxq::NetTimestamp time, const jxq::MrcRootSecretSeed* seed)
{
    return IdOf(_book.CreateGroupFromRelay(profile, info, keys, data_keys, time, seed));
}

uint64_t ContactsRepository::SetGroupMembership(uint64_t group, const jxq::MrcGroupInfo& info,
                                                const jxq::MrcGroupMember* members, jxq::NetTimestamp time)
{
    const ContactGroup* record = GroupOf(group);
    // The book answers with a record of its own choosing, so the caller should go on with the
    // returned id and not the one it passed.
    return record ? IdOf(_book.ReplaceGroupMembership(*record, info, members, time)) : 0;
}

bool ContactsRepository::SetGroupCoJoinContacts(uint64_t, const jxq::MrcGroupMember* members,
                                                const jxq::PublicKey* data_keys, const rt::String_Ref* names,
                                                uint32_t count)
{
    // The limit protects the fixed array below. Missing arrays are accepted only with a count of
    // 0; names is passed on unchecked and may be null as far as this method goes.
    if(count > GROUP_MEMBERS_MAX || (count && (!members || !data_keys)))
        return false;
    jxq::PublicKey keys[GROUP_MEMBERS_MAX];
    // The book wants the keys side by side, while the members hold pointers to them. Each Key is
    // read here, so none may be null.
    for(uint32_t i = 0; i < count; i++)
        keys[i] = *members[i].Key;
    return _book.SetGroupCoJoinContacts(keys, data_keys, names, count);
}

void ContactsRepository::UnsetGroupCoJoinContacts(uint64_t, const uint64_t* contacts, uint32_t count)
{
    std::vector<Contact*> records;
    // An id that is no contact becomes a null entry instead of being dropped, so the array keeps
    // the caller's order and has exactly count entries for the call below.
    for(uint32_t i = 0; i < count; i++)
        records.push_back(ContactOf(contacts[i]));
    _book.UnsetGroupCoJoinContacts(records.data(), count);
}
} // namespace osn
