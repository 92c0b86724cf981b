/*
 * Keeps the signed-in user, other users and groups in memory, and does the signing and decrypting
 * that need the user's private keys. Records live in _by_key, with _groups as a second index by
 * group id, while _me stands outside both. _user_lock covers the private keys and _table_lock the
 * tables and plain record fields; code that needs both takes _user_lock first. Changes that can
 * alter who is recognised end in _Changed, after the locks are released. Removed records are
 * deleted after a delay, because handles lead straight to records and many readers follow them
 * without a lock.
 */
#include "qmx_net/src/mrc/mrc_contacts.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_random.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace jxq
{
namespace
{
// How long a removed record stays readable through handles and pointers already given out.
constexpr uint32_t RELEASE_DELAY_MS = 2000;
constexpr uint32_t MYSELF_SET = MRC_RELATION_MUTUAL | MRC_RELATION_ADDED;
constexpr int64_t UNITS_MS = 32; // of a jxq::NetTimestamp

int64_t _Ms(NetTimestamp time) { return int64_t(time.Get()) * UNITS_MS; }
} // namespace

// Null for handle 0 and for any other type. Zero is tested first because the type is read from the
// record itself, and the type is what makes the cast valid. The handle is not looked up in the
// table, so it must belong to a record not yet deleted.
MrcContacts::UserRecord* MrcContacts::_User(uint64_t contact)
{
    return contact && _Record(contact)->type == MRC_CONTACT_USER ? static_cast<UserRecord*>(_Record(contact))
                                                                 : nullptr;
}

MrcContacts::GroupRecord* MrcContacts::_Group(uint64_t contact)
{
    return contact && _Record(contact)->type == MRC_CONTACT_TINY_GROUP
               ? static_cast<GroupRecord*>(_Record(contact))
               : nullptr;
}

// Called with no lock of this class held, so that the core can scan the contacts, which takes
// _table_lock. The revision rises before the points are rebuilt.
void MrcContacts::_Changed()
{
    _revision.fetch_add(1);
    _core.UpdateContactPoints(true);
}

// A null name keeps the stored one, which is why callers that want it gone set name_length to 0
// first. A longer name is cut to MRC_PROFILE_NAME_MAX bytes, and no terminator is stored.
void MrcContacts::_CopyName(Record& record, const MrcContactProfile& profile)
{
    if(!profile.Name)
        return;
    record.name_length = std::min(profile.NameLength, MRC_PROFILE_NAME_MAX);
    std::memcpy(record.name, profile.Name, record.name_length);
}

void MrcContacts::_ReleaseLater(Record* record)
{
    os::DelayedGarbageCollection::DeleteObj(record, int(RELEASE_DELAY_MS));
}

void MrcContacts::_RemoveAll()
{
    os::CriticalSection::Holder hold(_table_lock);
    // Groups are in _by_key too, so this loop releases them as well; releasing through _groups
    // again would delete them twice.
    for(auto& [key, record] : _by_key)
        _ReleaseLater(record);
    _by_key.clear();
    _groups.clear();
}

bool MrcContacts::GetNonce(uint8_t nonce[BOX_NONCE_SIZE])
{
    // Words from the thread's reserve of system randomness: one system call serves many nonces.
    uint32_t words[BOX_NONCE_SIZE / 4];
    // One failed draw discards all the words, and the whole nonce then comes from MrcRandomBytes.
    bool drawn = true;
    for(uint32_t& w : words)
        drawn = drawn && ext::ipp::SecureRandomWord(w);
    if(drawn)
        std::memcpy(nonce, words, BOX_NONCE_SIZE);
    else if(!MrcRandomBytes(nonce, BOX_NONCE_SIZE))
        return false;
    // Mixing in the first bytes of the user's public key keeps the nonce as random as the draw,
    // since XOR with a fixed value only permutes the outcomes.
    for(uint32_t i = 0; i < BOX_NONCE_SIZE; i++)
        nonce[i] ^= _me.key.Bytes[i];
    return true;
}

// The private key is unmasked only for the length of this call. If unmasking fails the signature
// is filled with zeros, as there is no return value to tell the caller.
void MrcContacts::SignOnBehalfOfMe(uint8_t signature[SIGNATURE_SIZE], const void* data, uint32_t len)
{
    os::CriticalSection::Holder hold(_user_lock);
    Unmasked<ED_PrivateKey> key(_secret_key);
    if(key.ok())
        key->Sign(data, len, signature);
    else
        std::memset(signature, 0, SIGNATURE_SIZE);
}

bool MrcContacts::DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out)
{
    os::CriticalSection::Holder hold(_user_lock);
    // Without a signed-in user the X25519 pair is not used, and the answer is false.
    return GetMyself() && OpenSealed(_x_public, _x_private, data, len, out);
}

// Two handles can mean the user: that of _me, and that of an ordinary user record which carries
// the same public key.
bool MrcContacts::IsMyself(uint64_t contact)
{
    if(!GetMyself() || !contact)
        return false;
    const UserRecord* user = _User(contact);
    return contact == _Handle(&_me) || (user && user->key == _me.key);
}

// The relationship of _me doubles as the signed-in flag: 0 means nobody is, and SetMyself stores
// it last.
uint64_t MrcContacts::GetMyself() { return _me.relationship.load() ? _Handle(&_me) : 0; }

bool MrcContacts::SetMyself(const MrcRootSecretSeed& seed, const MrcContactProfile* profile)
{
    // Signs the old user out before anything changes, so GetMyself gives 0 during the switch. Each
    // failure below returns with nobody signed in.
    _me.relationship.store(0);
    MrcKeyPair identity, data;
    if(!seed.DeriveSocialIdKeypair(identity) || !seed.DeriveDataKeypair("PublicData", data))
        return false;
    // Pair secrets and box keys were computed with the previous private key, so the old records
    // cannot serve the new user. This comes after both derivations: a seed that fails them leaves
    // the contacts in place.
    _RemoveAll();
    {
        os::CriticalSection::Holder hold(_user_lock);
        _seed.Hide(seed);
        _secret_key.Hide(identity);
        if(!identity.ToX25519(_x_public, _x_private))
            return false;
        os::CriticalSection::Holder table(_table_lock);
        _me.key = identity.GetPublicKey();
        _me.data_key = data.GetPublicKey();
        _me.secret = {};
        _me.social_preference.store(0);
        _me.last_modified = 0;
        _me.gender = profile ? profile->Gender : 0;
        _me.geolocation = profile ? profile->Geolocation : 0;
        _me.name_length = 0;
        if(profile && profile->Name)
            _CopyName(_me, *profile);
        else
        {
            // Without a given name the user gets the default one made from the public key.
            rt::String name;
            _me.key.GetDefaultName(name);
            MrcContactProfile named;
            named.Name = name.Begin(), named.NameLength = uint32_t(name.GetLength());
            _CopyName(_me, named);
        }
        // Stored once all other fields are set, so a nonzero value tells readers the record is
        // complete.
        _me.relationship.store(MYSELF_SET);
    }
    _Changed();
    return true;
}

int32_t MrcContacts::GetType(uint64_t contact) { return contact ? _Record(contact)->type : MRC_CONTACT_NONE; }

// The comparison relies on the order of the type values: types below MRC_CONTACT_USER answer 0.
uint32_t MrcContacts::GetRelationship(uint64_t contact)
{
    return GetType(contact) >= MRC_CONTACT_USER ? _Record(contact)->relationship.load() : 0;
}

uint16_t MrcContacts::GetSocialPreference(uint64_t contact)
{
    return GetType(contact) >= MRC_CONTACT_USER ? _Record(contact)->social_preference.load() : 0;
}

// SetMyself does not enter _me in the table, so the user's own key is found here only if
// CreateUser made a record for it.
uint64_t MrcContacts::GetContact(const PublicKey& key)
{
    os::CriticalSection::Holder hold(_table_lock);
    return _Handle(_by_key.get(key, nullptr));
}

// Points into the record, so it must not be used after the record is deleted.
const PublicKey* MrcContacts::GetPublicKey(uint64_t contact)
{
    return GetType(contact) >= MRC_CONTACT_USER ? &_Record(contact)->key : nullptr;
}

int64_t MrcContacts::GetLastModified(uint64_t contact)
{
    if(!contact)
        return 0;
    // last_modified is a plain field written under this lock; relationship and social_preference
    // are atomics and are read without it.
    os::CriticalSection::Holder hold(_table_lock);
    return _Record(contact)->last_modified;
}

// Name, Key and DataKey point into the record and are not copied. The lock is held only while out
// is filled.
bool MrcContacts::GetProfile(uint64_t contact, MrcContactProfile& out)
{
    if(GetType(contact) != MRC_CONTACT_USER && GetType(contact) != MRC_CONTACT_TINY_GROUP)
        return false;
    os::CriticalSection::Holder hold(_table_lock);
    const Record* r = _Record(contact);
    out.Name = r->name, out.NameLength = r->name_length;
    out.Key = &r->key;
    const UserRecord* user = _User(contact);
    out.DataKey = user ? &user->data_key : nullptr;
    out.SocialPreference = uint8_t(r->social_preference.load());
    out.Gender = r->gender;
    out.Geolocation = r->geolocation;
    return true;
}

// OnContact runs with _table_lock held, so it must not wait for a thread that needs that lock. The
// contact at which it returns false is still counted. _me is not in the table and is not visited,
// and the time argument is unused.
uint32_t MrcContacts::ScanContacts(MrcContactIterator& it, int64_t)
{
    os::CriticalSection::Holder hold(_table_lock);
    uint32_t visited = 0;
    for(auto& [key, record] : _by_key)
        if(record->type >= MRC_CONTACT_USER)
        {
            visited++;
            if(!it.OnContact(_Handle(record)))
                break;
        }
    return visited;
}

const uint8_t* MrcContacts::GetSecret(uint64_t contact)
{
    return contact ? _Record(contact)->secret.Bytes : nullptr;
}

// A user known only through a shared group gets null: MRC_RELATION_GROUP_CONTACT alone masks to 0,
// while the same bit with MRC_RELATION_MUTUAL leaves a nonzero value.
const uint8_t* MrcContacts::GetUserGreetingSecret(uint64_t contact)
{
    const UserRecord* user = _User(contact);
    return user && (user->relationship.load() & ~uint32_t(MRC_RELATION_GROUP_CONTACT)) ? user->greeting_secret
                                                                                       : nullptr;
}

// box_key was computed in CreateUser from the peer's key and the user's private key, so no private
// key or lock is needed here. The same key serves DecryptKeyFromUser.
bool MrcContacts::EncryptKeyToUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE],
                                   const uint8_t key[32], uint8_t out[BOX_MAC_SIZE + 32])
{
    const UserRecord* user = _User(contact);
    if(!user)
        return false;
    user->box_key.Encrypt(nonce, key, 32, out);
    return true;
}

bool MrcContacts::DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE],
                                     const uint8_t in[BOX_MAC_SIZE + 32], uint8_t key[32])
{
    const UserRecord* user = _User(contact);
    return user && user->box_key.Decrypt(nonce, in, BOX_MAC_SIZE + 32, key);
}

bool MrcContacts::VerifySignature(uint64_t contact, const void* data, uint32_t len,
                                  const uint8_t signature[SIGNATURE_SIZE])
{
    // The qualifier picks the free function; the bare name would find this method.
    return GetType(contact) >= MRC_CONTACT_USER &&
           jxq::VerifySignature(_Record(contact)->key, data, len, signature);
}

// Returns the existing record for a known key or makes one, and 0 on failure. _user_lock is held
// until the record is in the table, which keeps the private key steady and stops two calls from
// making the same user. _table_lock is dropped while the keys are computed, so that lookups need
// not wait for that work.
uint64_t MrcContacts::CreateUser(const MrcContactProfile& profile, bool with_greeting,
                                 const uint8_t greeting_secret[MRC_SECRET_SIZE])
{
    if(!profile.Key)
        return 0;
    UserRecord* user;
    {
        os::CriticalSection::Holder hold(_user_lock);
        if(!GetMyself())
            return 0; // a pair secret needs the user's keys
        {
            os::CriticalSection::Holder table(_table_lock);
            Record* found = _by_key.get(*profile.Key, nullptr);
            // The key already names an entry that is not a user, such as a group, and cannot be
            // reused.
            if(found && found->type != MRC_CONTACT_USER)
                return 0;
            user = static_cast<UserRecord*>(found);
        }
        // Adding a known user again without a greeting marks it mutual. A new record starts as
        // MRC_RELATION_ADDED instead, and a greeting leaves a known user's relationship alone.
        if(user && !with_greeting)
            user->relationship.fetch_or(MRC_RELATION_MUTUAL);
        if(!user)
        {
            EC_PublicKey peer;
            EC_SharedSecret shared;
            user = rt::New<UserRecord>();
            // The pair secret is the SHA-256 of the X25519 shared secret, which both sides compute
            // alike from their own private key and the other's public key. The tests stop at the
            // first failure, so a failed allocation is never dereferenced, and deleting null does
            // nothing.
            if(!user || !ToX25519(*profile.Key, peer) || !shared.Compute(peer, _x_private) ||
               !user->box_key.Init(peer, _x_private) ||
               !ext::ipp::Sha256(shared.Bytes, shared.LEN, user->secret.Bytes))
            {
                delete user;
                return 0;
            }
            user->key = *profile.Key;
            user->relationship.store(MRC_RELATION_ADDED);
        }
        os::CriticalSection::Holder table(_table_lock);
        // While last_modified is 0 the given profile replaces the stored one, also on a repeated
        // call. Clearing name_length makes a null name leave the user nameless.
        if(user->last_modified == 0)
        {
            user->gender = profile.Gender;
            user->geolocation = profile.Geolocation;
            user->social_preference.store(profile.SocialPreference);
            user->name_length = 0;
            _CopyName(*user, profile);
            user->data_key = profile.DataKey ? *profile.DataKey : PublicKey{};
        }
        if(with_greeting && greeting_secret)
            std::memcpy(user->greeting_secret, greeting_secret, MRC_SECRET_SIZE);
        // A user found above is already present and skips the insert. A new one that cannot be
        // inserted is deleted at once, since no handle to it was given out.
        if(!_by_key.has(user->key) && !_by_key.insert({user->key, user}).second)
        {
            delete user; // a key the table cannot hold
            return 0;
        }
    }
    _Changed();
    return _Handle(user);
}

void MrcContacts::RemoveContact(uint64_t contact)
{
    if(GetType(contact) >= MRC_CONTACT_USER && contact != _Handle(&_me))
    {
        os::CriticalSection::Holder hold(_table_lock);
        Record* r = _Record(contact);
        // A handle whose record has already left the table fails this test, so a second removal
        // does not release it twice.
        if(_by_key.get(r->key, nullptr) == r)
        {
            _by_key.erase(r->key);
            // The group id is read from the record, so the index entry goes before the record is
            // handed over for deletion.
            if(GroupRecord* group = _Group(contact))
                _groups.erase(group->id);
            _ReleaseLater(r);
        }
    }
    _Changed();
}

// Changes the record in place, so the handle stays the same. A null name or data key keeps the
// stored one, and the time argument is unused.
uint64_t MrcContacts::SetProfile(uint64_t contact, const MrcContactProfile& profile, NetTimestamp)
{
    if(GetType(contact) < MRC_CONTACT_USER)
        return contact;
    os::CriticalSection::Holder hold(_table_lock);
    Record* r = _Record(contact);
    r->gender = profile.Gender;
    r->geolocation = profile.Geolocation;
    r->social_preference.store(profile.SocialPreference);
    _CopyName(*r, profile);
    if(UserRecord* user = _User(contact); user && profile.DataKey)
        user->data_key = *profile.DataKey;
    return contact;
}

// Swaps the whole relationship and returns the old value. 0 comes back both for a handle that is
// no user and for a user who had no relation. The points are rebuilt because the relation decides
// which secrets count.
uint32_t MrcContacts::SetRelationship(uint64_t contact, uint32_t relationship)
{
    UserRecord* user = _User(contact);
    if(!user)
        return 0;
    uint32_t previous = user->relationship.exchange(relationship);
    _Changed();
    return previous;
}

uint64_t MrcContacts::GetGroup(const uint8_t group_id[MRC_GROUP_ID_SIZE])
{
    GroupId id;
    std::memcpy(id.Bytes, group_id, MRC_GROUP_ID_SIZE);
    os::CriticalSection::Holder hold(_table_lock);
    return _Handle(_groups.get(id, nullptr));
}

bool MrcContacts::GetGroupInfo(uint64_t group, MrcGroupInfo& out)
{
    GroupRecord* g = _Group(group);
    if(!g)
        return false;
    os::CriticalSection::Holder hold(_table_lock);
    out.MemberCount = g->member_count;
    out.OwnerIndex = g->owner_index;
    out.Version = g->version;
    // Points into the group's record, as the member keys from GetGroupMembers do.
    out.GroupId = g->id.Bytes;
    return true;
}

uint32_t MrcContacts::GetGroupMembers(uint64_t group, MrcGroupMember* out, uint32_t max)
{
    GroupRecord* g = _Group(group);
    if(!g)
        return 0;
    os::CriticalSection::Holder hold(_table_lock);
    // A group of 10 with room for 4 fills 4 entries and returns 4.
    uint32_t n = std::min<uint32_t>(g->member_count, max);
    for(uint32_t i = 0; i < n; i++)
        out[i].Key = &g->members[i].key, out[i].JoinTime = g->members[i].join_time;
    return n;
}

int32_t MrcContacts::GetGroupMemberIndex(uint64_t group, const PublicKey& key)
{
    GroupRecord* g = _Group(group);
    if(!g)
        return -1;
    os::CriticalSection::Holder hold(_table_lock);
    for(uint32_t i = 0; i < g->member_count; i++)
        if(&g->members[i].key == &key || g->members[i].key == key)
            return int32_t(i);
    return -1;
}

// Finds the group by id or creates it, then adds its keys if a seed is given. For an existing
// group the member list and version are not touched here; SetGroupMembership replaces those. keys
// must hold MemberCount entries.
uint64_t MrcContacts::CreateGroup(const MrcContactProfile& profile, const MrcGroupInfo& info,
                                  const PublicKey* keys, const PublicKey*, NetTimestamp time,
                                  const MrcRootSecretSeed* seed)
{
    if(!profile.Key || !info.GroupId || info.MemberCount > MRC_GROUP_MEMBERS_MAX)
        return 0;
    GroupId id;
    std::memcpy(id.Bytes, info.GroupId, MRC_GROUP_ID_SIZE);
    GroupRecord* group;
    {
        os::CriticalSection::Holder hold(_table_lock);
        group = _groups.get(id, nullptr);
        // Only a strictly later time refreshes the profile: with 32000 stored, time 1000 converts
        // to 32000 and changes nothing, while 1001 gives 32032 and does.
        if(group && group->last_modified < _Ms(time))
        {
            group->gender = profile.Gender;
            group->geolocation = profile.Geolocation;
            group->social_preference.store(profile.SocialPreference);
            _CopyName(*group, profile);
        }
        if(!group)
        {
            if(_by_key.has(*profile.Key) || !(group = rt::New<GroupRecord>()))
                return 0; // the key names another entry
            group->key = *profile.Key;
            group->gender = profile.Gender;
            group->geolocation = profile.Geolocation;
            group->social_preference.store(profile.SocialPreference);
            _CopyName(*group, profile);
            group->owner_index = info.OwnerIndex;
            group->id = id;
            group->last_modified = _Ms(time);
            group->member_count = info.MemberCount;
            // Every founding member gets the creation time as join time.
            for(uint32_t i = 0; i < info.MemberCount; i++)
                group->members[i] = {keys[i], time};
            group->version = info.Version;
            group->relationship.store(MRC_RELATION_GROUP_MEMBER);
            // Both indexes must hold the group or neither. Undoing the first insert is harmless if
            // that one failed, because the key was absent when checked under this same lock. No
            // other thread can have seen the record, so it is deleted directly.
            if(!_by_key.insert({group->key, group}).second || !_groups.insert({id, group}).second)
            {
                _by_key.erase(group->key);
                delete group;
                return 0;
            }
        }
        MrcKeyPair pair;
        // Runs for new and known groups, so a member's group can gain its keys later. Both secrets
        // are stored before the relationship says they exist. If the derivation fails the group
        // stays without keys and the call still succeeds.
        if(seed && group->relationship.load() != MRC_RELATION_GROUP_KEYS && seed->DeriveSocialIdKeypair(pair))
        {
            group->seed.Hide(*seed);
            group->secret_key.Hide(pair);
            group->relationship.store(MRC_RELATION_GROUP_KEYS);
        }
    }
    _Changed();
    return _Handle(group);
}

// Replaces the whole list. The count is checked against MRC_GROUP_MEMBERS_MAX first so the
// record's array is not overrun; after a shorter list, old entries beyond member_count remain but
// are not read.
uint64_t MrcContacts::SetGroupMembership(uint64_t group, const MrcGroupInfo& info,
                                         const MrcGroupMember* members, NetTimestamp time)
{
    GroupRecord* g = _Group(group);
    if(!g || info.MemberCount > MRC_GROUP_MEMBERS_MAX)
        return 0;
    os::CriticalSection::Holder hold(_table_lock);
    g->owner_index = info.OwnerIndex;
    g->member_count = info.MemberCount;
    g->version = info.Version;
    for(uint32_t i = 0; i < info.MemberCount; i++)
        g->members[i] = {*members[i].Key, members[i].JoinTime};
    g->last_modified = _Ms(time);
    return group;
}

bool MrcContacts::SetGroupCoJoinContacts(uint64_t, const MrcGroupMember* members, const PublicKey*,
                                         const rt::String_Ref*, uint32_t count)
{
    bool was_unrelated = false;
    {
        os::CriticalSection::Holder hold(_table_lock);
        for(uint32_t i = 0; i < count; i++)
        {
            Record* r = _by_key.get(*members[i].Key, nullptr);
            // fetch_or returns the value before the change, so 0 means the user had no relation
            // until now. The |= form runs it for every user, where || would stop after the first
            // hit.
            if(r && r->type == MRC_CONTACT_USER)
                was_unrelated |= r->relationship.fetch_or(MRC_RELATION_GROUP_CONTACT) == 0;
        }
    }
    // One rebuild covers the whole batch, and none is needed if everyone was already related.
    if(was_unrelated)
        _Changed();
    return true;
}

// The caller must hold _table_lock, since this walks every member of every group.
bool MrcContacts::_IsMemberOfAnyGroup(const PublicKey& key) const
{
    for(const auto& [id, group] : _groups)
        for(uint32_t i = 0; i < group->member_count; i++)
            if(group->members[i].key == key)
                return true;
    return false;
}

// Drops the group bit from users who are in no group any longer. The membership must be updated or
// the group removed before this call, or the user is still found in it and keeps the bit.
void MrcContacts::UnsetGroupCoJoinContacts(uint64_t, const uint64_t* contacts, uint32_t count)
{
    bool now_unrelated = false;
    {
        os::CriticalSection::Holder hold(_table_lock);
        for(uint32_t i = 0; i < count; i++)
        {
            UserRecord* user = _User(contacts[i]);
            if(!user || !(user->relationship.load() & MRC_RELATION_GROUP_CONTACT) ||
               _IsMemberOfAnyGroup(user->key))
                continue;
            // fetch_and returns the old value, which still has the bit, so it is masked again. The
            // group bit alone gives 0 and calls for a rebuild; together with MRC_RELATION_MUTUAL
            // it does not.
            now_unrelated |= (user->relationship.fetch_and(~uint32_t(MRC_RELATION_GROUP_CONTACT)) &
                              ~uint32_t(MRC_RELATION_GROUP_CONTACT)) == 0;
        }
    }
    if(now_unrelated)
        _Changed();
}

// Deletes the object itself, so it must have come from new and must not be touched afterwards. The
// released records may outlive it until their delay ends.
void MrcContacts::Release()
{
    _RemoveAll();
    _seed.Clear();
    _secret_key.Clear();
    delete this;
}
} // namespace jxq
