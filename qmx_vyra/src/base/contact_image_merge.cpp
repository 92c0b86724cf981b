/*
 * Settles each difference between the local list and an image, and gathers in _flags whether the
 * list changed and whether it holds something the image lacks or has older. Run first creates or
 * updates from the image's contacts, then looks at local contacts the image lacks, then applies
 * the image's deletions, and last settles the anchors. A stored record becomes a local one through
 * _Allocate, which sets up its secret, and _ApplyFields, which copies the rest. Records leave
 * through _Drop, or stay as deletion records through _MarkDeleted.
 */
#include "qmx_vyra/src/base/contact_image_merge.h"

#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"

#include <set>
#include <vector>

namespace osn
{
using ContactInStore::StoredRecord;

namespace
{
// Takes whatever is not a community for a group, so the caller must have checked the kind.
bool HoldsKeys(const Contact& contact)
{
    if(contact.GetKind() == CONTACT_COMMUNITY)
        return static_cast<const ContactCommunity&>(contact).Owned;
    return static_cast<const ContactGroup&>(contact).GroupFlags & GROUP_FLAG_KEYS;
}

void HideStoredSeed(uint8_t* place, const uint8_t* stored_seed)
{
    jxq::MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, stored_seed, sizeof(seed.Bytes));
    (void)ContactKeys::HideSeed(place, seed);
}

void SetDisplayName(Contact& contact, const rt::String_Ref& name)
{
    char* text = const_cast<char*>(contact.Info.display_name.text);
    // Writes into the room of the old name, so the new one must not be longer; _CanUpdateInPlace
    // sees to that. Clearing first leaves no tail: "Marianne" changed to "Maria" would otherwise
    // keep "nne" behind it.
    std::memset(text, 0, contact.Info.display_name.length);
    if(name.GetLength())
        std::memcpy(text, name.Begin(), name.GetLength());
    contact.Info.display_name.length = uint32_t(name.GetLength());
}
} // namespace

uint32_t ContactImageMerge::Run()
{
    // Contacts go first: what is created here has its address in the image, so the search for
    // missing locals passes over it.
    for(const auto& [address, stored] : _image.Contacts())
        _MergeContact(stored);
    _MergeMissingLocals();
    _MergeDeletions();
    _MergeAnchors();
    return _flags;
}

void ContactImageMerge::_MergeContact(const StoredRecord& stored)
{
    // The index becomes OwnerIndex and must lie within the members. The skipped record still
    // counts as present in the image, so a local group of that address is not taken for missing.
    if(stored.Kind() == CONTACT_GROUP && stored.MemberIndex() >= stored.MemberCount())
        return; // names no member as the user
    Contact* local = _list.ByAddress.get(stored.Address());
    if(!local)
        return _Create(stored);
    if(local->GetKind() != CONTACT_DELETED)
        return _MergeExisting(*local, stored);
    // The deleted record's modified time is its deletion time. A contact returns only if the image
    // changed it later; on equal times the deletion stands.
    if(local->GetModified() >= stored.Modified())
    {
        _flags |= IMAGE_MERGE_LOCAL_NEWER;
        return;
    }
    _Drop(*local);
    _Create(stored);
}

void ContactImageMerge::_MergeExisting(Contact& local, const StoredRecord& stored)
{
    const int64_t image_time = stored.Modified(), local_time = local.GetModified();
    // For a person, equal times change nothing but still report the local side as newer. Groups
    // and communities use the strict comparison below, so equal times report nothing unless an
    // update is due.
    bool update = image_time > local_time;
    bool local_newer = local_time >= image_time;
    if(local.GetKind() == CONTACT_GROUP || local.GetKind() == CONTACT_COMMUNITY)
    {
        const bool owned = HoldsKeys(local);
        // With keys held here, an image record of relationship 0 never updates, even at time 200
        // against a local 100, and no flag is set. Without keys, a stored relationship other than
        // 0 updates even at time 100 against a local 200. In the remaining cases the later time
        // decides.
        if(owned && stored.Relationship() == 0)
            update = false;
        else if(!owned && stored.Relationship() != 0)
            update = true;
        local_newer = local_time > image_time;
    }
    if(update)
        _Update(local, stored);
    else if(local_newer)
        _flags |= IMAGE_MERGE_LOCAL_NEWER;
}

bool ContactImageMerge::_CanUpdateInPlace(const Contact& local, const StoredRecord& stored) const
{
    // The display name is overwritten where it lies, so a longer one needs a new block.
    if(local.GetKind() != stored.Kind() ||
       local.GetDisplayName().GetLength() < stored.DisplayName().GetLength())
        return false;
    if(stored.Kind() != CONTACT_GROUP)
        return true;
    const auto& group = static_cast<const ContactGroup&>(local);
    // The keys need their room behind the members.
    return group.MemberCount == stored.MemberCount() &&
           (!(stored.GroupFlags() & GROUP_FLAG_KEYS) || (group.GroupFlags & GROUP_FLAG_KEYS));
}

void ContactImageMerge::_Update(Contact& local, const StoredRecord& stored)
{
    if(!_CanUpdateInPlace(local, stored))
    {
        // The old record leaves the maps before its successor with the same address is inserted.
        _Drop(local);
        return _Create(stored);
    }
    _flags |= IMAGE_MERGE_CHANGED;
    // _ApplyFields copies neither name, so both are set here; on the other path _Allocate passes
    // them to the new record.
    local.SetName(stored.Name());
    SetDisplayName(local, stored.DisplayName());
    _ApplyFields(local, stored);
}

Contact* ContactImageMerge::_Allocate(const StoredRecord& stored) const
{
    const ContactAddress address = stored.Address();
    Contact* contact = nullptr;
    bool keyed = false;
    switch(stored.Kind())
    {
    case CONTACT_USER:
    {
        // The time passed differs by kind, but ApplyCommon later sets both the added and the
        // modified time from the stored record.
        ContactUser* person = ContactUser::Allocate(stored.Name(), stored.DisplayName(), stored.Modified());
        jxq::EC_Cryptography box;
        // A failed allocation leaves keyed false and skips the key setup, so a null contact is
        // never dereferenced.
        keyed = person && _node.SetupPeerCryptography(address, person->Secret, box);
        if(keyed)
            std::memcpy(person->BoxKey, box.Bytes, sizeof(person->BoxKey));
        contact = person;
        break;
    }
    case CONTACT_GROUP:
        // Answers null for more than 10 members, so such a stored group is left out.
        contact = ContactGroup::AllocateTinyGroup(stored.Name(), stored.MemberCount(),
                                                  stored.GroupFlags() & GROUP_FLAG_KEYS, stored.DisplayName(),
                                                  stored.Added());
        keyed = contact && _node.SetupPeerMutual(address, contact->Secret);
        break;
    default:
        contact = ContactCommunity::Allocate(stored.Name(), stored.CommunityFlags() & 1,
                                             stored.Gender() == FEED_COMMUNITY_GENDER, stored.DisplayName(),
                                             stored.Added());
        keyed = contact && _node.SetupCommunityMutual(address, contact->Secret);
    }
    if(contact && !keyed)
    {
        // Freed at once rather than deferred, because the record was never listed and no reader
        // can hold it.
        Contact::Free(contact);
        return nullptr;
    }
    return contact;
}

void ContactImageMerge::_Create(const StoredRecord& stored)
{
    Contact* contact = _Allocate(stored);
    if(!contact)
        return;
    // The fields, the address among them, are filled before the insertion, so the list never holds
    // a half-built record.
    _ApplyFields(*contact, stored);
    if(contact->GetKind() == CONTACT_COMMUNITY)
        static_cast<ContactCommunity*>(contact)->UpdateSwarmAddressFromSoicialId();
    _book._InsertContact(contact, _list);
    _flags |= IMAGE_MERGE_CHANGED;
}

void ContactImageMerge::_ApplyFields(Contact& contact, const StoredRecord& stored) const
{
    ContactInStore::ApplyCommon(stored, contact);
    switch(contact.GetKind())
    {
    case CONTACT_USER:
    {
        auto& person = static_cast<ContactUser&>(contact);
        std::memcpy(person.GreetingSecret, stored.GreetingSecret(), sizeof(person.GreetingSecret));
        person.SetupSendingRoute(_node.GetMyAddress());
        break;
    }
    case CONTACT_GROUP:
    {
        auto& group = static_cast<ContactGroup&>(contact);
        // Read before the flags are overwritten: it tells whether this block has room for keys,
        // while the stored flags only tell whether the image carries them. Writing the seed needs
        // both.
        const bool room = group.GroupFlags & GROUP_FLAG_KEYS;
        group.GroupFlags = stored.GroupFlags();
        std::memcpy(group.GroupId, stored.GroupId(), GROUP_ID_SIZE);
        // The local count equals the stored one here, either from the allocation or from the check
        // in _CanUpdateInPlace.
        std::memcpy(group.GetMembers(), stored.Members(), ContactInStore::MEMBER_SIZE * group.MemberCount);
        if(room && (group.GroupFlags & GROUP_FLAG_KEYS))
            HideStoredSeed(ContactKeys::Place(group), stored.GroupSeed());
        group.OwnerIndex = stored.MemberIndex();
        group.InfoWord = stored.GroupWord();
        break;
    }
    default:
    {
        auto& community = static_cast<ContactCommunity&>(contact);
        std::memcpy(community.CommunitySecret, stored.CommunitySecret(), sizeof(community.CommunitySecret));
        // A seed the image does not carry (zero) never replaces the one held here.
        if(community.Owned && (stored.CommunityFlags() & 1))
            HideStoredSeed(ContactKeys::Place(community), stored.CommunitySeed());
    }
    }
    _book._LoadContactLocalRuntimeData(&contact);
}

void ContactImageMerge::_Drop(ContactBase& record)
{
    // The maps are cleared while the record can still be read, and the release is deferred because
    // readers may still hold it.
    _list.UnlistSecondary(&record);
    _list.ByHandle.erase(osn_contact(record.Handle));
    DeferRelease(&record);
}

void ContactImageMerge::_MarkDeleted(Contact& contact, int64_t time)
{
    if(contact.GetKind() == CONTACT_DELETED)
        return contact.SetModified(time); // its previous kind stays
    // Unlisted while it still has its old kind, then put back under its address alone, so that
    // _MergeDeletions and later merges find the deletion.
    _list.UnlistSecondary(&contact);
    contact.MarkAsDeleted(time);
    _list.ByAddress[contact.GetAddress()] = &contact;
    _list.NoteListed(&contact); // it now expires, maybe before anything the list knew of
}

void ContactImageMerge::_MergeMissingLocals()
{
    // Collected first, so that no record is marked while the map is being walked.
    std::vector<Contact*> missing;
    for(const auto& [handle, record] : _list.ByHandle)
        // The built-in communities are in no image; they stay.
        if(record && record->IsContact() && handle >= CONTACT_FIRST_DRAWN)
            if(auto* contact = static_cast<Contact*>(record); !_image.Contacts().count(contact->GetAddress()))
                missing.push_back(contact);
    const int64_t image_time = _image.Header().modified;
    for(Contact* contact : missing)
    {
        auto deletion = _image.Deletions().find(contact->GetAddress());
        bool deleted = deletion != _image.Deletions().end();
        // Without a deletion record the time is made up so that the 48 hours ended 1 ms before the
        // image's time: the new deletion record has already lapsed by then.
        int64_t time =
            deleted ? deletion->second.DeletionTime() : image_time - DELETION_RECORD_LIFETIME_MS - 1;
        // With a deletion at time 20, a contact added at 10 goes, while one added at 30 was added
        // again and stays. Without one, in hours, a book of 40 against an image of 100 loses the
        // contact, since 40 + 48 < 100; a book of 60 keeps it.
        bool goes =
            deleted ? contact->Added < time : _list.Modified + DELETION_RECORD_LIFETIME_MS < image_time;
        if(!goes)
        {
            _flags |= IMAGE_MERGE_LOCAL_EXTRA;
            continue;
        }
        _MarkDeleted(*contact, time);
        _flags |= IMAGE_MERGE_CHANGED;
    }
}

void ContactImageMerge::_MergeDeletions()
{
    const int64_t now = _node.GetNetworkTime();
    for(const auto& [address, stored] : _image.Deletions())
    {
        const int64_t time = stored.DeletionTime();
        // A lapsed deletion no longer acts here, though _MergeMissingLocals has already used it
        // whatever its age.
        if(time + DELETION_RECORD_LIFETIME_MS <= now)
            continue;
        if(Contact* local = _list.ByAddress.get(address))
        {
            // A deletion held here already is the same state, whatever its time: no save is owed.
            if(local->GetKind() == CONTACT_DELETED)
                continue;
            // Compares the last change, not the adding: a contact changed at or after the deletion
            // survives it.
            if(local->GetModified() >= time)
            {
                _flags |= IMAGE_MERGE_LOCAL_EXTRA;
                continue;
            }
            _MarkDeleted(*local, time);
        }
        else
        {
            // A whole record's room, so that every reader of the maps may look at it as a contact.
            ContactUser* deleted = ContactUser::Allocate({}, {}, time);
            if(!deleted)
                continue;
            if(!_node.SetupPeerMutual(address, deleted->Secret))
            {
                Contact::Free(deleted);
                continue;
            }
            std::memcpy(deleted->Address, address.Bytes, sizeof(deleted->Address));
            deleted->MarkAsDeleted(time);
            // Set after MarkAsDeleted so that the image's value stands; the record was allocated
            // as a person only for its room.
            deleted->DataKey[0] = stored.PreviousKind();
            _book._InsertContact(deleted, _list);
            _list.ByAddress[address] = deleted; // findable by address while it lives
        }
        _flags |= IMAGE_MERGE_CHANGED;
    }
}

void ContactImageMerge::_MergeAnchors()
{
    const int64_t image_time = _image.Header().modified;
    std::set<ContactAddress, ContactImageIndex::Less> held;
    std::vector<ContactBase*> gone;
    for(const auto& [handle, record] : _list.ByHandle)
    {
        if(!record)
            continue;
        ContactAddress secret = ContactImageIndex::KeyOf(record->Secret);
        // Secrets of every kind of record are gathered, so an image anchor whose secret is in use
        // here is not added again.
        held.insert(secret);
        if(record->GetKind() != CONTACT_GREETING_ANCHOR || _image.Anchors().count(secret))
            continue;
        // At image time 100, an anchor made at 90 and absent from the image was removed there and
        // goes; one made at 110 is news to the image and stays.
        if(record->GetModified() <= image_time)
            gone.push_back(record);
        else
            _flags |= IMAGE_MERGE_LOCAL_EXTRA;
    }
    for(ContactBase* anchor : gone)
    {
        _Drop(*anchor);
        _flags |= IMAGE_MERGE_CHANGED;
    }
    for(const auto& [secret, stored] : _image.Anchors())
    {
        if(held.count(secret))
            continue;
        // The mirror case: with the book last modified at 95, an image anchor created at 90 was
        // removed here and stays out, while one created at 97 is new and is added.
        if(stored.AnchorCreated() <= _list.Modified)
        {
            _flags |= IMAGE_MERGE_LOCAL_EXTRA;
            continue;
        }
        ContactSpecialPurpose* anchor =
            ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, stored.AnchorCreated(),
                                            stored.AnchorExpiry(), stored.AnchorSecret());
        if(!anchor)
            continue;
        _book._InsertContact(anchor, _list);
        _flags |= IMAGE_MERGE_CHANGED;
    }
}
} // namespace osn
