/*
 * Answers one JSON command on the block list. The text is parsed, the operation read and the
 * address resolved once, before the operation is chosen; each branch then decides whether a failed
 * resolution matters to it. Every path returns a JSON text.
 */
#include "qmx_vyra/src/nodes/block_list_command.h"

#include "qmx_vyra/src/base/community_acl.h"
#include "qmx_vyra/src/base/osn_error.h"
#include "qmx_vyra/src/base/preference_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace osn
{
namespace
{
AddressBytes BytesOf(const ContactAddress& address)
{
    AddressBytes bytes;
    std::copy(address.Bytes, address.Bytes + bytes.size(), bytes.begin());
    return bytes;
}

// A command without "op", or one that is no object, means "list". An "op" that is not a string
// gives an empty text, which matches no operation.
std::string Operation(const nlohmann::json& command)
{
    const auto op = command.is_object() ? command.find("op") : command.end();
    if(op == command.end())
        return "list";
    return op->is_string() ? op->get<std::string>() : std::string();
}

std::string Changed(bool changed)
{
    return changed ? JsonResponseSuccess() : JsonResponseError(make_error_code(OsnErrc::state_unchanged));
}
} // namespace

std::string BlockListCommand(const CommunityAclHost& host, PreferenceManager& preferences,
                             const rt::String_Ref& command, int64_t now)
{
    // The last argument turns parse exceptions off; malformed text comes back as a discarded value
    // instead.
    const nlohmann::json parsed =
        nlohmann::json::parse(command.Begin(), command.Begin() + command.GetLength(), nullptr, false);
    if(parsed.is_discarded())
        return JsonResponseError(make_error_code(OsnErrc::invalid_json));
    const std::string op = Operation(parsed);
    ContactAddress address, entry;
    const std::error_code resolved = ResolveAddress(host, parsed, address, nullptr, &entry);
    if(op == "block" && !resolved)
        return Changed(preferences.BlockControl_Block(BytesOf(address), BytesOf(entry), now));
    if(op == "unblock" && !resolved)
        return Changed(preferences.BlockControl_Unblock(BytesOf(address)));
    // Only a missing address is accepted here; one that is present but does not resolve falls
    // through to the error below.
    if(op == "list" && (!resolved || resolved == make_error_code(OsnErrc::missing_field)))
    {
        nlohmann::json list;
        const bool listed = preferences.BlockControl_List(resolved ? AddressBytes{} : BytesOf(address), list);
        if(!resolved && !listed)
            return JsonResponseError(make_error_code(OsnErrc::address_not_in_list));
        return JsonResponseData(list);
    }
    // The resolution's error comes first, so an unknown operation is reported as such only when
    // its address resolved.
    return JsonResponseError(resolved ? resolved : make_error_code(OsnErrc::missing_operator));
}
} // namespace osn
