#pragma once
// jxq::MrcCloudBatch: the cloud service's answer for one minute of relay messages, a JSON array of
// {"swarm": <address text>, "data": [<Base64 message>...]} elements, handed on message by message.
// An element whose swarm text is not an address (40 hex digits, 32 Base32 or 28 Base64
// characters) has its messages dropped; a data string that is not Base64 or not a whole message is
// dropped alone.
//
// Threads: a pure function; deliver runs on the caller's thread.
// On failure: false, and the minute stays unfetched, for a text that is not a JSON array or an
// element that lacks "swarm" or "data" or holds a member of the wrong kind (logged as "Catch
// Exception!"); the messages handed on before it stay handed on.
#include "qmx_net/src/dht/dht_address.h"

#include <functional>
#include <string_view>

namespace jxq
{
namespace MrcCloudBatch
{
using Deliver = std::function<void(const DhtAddress& swarm, std::string_view message)>;
bool HandOn(std::string_view answer, const Deliver& deliver);
} // namespace MrcCloudBatch
} // namespace jxq
