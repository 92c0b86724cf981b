#pragma once
// The block-list command of the pages: a JSON object with "op" ("block", "unblock" or "list", the
// last when absent) and the address in any of the forms the contact resolution reads ("addr",
// "address", "link", "open_id", "openid", "open_address", "greeting", "id"). The answer is
// {"data":{"success":true}}, {"data":list} for a list, or {"error":{"code":N,"message":T}}:
// 4097 for no JSON, 4102 when blocking or unblocking changes nothing, 8197 when a listed address
// is not in the list, 8196 for another operation, and the resolution's error for an address that
// does not resolve. "list" without an address lists everything.
//
// Threads: any; the host and the preferences lock for themselves.
// On failure: every answer is one of the JSON answers above.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <string>

namespace osn
{
class CommunityAclHost;
class PreferenceManager;

// now: the network time a block is stamped with.
std::string BlockListCommand(const CommunityAclHost& host, PreferenceManager& preferences,
                             const rt::String_Ref& command, int64_t now);
} // namespace osn
