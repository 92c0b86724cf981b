// The community, address and block-list families of the C interface. The communities themselves
// are the communities module's (contact_seams.h); without one the calls answer as a book that holds
// none.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "qmx_vyra/src/nodes/block_list_command.h"
#include "qmx_vyra/src/nodes/lib_api_node_calls.h"
#include "qmx_vyra/src/nodes/node_community_acl_host.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace osn;

namespace
{
// A call on the communities module; `none` without one.
template <typename Answer, typename Operation> Answer CommunityCall(Answer none, Operation&& operation)
{
    // `none` serves twice: NodeCall answers it without a started node, and the inner lambda
    // without a module. Its type also fixes the return type, so callers spell it out: a bare 0
    // where uint64_t(0) stands would make Answer an int and cut a 64-bit number.
    return NodeCall(none,
                    [&](QuorvelFullNode& node)
                    {
                        NodeCommunities* communities = Operations(node).GetCommunities();
                        return communities ? operation(node, *communities) : none;
                    });
}

const ContactCommunity* CommunityOf(QuorvelFullNode& node, osn_contact handle)
{
    // A handle can name a record of another kind, and static_cast checks nothing, so the kind is
    // tested first. The result is null for an unknown handle as well; otherwise it is borrowed
    // from the book and not the caller's to free.
    const ContactBase* record = node.GetContacts().GetContact(handle);
    return record && record->GetKind() == CONTACT_COMMUNITY ? static_cast<const ContactCommunity*>(record)
                                                            : nullptr;
}

AddressBytes BytesOf(const osn_address& address)
{
    AddressBytes bytes;
    // The count comes from the destination's size, so `address.bytes` must hold at least that
    // many.
    std::copy(address.bytes, address.bytes + bytes.size(), bytes.begin());
    return bytes;
}

PreferenceManager& Preferences(QuorvelFullNode& node) { return node.GetUserModules().GetPreferences(); }
} // namespace

extern "C"
{
    // The unnamed fourth argument is not read, but its place has to stay: C callers pass by
    // position, and without it `feed` and `not_safe` would each take the value meant for the one
    // before.
    int32_t osn_community_create(const osn_cstr* name, bool is_public, bool linkable, bool, bool feed,
                                 bool not_safe)
    {
        // Each set argument contributes one bit. A public feed that is neither linkable nor unsafe
        // gives COMMUNITY_FLAG_PUBLIC | COMMUNITY_FLAG_FEED; with all four false the flags are 0.
        const uint16_t flags = (is_public ? COMMUNITY_FLAG_PUBLIC : 0) |
                               (linkable ? COMMUNITY_FLAG_LINKABLE : 0) | (feed ? COMMUNITY_FLAG_FEED : 0) |
                               (not_safe ? COMMUNITY_FLAG_NSFW : 0);
        return CommunityCall(-1, [&](QuorvelFullNode&, NodeCommunities& c)
                             { return c.CreateCommunity(ArgumentText(name), flags); });
    }

    osn_cstr osn_community_create_link(osn_contact community)
    {
        return CommunityCall(
            osn_cstr{0, nullptr},
            [&](QuorvelFullNode&, NodeCommunities& c)
            {
                // The link is written into a local string that dies with the lambda, so ReturnText
                // copies it into a block the caller releases with osn_free. A refused link is the
                // empty text, with nothing to free.
                rt::String link;
                return c.CreateCommunityEntryLink(community, link) ? ReturnText(link) : osn_cstr{0, nullptr};
            });
    }

    int32_t osn_community_add_bylink(const osn_cstr* link)
    {
        // Goes through the node's contact operations rather than CommunityCall, so the
        // missing-module test is not made here; -1 stands for a node that is not started.
        return NodeCall(-1, [&](QuorvelFullNode& node)
                        { return Operations(node).AddByCommunityLink(ArgumentText(link)); });
    }

    bool osn_community_load(osn_contact community, bool join)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            // The partner community is answered before any lookup: true for
                            // joining and leaving alike, with the relay left alone.
                            if(community == CONTACT_PARTNER_COMMUNITY)
                                return true;
                            const ContactCommunity* record = CommunityOf(node, community);
                            jxq::MessageRelayCore* relay =
                                node.QuorvelCore::GetNetworkCore().GetMessageRelay();
                            // The relay is as optional as the record: without either there is no
                            // swarm to act on, and the answer is false.
                            if(!record || !relay)
                                return false;
                            const jxq::DhtAddress swarm = record->GetSwarmAddress();
                            // One call serves both directions: `join` false leaves the swarm. The
                            // answer is the relay's own.
                            return join ? relay->Join(swarm) : relay->Leave(swarm);
                        });
    }

    int32_t osn_community_state(osn_contact community)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node)
                        {
                            const ContactCommunity* record = CommunityOf(node, community);
                            const jxq::SwarmBroadcast* swarms =
                                node.QuorvelCore::GetNetworkCore()._GetSwarmBroadcast();
                            // The state is read from the network and not from the communities
                            // module: 1 when the swarm broadcast has a non-zero id for the
                            // community's address. An unknown handle, another kind of contact or a
                            // core without swarm broadcast all give 0.
                            return int32_t(record && swarms &&
                                           swarms->GetSwarmIdFromAddress(record->GetSwarmAddress()) != 0);
                        });
    }

    bool osn_community_leave(osn_contact community, bool flag)
    {
        return CommunityCall(false,
                             [&](QuorvelFullNode& node, NodeCommunities& c)
                             {
                                 (void)c.NukeFeedHistory(community);
                                 (void)node.GetUserModules().GetChatModules().chats.NukeHistory(community);
                                 // Feed and chat history are erased before this step and their
                                 // answers dropped. The result therefore speaks for the leaving
                                 // alone, and on false the history may already be gone.
                                 return c.LeaveCommunity(community, flag);
                             });
    }

    osn_cstr osn_community_acl_refresh(const osn_cstr* request)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            const NodeCommunityAclHost host(node);
                            // The reference points into a temporary result. That lives until the
                            // end of the full expression, long enough for ReturnText to copy it;
                            // storing the reference in a variable first would leave it dangling.
                            return ReturnText(
                                rt::String_Ref(RefreshCommunityACL(host, ArgumentText(request))));
                        });
    }

    int32_t osn_community_set_data(osn_contact community, uint16_t key, const osn_cdata* value)
    {
        // `value` must point to a record, since its fields are read without a test. The answer is
        // 1 or 0, and 0 also stands for no node or no module.
        return CommunityCall(
            0, [&](QuorvelFullNode&, NodeCommunities& c)
            { return int32_t(c.SetCommunityData(community, key, value->data, value->length)); });
    }

    osn_cdata osn_community_get_data(osn_contact community, uint16_t key, const osn_async_data_fetch* fetch)
    {
        return CommunityCall(osn_cdata{0, nullptr},
                             [&](QuorvelFullNode&, NodeCommunities& c)
                             {
                                 std::string value;
                                 // An empty value comes back as {0, nullptr}, exactly like a
                                 // missing one, because ReturnBytes allocates nothing for zero
                                 // bytes. The value is copied out of the local string, and the
                                 // caller frees the copy.
                                 return c.GetCommunityData(community, key, value, fetch)
                                            ? ReturnBytes(value.data(), value.size())
                                            : osn_cdata{0, nullptr};
                             });
    }

    int32_t osn_community_set_number(osn_contact community, uint16_t key, uint64_t value)
    {
        uint8_t bytes[sizeof(value)];
        // Lowest byte first, whatever the host's own byte order: 258, or 0x0102, is stored as 02
        // 01 followed by six zero bytes. osn_community_get_number relies on this layout, and the
        // generic data calls see the same eight bytes under the key.
        for(size_t i = 0; i < sizeof(bytes); i++)
            bytes[i] = uint8_t(value >> (8 * i));
        return CommunityCall(0, [&](QuorvelFullNode&, NodeCommunities& c)
                             { return int32_t(c.SetCommunityData(community, key, bytes, sizeof(bytes))); });
    }

    uint64_t osn_community_get_number(osn_contact community, uint16_t key)
    {
        return CommunityCall(uint64_t(0),
                             [&](QuorvelFullNode&, NodeCommunities& c)
                             {
                                 std::string value;
                                 // No fetch record is passed, so no callback will follow. A value
                                 // shorter than eight bytes counts as no number, and a longer one
                                 // is read by its first eight bytes. The 0 for both failures looks
                                 // the same as a stored 0.
                                 if(!c.GetCommunityData(community, key, value, nullptr) || value.size() < 8)
                                     return uint64_t(0);
                                 uint64_t number = 0;
                                 // Both casts matter. Without uint8_t a byte of 0x80 or more could
                                 // be sign-extended and fill the higher bytes with ones; without
                                 // uint64_t the shifts of 32 and more would overflow an int. For
                                 // 02 01 00... the loop gives 2 | 1 << 8, which is 258.
                                 for(size_t i = 0; i < 8; i++)
                                     number |= uint64_t(uint8_t(value[i])) << (8 * i);
                                 return number;
                             });
    }

    uint16_t osn_community_get_flag(osn_contact community, uint16_t flag)
    {
        return CommunityCall(uint16_t(0), [&](QuorvelFullNode&, NodeCommunities& c)
                             { return c.GetCommunityFlag(community, flag); });
    }

    uint16_t osn_community_set_flag(osn_contact community, uint16_t flag, bool on)
    {
        return CommunityCall(uint16_t(0), [&](QuorvelFullNode&, NodeCommunities& c)
                             { return c.SetCommunityFlag(community, flag, on); });
    }

    osn_cstr osn_community_get_speaker(osn_contact community)
    {
        // Speakers come from the chat module, so this works without a communities module.
        return NodeCall(osn_cstr{0, nullptr}, [&](QuorvelFullNode& node)
                        { return node.GetUserModules().GetChatModules().chats.ListSpeaker(community); });
    }

    // Both accept any argument list, read none of it and answer 0 even without a node. Nothing is
    // hidden by them, though the calls below still query and unhide addresses in the preferences.
    int32_t osn_community_hide_deprecated(...) { return 0; }
    int32_t osn_address_hide_deprecated(...) { return 0; }

    bool osn_address_is_hidden_deprecated(const osn_address* address)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node) { return Preferences(node).IsHidden(BytesOf(*address)); });
    }

    bool osn_community_is_hidden_deprecated(const osn_address* address)
    {
        // Communities and plain addresses share one set of hidden addresses in the preferences, so
        // a single test serves both.
        return osn_address_is_hidden_deprecated(address);
    }

    int32_t osn_address_unhide_deprecated(const osn_address* address)
    {
        return NodeCall(0, [&](QuorvelFullNode& node)
                        { return int32_t(Preferences(node).UnhideAddress(BytesOf(*address))); });
    }

    bool osn_address_resolve_deprecated(const osn_cstr* text, osn_address* out)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            const NodeCommunityAclHost host(node);
                            ContactAddress address;
                            // The sense is inverted: a non-zero answer from ResolveAddress means
                            // it failed, and zero means `address` is filled.
                            if(ResolveAddress(host, ArgumentText(text), address))
                                return false;
                            // Reached on success alone, so `out` keeps its old contents when the
                            // text does not resolve or the node is not started.
                            std::memcpy(out->bytes, address.Bytes, sizeof(out->bytes));
                            return true;
                        });
    }

    osn_cstr osn_blocklist_control(const osn_cstr* command)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            // The host refers to the node and lives for this one command. The
                            // command is given the network's time rather than the device clock,
                            // and its temporary result is copied before the expression ends.
                            const NodeCommunityAclHost host(node);
                            return ReturnText(rt::String_Ref(BlockListCommand(
                                host, Preferences(node), ArgumentText(command), node.GetNetworkTime())));
                        });
    }
}
