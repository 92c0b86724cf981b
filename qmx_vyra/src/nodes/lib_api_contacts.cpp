// The contact family of the C interface.
#include "qmx_vyra/src/nodes/lib_api_contacts.h"

#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/group_avatar.h"
#include "qmx_vyra/src/base/pelmixo.h"
#include "qmx_vyra/src/nodes/lib_api_node_calls.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

#include <cstring>
#include <memory>

using namespace osn;

namespace
{
// The book's own key: osn_contact_set_data refuses it, while osn_contact_get_data does not treat
// it specially.
constexpr osn_contact_data_key BOOK_RUNTIME_DATA = 1;
constexpr uint32_t PROFILE_FETCH_MS = 5000;

// The caller's fetch record behind the node's own, which first keeps an arriving profile in the
// book; it frees itself once called.
struct ProfileFetch
{
    // The record handed to the node, whose cookie leads back to this object. The caller's record
    // is copied beside it, so it need not outlive the call, and the contact is kept as a handle
    // because a pointer into the book could go stale during the wait.
    osn_async_data_fetch outer;
    osn_async_data_fetch caller;
    osn_contact contact;

    static void Arrived(void* self, osn_cdata* data)
    {
        // Ownership is taken first, so the object is freed on every way out. This must therefore
        // run exactly once for each record: not at all would leak it, and twice would use freed
        // memory.
        std::unique_ptr<ProfileFetch> fetch(static_cast<ProfileFetch*>(self));
        // Looked up afresh, since the node may have been terminated during the wait. The profile
        // is then not kept, but the caller is still answered.
        QuorvelFullNode* node = StartedNode();
        if(node && data && data->length)
            node->GetContacts().UpdateProfile(
                fetch->contact, rt::String_Ref(reinterpret_cast<const char*>(data->data), data->length));
        // The caller is told after the book is updated, so a callback that reads the contact meets
        // the new profile. `data` is passed on as it came, null included.
        fetch->caller.callback(fetch->caller.cookie, data);
    }
};

void Deliver(const osn_async_data_fetch* fetch, osn_cdata data)
{
    // An empty answer reaches the callback as a null pointer. Otherwise it gets the address of a
    // local parameter, valid only during the callback, and the bytes stay with whoever called
    // Deliver, who also returns them to the C caller.
    if(fetch && fetch->callback)
        fetch->callback(fetch->cookie, data.length ? &data : nullptr);
}

// Only the pointer type changes: no copy is made, so the result is the same block and is to be
// freed once.
osn_cstr AsText(osn_cdata data) { return {data.length, reinterpret_cast<const char*>(data.data)}; }

osn_cdata Identicon(const Contact& contact, const osn_async_data_fetch* fetch, bool deliver)
{
    osn_cdata picture = contact.GenerateIdenticon();
    // `deliver` is false when the fetch record has already gone to the node; answering here too
    // would call the caller's callback a second time.
    if(deliver)
        Deliver(fetch, picture);
    return picture;
}

// The members' pictures are their published avatars.
class NodeGroupAvatarHost final : public GroupAvatarHost
{
public:
    explicit NodeGroupAvatarHost(QuorvelFullNode& node) : _node(node) {}
    const Contact* FindContact(const ContactAddress& address) const override
    {
        return _node.GetContacts().GetContact(address);
    }
    std::string LoadAvatar(const Contact& person) const override
    {
        // 2 selects the avatar, as 1 does the profile. With no fetch record this takes what the
        // load returns at once and waits for nothing, so a member whose avatar is not at hand
        // yields an empty string.
        osn_cdata avatar = _node.LoadPublicDataFromDkvs(2, person, nullptr);
        std::string bytes(reinterpret_cast<const char*>(avatar.data), avatar.length);
        // The bytes are already copied into the string, so the returned block is released here. An
        // empty avatar needs no test, since osn_free accepts null.
        osn_free(const_cast<uint8_t*>(avatar.data));
        return bytes;
    }

private:
    QuorvelFullNode& _node;
};

osn_cdata GroupAvatar(QuorvelFullNode& node, const ContactGroup& group, const osn_async_data_fetch* fetch)
{
    // The mosaic is made for tiny groups alone; other groups get an identicon, delivered at once
    // because nothing is being fetched.
    if(!group.IsTinyGroup())
        return Identicon(group, fetch, true);
    const NodeGroupAvatarHost host(node);
    // The book's own avatar cache is passed in, so it outlives this call while the host does not.
    // An empty mosaic falls back to the identicon below.
    const std::string mosaic = LoadGroupAvatar(group, host, node.GetContacts().GetGroupAvatarCache());
    if(mosaic.empty())
        return Identicon(group, fetch, true);
    osn_cdata picture = ReturnBytes(mosaic.data(), mosaic.size());
    // Callback and return value share the one block. The C caller releases it through the return
    // value, so a callback must not free it.
    Deliver(fetch, picture);
    return picture;
}
} // namespace

extern "C"
{
    const osn_contact_info* osn_contact_get(osn_contact contact, uint32_t* count)
    {
        // The type is spelled out because a bare nullptr would make the answer type nullptr_t. The
        // pointer handed out leads into a record that belongs to the library, so it is not for
        // osn_free.
        return NodeCall<const osn_contact_info*>(nullptr,
                                                 [&](QuorvelFullNode& node) -> const osn_contact_info*
                                                 {
                                                     if(contact == CONTACT_PARTNER_COMMUNITY)
                                                         return &Pelmixo::Get();
                                                     return Operations(node).Info(contact, count);
                                                 });
    }

    const osn_contact_info* osn_contact_by_address(const osn_address* address, osn_contact* out)
    {
        return NodeCall<const osn_contact_info*>(nullptr,
                                                 [&](QuorvelFullNode& node)
                                                 {
                                                     *out = -1;
                                                     // `out` is preset to -1, which names no record,
                                                     // before the lookup. Without a started node the
                                                     // lambda does not run and `out` keeps its old value.
                                                     return Operations(node).Info(AddressOf(*address), out);
                                                 });
    }

    osn_contact_list osn_contact_populate(uint8_t type)
    {
        return NodeCall(osn_contact_list{0, nullptr},
                        [&](QuorvelFullNode& node) { return Operations(node).Populate(type); });
    }

    osn_cstr osn_contact_open_address(osn_contact contact)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node) { return Operations(node).OpenAddress(contact); });
    }

    osn_cstr osn_contact_profile(osn_contact contact, const osn_async_data_fetch* fetch)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            if(contact == CONTACT_PARTNER_COMMUNITY)
                            {
                                osn_cdata profile = PelmixoProfile::Profile();
                                Deliver(fetch, profile);
                                return AsText(profile);
                            }
                            const ContactBase* record = node.GetContacts().GetContact(contact);
                            // A missing record is given the kind CONTACT_DELETED, so the single
                            // test below turns it away together with the kinds that have no
                            // profile here, and the later cast meets a real record.
                            const ContactType kind = record ? record->GetKind() : CONTACT_DELETED;
                            if(kind != CONTACT_USER && kind != CONTACT_COMMUNITY)
                            {
                                // The callback is answered with null at once; otherwise the caller
                                // would wait for a fetch that was not begun.
                                Deliver(fetch, {0, nullptr});
                                return osn_cstr{0, nullptr};
                            }
                            // Without a store nobody would call, and free, the node's record.
                            ProfileFetch* ours =
                                fetch && node.GetReplicatedStore()
                                    ? new ProfileFetch{{&ProfileFetch::Arrived, nullptr, PROFILE_FETCH_MS},
                                                       *fetch,
                                                       contact}
                                    : nullptr;
                            // The cookie is the object's own address, known only once it is
                            // constructed, and it must be set before the load receives the record.
                            if(ours)
                                ours->outer.cookie = ours;
                            // From here the record belongs to the load, and Arrived frees it, so
                            // `ours` must not be touched after this call. Without a fetch record
                            // the load gets null and the answer is whatever is at hand.
                            osn_cdata profile = node.LoadPublicDataFromDkvs(
                                1, *static_cast<const Contact*>(record), ours ? &ours->outer : nullptr);
                            // A profile that is at hand goes into the book here, just as Arrived
                            // does for one that comes later. The block itself is still returned
                            // and is the caller's to free.
                            if(profile.length)
                                node.GetContacts().UpdateProfile(
                                    contact, rt::String_Ref(AsText(profile).text, profile.length));
                            return AsText(profile);
                        });
    }

    osn_cdata osn_contact_avatar(osn_contact contact, const osn_async_data_fetch* fetch)
    {
        return NodeCall(osn_cdata{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            if(contact == CONTACT_PARTNER_COMMUNITY)
                            {
                                osn_cdata avatar = PelmixoProfile::Avatar();
                                Deliver(fetch, avatar);
                                return avatar;
                            }
                            const ContactBase* record = node.GetContacts().GetContact(contact);
                            // Not every record in the book is a Contact, so IsContact must hold
                            // before the casts below.
                            if(!record || !record->IsContact())
                            {
                                Deliver(fetch, {0, nullptr});
                                return osn_cdata{0, nullptr};
                            }
                            const auto& person = *static_cast<const Contact*>(record);
                            if(record->GetKind() == CONTACT_GROUP)
                                return GroupAvatar(node, static_cast<const ContactGroup&>(person), fetch);
                            // The caller's own record goes straight to the node, without a wrapper
                            // as for profiles, because an arriving avatar is not kept in the book.
                            osn_cdata avatar = node.LoadPublicDataFromDkvs(2, person, fetch);
                            // The identicon stands in when no avatar is at hand. It is returned
                            // but not delivered, as the fetch record is already with the node.
                            return avatar.length ? avatar : Identicon(person, fetch, false);
                        });
    }

    bool osn_contact_set_display_name(osn_contact contact, const osn_cstr* name)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return Operations(node).SetDisplayName(contact, ArgumentText(name)); });
    }

    int32_t osn_contact_set_data(osn_contact contact, osn_contact_data_key key, const osn_cdata* value)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node)
                        {
                            // Refusing the key gives the same 0 as a failed write, so a caller
                            // cannot overwrite the book's runtime data through this call.
                            if(key == BOOK_RUNTIME_DATA)
                                return 0;
                            return int32_t(
                                node.GetContacts().SetContactData(contact, key, value->data, value->length));
                        });
    }

    osn_cdata osn_contact_get_data(osn_contact contact, osn_contact_data_key key)
    {
        return NodeCall(osn_cdata{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            std::string value;
                            // A missing value and an empty one both come back as {0, nullptr};
                            // anything else is a copy for the caller to free.
                            return node.GetContacts().GetContactData(contact, key, value)
                                       ? ReturnBytes(value.data(), value.size())
                                       : osn_cdata{0, nullptr};
                        });
    }

    int32_t osn_contact_get_flag(osn_contact contact, osn_social_flag mask)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node)
                        {
                            const ContactBase* record = node.GetContacts().GetContact(contact);
                            // The answer is 1 or 0, not the bits themselves, and one shared bit is
                            // enough: flags 0x05 under mask 0x06 share 0x04 and give 1. Records
                            // that are not contacts give 0.
                            return int32_t(record && record->IsContact() &&
                                           (static_cast<const Contact*>(record)->GetSocialFlag() & mask));
                        });
    }

    bool osn_contact_set_flag(osn_contact contact, osn_social_flag flag, bool on)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return node.GetContacts().SetContactFlag(contact, flag, on); });
    }

    bool osn_contact_remove(osn_contact contact, bool erase)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            // Handles are ordered so that the user, the system records and the
                            // partner community lie at 15 or below, and negative ones name no
                            // record. One comparison protects them all.
                            if(contact <= CONTACT_PARTNER_COMMUNITY)
                                return false;
                            // The sense turns round here: Remove receives the opposite of `erase`.
                            // The true that follows says the request was passed on, not that a
                            // record existed.
                            Operations(node).Remove(contact, !erase);
                            return true;
                        });
    }

    int32_t osn_contact_add_bylink(const osn_cstr* link, const osn_cstr* text)
    {
        return NodeCall(-1, [&](QuorvelFullNode& node)
                        { return Operations(node).AddByLink(ArgumentText(link), ArgumentText(text)); });
    }

    int32_t osn_contact_add_bygreeting(const osn_greeting* greeting)
    {
        return NodeCall(-1, [&](QuorvelFullNode& node)
                        { return Operations(node).AddByGreeting(AsAttachment(*greeting)); });
    }

    int32_t osn_contact_add_by_openaddress(const osn_cstr* address, const osn_cstr* text)
    {
        return NodeCall(-1,
                        [&](QuorvelFullNode& node)
                        {
                            osn_greeting record;
                            // The address text is decoded into a greeting first; a text that does
                            // not decode ends with -1 before the book is touched.
                            if(!GreetingFromText(ArgumentText(address), record, nullptr))
                                return -1;
                            // Both keys have the same type, so swapping them in the AddByAddress
                            // call would still compile. The public key goes first, the data key
                            // second.
                            jxq::PublicKey key, data_key;
                            std::memcpy(key.Bytes, AsAttachment(record).PublicKey, sizeof(key.Bytes));
                            std::memcpy(data_key.Bytes, AsAttachment(record).DataKey, sizeof(data_key.Bytes));
                            return Operations(node).AddByAddress(key, data_key, ArgumentText(text));
                        });
    }

    int32_t osn_contact_add_incommunity(osn_contact community, const osn_greeting* greeting,
                                        const osn_cstr* text)
    {
        return NodeCall(-1,
                        [&](QuorvelFullNode& node) {
                            return Operations(node).AddByCommunity(community, AsAttachment(*greeting),
                                                                   ArgumentText(text));
                        });
    }

    int32_t osn_contact_add_ingroup(osn_contact group, osn_contact member, const osn_cstr* text)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node) {
                            // The book takes the member before the group, the reverse of this
                            // function's own order. Both are plain integers, so the compiler would
                            // not notice a swap.
                            return int32_t(node.GetContacts().AddCojoinContactAsFriend(member, group,
                                                                                       ArgumentText(text)));
                        });
    }

    // Accepts any arguments, reads none and answers -1, the same value the other add calls give
    // without a started node.
    int32_t osn_contact_add_byaddress(...) { return -1; }
}
