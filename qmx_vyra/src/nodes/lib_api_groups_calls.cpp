// The group and call families of the C interface: the book's tiny groups and the call application.
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/lib_api_node_calls.h"

using namespace osn;

namespace
{
WebrtcApp& Calls(QuorvelFullNode& node) { return node.GetUserModules().GetChatModules().calls; }

// Runs one operation on the call application and brings its result to int32_t, so the calls below
// can pass on what the application answers. The answer is 0 when the node cannot serve the call,
// and a caller cannot tell that from an operation that answers 0 itself. NodeCall returns the
// operation's result, so the lambdas may capture their arguments by reference.
template <typename Operation> int32_t CallAppCall(Operation&& operation)
{
    return NodeCall(0, [&](QuorvelFullNode& node) { return int32_t(operation(Calls(node))); });
}
} // namespace

extern "C"
{
    int32_t osn_group_create_tinygroup(const osn_contact* members, uint32_t count)
    {
        // Falls back to -1, where the other group calls here fall back to 0; a check for zero
        // alone would miss a node that is not started.
        return NodeCall(-1, [&](QuorvelFullNode& node)
                        { return node.GetContacts().CreateNewGroup(members, count); });
    }

    int32_t osn_group_set_profile(osn_contact group, const osn_cstr* profile)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node) {
                            return int32_t(node.GetContacts().SetGroupProfile(group, ArgumentText(profile)));
                        });
    }

    int32_t osn_group_participants(osn_contact group, osn_contact* out, uint32_t capacity)
    {
        // `out` is the caller's buffer and stays as it was when the node cannot serve the call, so
        // read it only as far as the answer allows.
        return NodeCall(0, [&](QuorvelFullNode& node)
                        { return node.GetContacts().GetGroupParticipants(group, out, capacity); });
    }

    int32_t osn_group_member_add(osn_contact group, const osn_contact* members, uint32_t count)
    {
        // Adding and removing share AdjustGroupParticipants, and only the last argument tells them
        // apart: true here adds the members, false in osn_group_member_remove takes them out.
        return NodeCall(
            0, [&](QuorvelFullNode& node)
            { return int32_t(node.GetContacts().AdjustGroupParticipants(group, members, count, true)); });
    }

    int32_t osn_group_member_remove(osn_contact group, const osn_contact* members, uint32_t count)
    {
        return NodeCall(
            0, [&](QuorvelFullNode& node)
            { return int32_t(node.GetContacts().AdjustGroupParticipants(group, members, count, false)); });
    }

    int32_t osn_group_leave(osn_contact group, bool flag)
    {
        return NodeCall(0, [&](QuorvelFullNode& node)
                        { return int32_t(node.GetContacts().LeaveGroup(group, flag)); });
    }

    int32_t osn_webrtc_offer(osn_contact contact, osn_cstr sdp, int32_t countdown)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Offer(contact, sdp, countdown); });
    }

    int32_t osn_webrtc_answer(osn_contact contact, osn_cstr sdp)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Answer(contact, sdp); });
    }

    int32_t osn_webrtc_reject(osn_contact contact)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Reject(contact); });
    }

    int32_t osn_webrtc_start(osn_contact contact)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Start(contact); });
    }

    int32_t osn_webrtc_close(osn_contact contact)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Close(contact); });
    }

    int32_t osn_webrtc_clean(osn_contact contact)
    {
        return CallAppCall([&](WebrtcApp& calls) { return calls.Clean(contact); });
    }

    uint32_t osn_webrtc_get_state(osn_contact)
    {
        // The contact is not used: the state belongs to the call application as a whole, so the
        // answer is the same for whichever contact is passed. It goes through NodeCall directly
        // because the answer is unsigned, which CallAppCall would turn into int32_t.
        return NodeCall(0u, [&](QuorvelFullNode& node) { return uint32_t(Calls(node).GetState()); });
    }

    osn_cstr osn_webrtc_get_spd(osn_contact contact, int32_t which)
    {
        // The text is passed on just as GetSPD gives it, with no ReturnText copy made here.
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node) { return Calls(node).GetSPD(contact, which); });
    }

    int32_t osn_webrtc_candidates(...) { return 0; }
}
