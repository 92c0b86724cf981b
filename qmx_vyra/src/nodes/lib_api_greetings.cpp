// The greeting and link family of the C interface: records read from pasted texts, and the
// public records a greeting's keys open.
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/lib_api_node_calls.h"

#include <cstring>

using namespace osn;

namespace
{
// The numbers choose which public record is loaded for a set of keys, so changing one makes its
// calls load another record.
enum : int
{
    SLOT_PROFILE = 1,
    SLOT_AVATAR = 2,
    SLOT_WALLPAPER = 3,
    SLOT_COMMUNITIES = 4,
};

// A public record of the greeting's keys: its "PublicData" key at 33, opened with its address.
osn_cdata LoadOfGreeting(QuorvelFullNode& node, int slot, const osn_greeting& greeting,
                         const osn_async_data_fetch* fetch)
{
    // The greeting is read in place as the relay's attachment layout, which supplies both keys:
    // the data key that goes into `data_key` and the public key that is passed beside it.
    const jxq::MrcAttachmentGreeting& keys = AsAttachment(greeting);
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, keys.DataKey, sizeof(data_key.Bytes));
    return node.LoadPublicDataFromDkvsWithSecret(slot, data_key, keys.PublicKey, fetch);
}
} // namespace

extern "C"
{
    bool osn_greeting_bylink(const osn_cstr* text, osn_greeting* out, int64_t* expiry_ms)
    {
        // The lambda ignores the node, yet the call still goes through NodeCall, so a text is
        // parsed only while the node can serve calls. `out` is dereferenced and must not be null;
        // `expiry_ms` is handed on as it came.
        return NodeCall(false, [&](QuorvelFullNode&)
                        { return GreetingFromText(ArgumentText(text), *out, expiry_ms); });
    }

    osn_cstr osn_greeting_profile(const osn_greeting* greeting, const osn_async_data_fetch* fetch)
    {
        return NodeCall(
            osn_cstr{0, nullptr},
            [&](QuorvelFullNode& node)
            {
                // The loaded block belongs to this call, so its bytes are copied into `stored`
                // before osn_free gives the block back. Freeing first would leave the profile to
                // be read from released memory.
                osn_cdata loaded = LoadOfGreeting(node, SLOT_PROFILE, *greeting, fetch);
                const std::string stored(reinterpret_cast<const char*>(loaded.data), loaded.length);
                osn_free(const_cast<uint8_t*>(loaded.data));
                // A length of 0 becomes a null pointer, which lets GreetingProfile tell a missing
                // record from a stored one and answer from the greeting alone.
                return ReturnText(
                    rt::String_Ref(GreetingProfile(*greeting, loaded.length ? &stored : nullptr)));
            });
    }

    osn_cdata osn_greeting_avatar(const osn_greeting* greeting, const osn_async_data_fetch* fetch)
    {
        return NodeCall(osn_cdata{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            osn_cdata avatar = LoadOfGreeting(node, SLOT_AVATAR, *greeting, fetch);
                            // A stored avatar is returned without another copy, and its block
                            // passes to the caller. Only an empty load goes on to the drawn
                            // picture.
                            if(avatar.length)
                                return avatar;
                            // The greeting's public key serves as the address from which the
                            // identicon is drawn, so no contact has to exist for it.
                            ContactAddress address;
                            std::memcpy(address.Bytes, AsAttachment(*greeting).PublicKey,
                                        sizeof(address.Bytes));
                            rt::String picture;
                            Identicon(address, picture);
                            // `picture` ends with this lambda, so the bytes must leave in a block
                            // of their own.
                            return ReturnBytes(picture.Begin(), picture.GetLength());
                        });
    }

    osn_cdata osn_greeting_wallpaper(const osn_greeting* greeting, const osn_async_data_fetch* fetch)
    {
        // Unlike the avatar, a missing wallpaper has no drawn substitute; the empty answer reaches
        // the caller.
        return NodeCall(osn_cdata{0, nullptr}, [&](QuorvelFullNode& node)
                        { return LoadOfGreeting(node, SLOT_WALLPAPER, *greeting, fetch); });
    }

    // Goes without NodeCall, so a link can be classified whether or not the node is started.
    osn_qrlink_type osn_link_get_type(const osn_cstr* text) { return QRLinks::Recognize(ArgumentText(text)); }

    osn_cdata osn_community_list_by_contact(osn_contact contact, const osn_async_data_fetch* fetch)
    {
        return NodeCall(osn_cdata{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            // The cast to Contact is unchecked, so IsContact has to hold first; an
                            // unknown handle gives a null record and the empty answer.
                            const ContactBase* record = node.GetContacts().GetContact(contact);
                            return record && record->IsContact()
                                       ? node.LoadPublicDataFromDkvs(
                                             SLOT_COMMUNITIES, *static_cast<const Contact*>(record), fetch)
                                       : osn_cdata{0, nullptr};
                        });
    }

    osn_cdata osn_community_list_by_greeting(const osn_greeting* greeting, const osn_async_data_fetch* fetch)
    {
        // Reads the same slot as the call by contact but takes the keys from the greeting, so its
        // owner need not be in the book.
        return NodeCall(osn_cdata{0, nullptr}, [&](QuorvelFullNode& node)
                        { return LoadOfGreeting(node, SLOT_COMMUNITIES, *greeting, fetch); });
    }
}
