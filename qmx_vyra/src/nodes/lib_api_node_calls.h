#pragma once
// What the contact-side C calls share: a counted call on the started node, and the node's parts
// they reach.
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn
{
// A counted call on the signed-in user: the operation's answer, or `refused` while the node is not
// started, a sign-out holds the fence, or no user has finished signing in (a sign-in writes the
// user's keys that the book reads, and is not fenced).
template <typename Answer, typename Operation> Answer NodeCall(Answer refused, Operation&& operation)
{
    return CountedCall(refused,
                       [&](QuorvelFullNode& node) -> Answer
                       { return node.IsReady() ? Answer(operation(node)) : refused; });
}

inline ContactOperations& Operations(QuorvelFullNode& node)
{
    return node.GetUserModules().GetContactOperations();
}

inline ContactAddress AddressOf(const osn_address& address)
{
    ContactAddress out;
    std::memcpy(out.Bytes, address.bytes, sizeof(out.Bytes));
    return out;
}
} // namespace osn
