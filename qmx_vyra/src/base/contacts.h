#pragma once
// osn::Contacts: the signed-in user's contact book. Its maps live in immutable snapshots
// (osn::ContactList) published copy-on-write: a reader pins the current snapshot without any lock;
// a writer takes the writer lock, changes a copy of the maps and publishes it. Fields of a listed
// record (views, flags, relationship, times) change in place under the writer lock, and readers may
// see them change at any moment.
//
// Every record has a handle drawn from its identity (secret and kind): the "idmap" family keeps it,
// so the same identity gets the same handle on every device of the user unless a collision forced
// another. A record that leaves the book is freed through deferred deletion 1000 ms later; a lookup
// answers a pointer that stays valid at least that long.
//
// Every change is saved as the contact database image (contact_image_merge.h gives its merge):
// an encrypted local copy in the user store at once, and the user's private replicated record at
// once or, for light changes, within a day. The relay reads the book through
// osn::ContactsRepository (contacts_repository.h).
//
// Threads: lookups, lists and the report from any thread, without locks; changes take the writer
// lock; Init, Term and OnTick on the node's threads (sign-in and tick).
// On failure: lookups answer null, the data calls false or -1, Init false without an open user
// store.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/contact_list.h"
#include "qmx_vyra/src/base/contact_runtime_data.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct osn_async_data_fetch;
struct osn_content;

namespace osn
{
class SocialNode;
struct ContactUser;

// The answer of a merge of a contact database image, a set of bits.
enum : uint32_t
{
    IMAGE_MERGE_CHANGED = 0x01,       // the book changed
    IMAGE_MERGE_VIEWS_CHANGED = 0x02, // the user's social views changed
    IMAGE_MERGE_LOCAL_NEWER = 0x04,   // the book holds newer data than the image
    IMAGE_MERGE_LOCAL_EXTRA = 0x08,   // the book holds data the image lacks
    IMAGE_MERGE_DAMAGED = 0x10,       // the image is damaged; the network core has been halted
};

// Filters of PopulateContacts besides the kinds 2 to 4 themselves.
enum : uint8_t
{
    CONTACT_FILTER_ALL = 200,
    CONTACT_FILTER_GREETED = 201,
    CONTACT_FILTER_GREETED_AND_GROUPS = 202,
    CONTACT_FILTER_PERSONS = 203,
    CONTACT_FILTER_PERSONS_AND_GROUPS = 204,
    CONTACT_FILTER_COMMUNITIES = 205,
    CONTACT_FILTER_FEEDS = 206,
    CONTACT_FILTER_OWNED_FEEDS = 207,
    CONTACT_FILTER_OWNED_COMMUNITIES = 208,
    CONTACT_FILTER_OWNED_ANY = 209,
};

class Contacts
{
public:
    using Snapshot = os::ThreadSafeMutable<ContactList>::Snapshot;

    explicit Contacts(SocialNode& node);
    ~Contacts();
    Contacts(const Contacts&) = delete;
    Contacts& operator=(const Contacts&) = delete;

    // Opens the book's families in the user store and loads the book; false without an open store.
    bool Init(bool create, osn_social_flag flag);
    // Writes what is pending, then frees every record.
    void Term();
    // Once a second: writes changed runtime data, and the replicated copy when it is due.
    void OnTick();
    bool IsInitialised() const { return _initialised.load(); }
    int64_t GetRevision() const { return _revision.load(); }

    // The published snapshots, for readers that walk the maps: `Contacts::Snapshot snap(book.GetList())`.
    const os::ThreadSafeMutable<ContactList>& GetList() const { return _list; }

    // Null for negative handles, missing entries, expired entries and deletion records.
    const ContactBase* GetContact(osn_contact handle) const;
    // Null for deletion records; the user's own address answers the own record.
    const Contact* GetContact(const ContactAddress& address) const;

    // Lists the record under a handle drawn from its identity (or its fixed handle 2 or 15).
    ContactBase* _InsertContact(ContactBase* record);
    ContactBase* _InsertContact(ContactBase* record, ContactList& list);
    // Gives the record its handle in that list (see the algorithm in contacts_handles.cpp).
    void _AssignContactId(ContactBase* record, ContactList& list);

    // View 0 to 63 clears that bit; -2 takes the contact out of the book.
    void Remove(osn_contact handle, osn_view view);
    void AddView(osn_contact handle, osn_view view);
    bool HasView(osn_contact handle, osn_view view) const;
    // Sets or clears the high-byte (local) bits of the flag, and writes the runtime data at once.
    bool SetContactFlag(osn_contact handle, osn_social_flag flag, bool on);

    bool SetContactData(osn_contact handle, osn_contact_data_key key, const void* data, uint32_t length);
    bool GetContactData(osn_contact handle, osn_contact_data_key key, std::string& out) const;
    // Bytes copied (at most capacity), or -1 when nothing is stored.
    int GetContactData(const ContactAddress& address, osn_contact_data_key key, void* out,
                       uint32_t capacity) const;
    void _LoadContactLocalRuntimeData(Contact* contact) const;
    bool UpdateLastSent(Contact* contact, int64_t time);
    bool UpdateLastRecv(Contact* contact, int64_t time);
    int64_t GetLastObservatorySent() const;
    bool SetLastObservatorySent(int64_t time);

    void _UpdateAllContactPoints(bool force);
    void RefreshContactPointMaps();

    // Handle 0, handle 1 (unless the user is the system-alert account), then every listed record
    // but deletion records.
    void Populate(std::vector<osn_contact>& out) const;
    void PopulateContacts(std::vector<osn_contact>& out, int view, uint8_t type) const;
    void GetStateReport(rt::String& out) const;

    // After every change of the book: stamps its modified time and revision, recomputes the contact
    // points unless light, rewrites the local copy, and saves the replicated copy at once (not
    // light), within a day (light) or never (local_only). The time is stamped on the published
    // snapshot: call it once the change is published, as a copy a writer still holds would later be
    // published over the stamp.
    void _ContactDatabaseModified(bool light, bool local_only);

    // The contact database image (contacts_image.cpp): the packed image of the current snapshot;
    // false (out empty) when it cannot be packed.
    bool _SerializeContactDatabase(std::string& out) const;
    // Unpacks a packed image into raw; false for fewer than 9 bytes, a raw length outside 22 to
    // 2^28, or a stream that does not decode to that length.
    static bool DecompressContactsData(const unsigned char* data, unsigned length, std::string& raw);
    // Merges a packed image into the book; the IMAGE_MERGE_ bits.
    uint32_t _DeserializeAndMerge(const unsigned char* data, unsigned length);
    // The two copies (contacts_image_copies.cpp).
    void _SaveToLocalCopy(const unsigned char* image, unsigned length);
    void _LoadFromLocalCopy();
    // Clears save pending and stamps "last_write_dkvs" with the wall clock; a non-empty image also
    // goes to the replicated store.
    void _SaveToDkvsStore(const unsigned char* image, unsigned length);
    // The merge bits of the replicated copy, 0 when there is none.
    uint32_t _LoadFromDkvsStore();
    // The node saw a new replicated copy, written by another device of the user.
    void OnDkvsStoreUpdated();
    bool IsSavePending() const { return _save_pending.load(); }

    // The user's own record, the built-in accounts and the anonymous connect link
    // (contacts_myself.cpp, contacts_builtin_accounts.cpp).
    //
    // Builds the own record from the user's keys and public profile; the profile gains the user's
    // "kvs4_id" and moves from its older private slot, written back only when it changed.
    void ReloadContactMyself();
    // Reads a new public profile of the user into the own record and stores it (the record's
    // normalized members over the given ones); flag bit 0x20 lists or removes the anonymous link.
    void SetMyProfile(const rt::String_Ref& json);
    void SetMyAvatar(const rt::String_Ref& image);
    // The stored avatar to the user's folder (moved from its older slot when found there).
    void ReloadMyAvatarFromDkvsStore();
    // Lists (once) or removes the anchor of handle -3, which is never written to the image.
    void EnableAnonymousConnectLink(bool on);
    void _ReloadContactSystemAlertFromDkvsStore();
    // The dev-team record under handle 17, unless the user is that account.
    void _AddDevTeamAccountOnCreation();
    void _AddSystemCommunityAccountOnCreation();
    void _AddPelmixoCommunityAccountOnCreation();
    // The system-alert account's address: the user who is that account lists no handle 1.
    void SetSystemAlertAddress(const ContactAddress& address) { _system_alert_address = address; }
    // A public record (slot) of a contact: its current form, else the older one under the legacy
    // secret (a private slot for built-in accounts); its timestamp into *time when given.
    bool LoadContactDataFromDkvs(uint32_t slot, const Contact& contact, std::string& out, int64_t* time);
    // Reads the contact's stored profile into it: whether flag bit 0 changed; false when none.
    bool UpdatePeerProfileFromDkvs(Contact* contact);
    void _PreloadPublicData(const jxq::PublicKey& data_key);
    // The user store's family of drawn group avatars (group_avatar.h).
    ext::RocksDB& GetGroupAvatarCache() { return _group_avatars; }

    // Adding people (contacts_greetings.cpp). The entry points answer the contact's handle, -1000
    // when the greeting cannot be used (no own record, the user's own, a non-person at its
    // address, a bad link) and -999 for an expired link.
    //
    // The user's connect link for about lifetime seconds; an anchor whose expiry lies within 750
    // to 1125 per mille of the lifetime from now is offered again. False without an own record.
    bool CreateUserConnectLink(rt::String& out, unsigned lifetime);
    osn_contact AddUserByLink(const rt::String_Ref& link, const rt::String_Ref& text);
    osn_contact AddUserByGreeting(const jxq::MrcAttachmentGreeting& greeting);
    osn_contact AddUserByAddress(const jxq::PublicKey& address, const jxq::PublicKey& data_key,
                                 const rt::String_Ref& text);
    osn_contact AddUserByCommunityIdentity(const ContactCommunity* community,
                                           const jxq::MrcAttachmentGreeting& greeting,
                                           const rt::String_Ref& text);
    // Adds or refreshes the person and sends the new contact the notice that fits: 0x2002 for a
    // greeting received, 0x2004 with the text through a community, 0x2001 (through a link's secret)
    // or 0x2005 with the text; null when the greeting cannot be used.
    ContactUser* _AddContactByGreeting(const jxq::MrcAttachmentGreeting& greeting, bool added_by_user,
                                       int64_t time, const uint8_t* greeting_secret,
                                       const rt::String_Ref& text, const ContactCommunity* community);

    // Tiny groups (contacts_groups.cpp). The user changes a group only by the control messages
    // these send; each member's node, the user's own other devices too, changes its record when
    // the relay delivers them (the repository's group slots, contacts_group_slots.cpp).
    //
    // A group of the user and the persons named (at most 9), owned by the user; its handle, or -1.
    osn_contact CreateNewGroup(const osn_contact* handles, unsigned count);
    // The members' handles, owner first (-1 for a member the book holds no person for); the count,
    // 0 when the capacity is too small, -1 for a bad argument.
    int GetGroupParticipants(osn_contact group, osn_contact* out, unsigned capacity);
    // Renames or relocates the group ("name", "location"); false for a name over 64 bytes or a
    // location over 32764; true without sending when nothing changes.
    bool SetGroupProfile(osn_contact group, const rt::String_Ref& json);
    // Asks to add or remove persons; the group stays as it is until the relay brings the change.
    bool AdjustGroupParticipants(osn_contact group, const osn_contact* handles, unsigned count, bool add);
    // Leaves the group, or, as its owner holding its keys, dismisses it.
    bool LeaveGroup(osn_contact group, bool dismiss);
    // Befriends a co-member who allows it (profile flag 0x08) with a text of at most 3072 bytes.
    bool AddCojoinContactAsFriend(osn_contact user, osn_contact group, const rt::String_Ref& text);

    // What the relay's group slots ask of the book. Each member is first made a contact
    // (_SetupCojoinContacts); a member address held by a record other than a person or a deletion
    // record fails the whole call and leaves the book as it was.
    ContactGroup* CreateGroupFromRelay(const jxq::MrcContactProfile& profile, const jxq::MrcGroupInfo& info,
                                       const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                                       jxq::NetTimestamp time, const jxq::MrcRootSecretSeed* seed);
    // A new record with the member list, in the old one's place.
    ContactGroup* ReplaceGroupMembership(const ContactGroup& group, const jxq::MrcGroupInfo& info,
                                         const jxq::MrcGroupMember* members, jxq::NetTimestamp time);
    bool SetGroupCoJoinContacts(const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                                const rt::String_Ref* names, uint32_t count);
    // Persons who left a group stay co-members only while another group of the user lists them.
    void UnsetGroupCoJoinContacts(Contact* const* contacts, uint32_t count);

    // Communities (contacts_communities.cpp, contacts_community_profile.cpp). A community's public
    // records are written only by the device that holds its keys (relationship bit 0x0200) and
    // read by anyone holding its link.
    //
    // A community of the user's with fresh keys, its profile stored and its records kept alive;
    // its handle, or -1.
    osn_contact CreateCommunity(const rt::String_Ref& name, osn_community_flag flags);
    // Joins a community, or answers the handle of the one at that address (reviving a left one).
    // The requested handle is -1, or 2 or 15 for the built-ins; any other answers -1.
    osn_contact _AddCommunity(const ContactAddress& address, const jxq::PublicKey& data_key,
                              const uint8_t secret[32], bool feed, osn_contact handle);
    // -1000 when the text holds no community link.
    osn_contact AddCommunityByLink(const rt::String_Ref& link);
    // False for a handle that names no community.
    bool FollowCommunity(osn_contact handle, bool follow);
    // Leaves (the record stays, 0x0400) or, for its creator only, dissolves (0x0300 and flag 0x1).
    bool LeaveCommunity(osn_contact handle, bool dissolve);
    // The flags of the community's profile masked; 0 when it cannot be read.
    osn_community_flag GetCommunityFlag(osn_contact handle, osn_community_flag mask);
    // One bit set (value non-zero) or cleared, or with 0xFFFF all the flags; the new flags, 0 when
    // refused (several bits, no keys, no profile).
    osn_community_flag SetCommunityFlag(osn_contact handle, osn_community_flag flag, uint16_t value);
    // A named member of the profile (texts escaped, numbers of exactly 8 bytes) or a picture.
    bool SetCommunityData(osn_contact handle, osn_community_data_key key, const void* data, uint32_t length);
    // A text unescaped, a number as 8 bytes (0 when absent), a picture's bytes, possibly later
    // through the fetch; false without a profile or picture.
    bool GetCommunityData(osn_contact handle, osn_community_data_key key, std::string& out,
                          const osn_async_data_fetch* fetch);
    // A feed link (flag 0x10, or flags 0 and a feed community) or an entry link.
    bool CreateCommunityEntryLink(osn_contact handle, rt::String& out);
    // The JSON array of the entry links of the user's public communities, not dissolved.
    void PopulatePublicCommunityLinks(rt::String& out);
    // That list to the user's public slot 4.
    void _RebuildPublicCommunityList();
    // The addresses of the communities the user holds the keys of, but the system community.
    void PopulateOwnedCommunityAddress(std::vector<ContactAddress>& out) const;
    // Keeps (on) or stops keeping the public records (slots 1 to 3) of a community's data key
    // alive; without a key, those of every community.
    void TraceCommunityKey(bool on, const jxq::PublicKey* data_key);
    // The community of a relay swarm, or null.
    const ContactCommunity* GetContactCommunity(const jxq::DhtAddress& swarm) const;

    // Profiles and display names (contacts_profiles.cpp).
    //
    // Reads "name", "gender" (not for communities), "location" and "flag" of the object at the
    // first "{" into the record; for the own record the node keeps the name and flag too. Whether
    // bit 0 of the social flag changed.
    bool _CopyContactProfileFromJson(Contact* contact, const rt::String_Ref& json);
    // Whether the profile differs from what the record holds.
    bool _NeedUpdateProfile(const Contact* contact, const rt::String_Ref& json) const;
    // A contact's refreshed profile: read in when it differs (light save); a community also takes
    // its owner key from "owner_greeting" while it has none.
    void UpdateProfile(osn_contact handle, const rt::String_Ref& json);
    // In place when it fits, else on a new record under the same handle; false for handle 0 and
    // for records other than persons, groups and communities.
    bool SetContactDisplayName(osn_contact handle, const rt::String_Ref& name);
    rt::String_Ref GetContactDisplayName(osn_contact handle) const;

private:
    SocialNode& _node;
    os::ThreadSafeMutable<ContactList> _list;
    std::atomic<int64_t> _revision{0};
    std::atomic<bool> _initialised{false};
    // Replaced while readers run: the previous record goes through deferred deletion.
    std::atomic<const Contact*> _myself{nullptr};
    std::atomic<const Contact*> _system_alert{nullptr};
    ContactAddress _system_alert_address;
    ext::RocksDB _contact_data;
    ext::RocksDB _group_avatars;
    ext::RocksDB _id_map;
    std::atomic<bool> _runtime_changed{false};
    std::atomic<bool> _save_pending{false};
    // The user store's "last_obs", read once per sign-in: every message asks for it.
    static constexpr int64_t OBSERVATORY_UNREAD = INT64_MIN;
    mutable std::atomic<int64_t> _last_observatory{OBSERVATORY_UNREAD};

    // Draws the first free handle of at least 17 for the identity.
    static osn_contact _DrawHandle(const uint8_t identity[CONTACT_IDENTITY_SIZE], const ContactList& list);
    void _WriteRuntimeData(const Contact& contact);
    void _RemoveFromBook(ContactBase* record, int64_t now);
    void _RemoveTinyGroup(ContactGroup* group, int64_t now);
    void _DeleteContactData(const Contact& contact);
    bool _IsSystemAlertUser() const;
    // The sign-in's load of the two database copies; false when the stored image is damaged.
    bool _LoadDatabase(bool create, osn_social_flag flag, bool& changed);
    // The system-alert account is the one common contact point of the relay.
    void _SetCommonContactPoints();
    void _CloseStores();
    // The image of the current snapshot to the replicated store.
    void _SaveReplicatedCopyNow();
    // Publishes a new own or system-alert record; the previous one leaves through deferred deletion.
    void _ReplaceBuiltIn(std::atomic<const Contact*>& slot, Contact* record);
    // Composes for the one contact (with further recipients for the relay) and broadcasts; false
    // when the node sends nothing or the relay cannot address the contact.
    bool _SendToContact(osn_contact handle, uint16_t action, uint64_t time, const osn_content* content,
                        uint32_t options, const Contact* const* additional = nullptr,
                        unsigned additional_count = 0);
    // Makes the group record of the members (n at most 10) in the list being changed; without a
    // profile or a group info it is a new group of the user's, with a fresh seed and id.
    ContactGroup* _CreateGroup(ContactList& list, Contact* const* members, uint32_t n, int64_t time,
                               const jxq::MrcContactProfile* profile, const jxq::MrcGroupInfo* info,
                               const jxq::MrcRootSecretSeed* seed);
    // Makes every address a person of the list (the user's own answers the own record); the
    // records into out when given. False when an address names another kind of record.
    bool _SetupCojoinContacts(ContactList& list, const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                              const rt::String_Ref* names, uint32_t count, Contact** out);
    void _TakeCoMember(Contact& person, const jxq::PublicKey& key, const jxq::PublicKey& data_key);
    ContactUser* _NewCoMember(const jxq::PublicKey& key, const jxq::PublicKey& data_key,
                              const rt::String_Ref& name);
    // A group the user belongs to (0x0100 or 0x0200) and that is tiny; null otherwise.
    ContactGroup* _ActiveGroup(osn_contact handle) const;
    // The key of the record's identity in the "idmap" family.
    static ext::SliceValue _IdMapKey(const ContactBase& record, uint8_t key[32]);
    // Communities: the record of a handle, and of one the user holds the keys of; null otherwise.
    const ContactCommunity* _GetCommunity(osn_contact handle) const;
    const ContactCommunity* _GetOwnedCommunity(osn_contact handle) const;
    // A fresh seed and community secret, and the keys, address, swarm and secrets made of them.
    bool _MakeCommunityKeys(ContactCommunity& community);
    std::string _NewCommunityProfile(const ContactCommunity& community, osn_community_flag flags,
                                     int64_t now) const;
    bool _LoadCommunityRecord(const ContactCommunity& community, uint32_t slot, std::string& out,
                              const osn_async_data_fetch* fetch);
    // Signed with the community's "PublicData" key; false without its keys.
    bool _SaveCommunityRecord(const ContactCommunity& community, uint32_t slot, const std::string& value);
    bool _SaveCommunityProfile(const ContactCommunity& community, const std::string& profile);
    // Communities the user holds the keys of, but the system community.
    void _CollectOwnedCommunities(std::vector<osn_contact>& out) const;
    // _DeserializeAndMerge; with own_copy the book's modified time also becomes the image's when
    // that is later.
    uint32_t _MergeImage(const unsigned char* data, unsigned length, bool own_copy);
};
} // namespace osn
