/*
 * Holds the messages of the local API's error codes and finds one by binary search. The lookup
 * relies on the table's ascending order and on its last entry being the end marker, which is kept
 * out of the search.
 */
#include "qmx_net/src/api/api_errors.h"

#include <algorithm>
#include <iterator>

namespace jxq::_details
{
// New entries go in at their sorted place, or the binary search can miss them and their
// neighbours. The size counts the end marker and is repeated in the header's declaration, so both
// have to grow together. Codes may have gaps, as between 7 and 101.
const ApiError _api_errors[33] = {
    {1, "`module.action` is ill-formatted"},
    {2, "unavailable module in `$`"},
    {3, "unsupported action in `$`"},
    {4, "`arg` must be the last url query parameter"},
    {5, "the action is not supported on synchronous connection"},
    {6, "the action is not supported on asynchronous connection"},
    {7, "internal error"},
    {101, "core has been shutdown"},
    {102, "core has been initialized already"},
    {103, "`$` should be specified as a storage directory"},
    {105, "key `$` is unexpected"},
    {106, "`mrc.default_swarm` should be specified, since default swarm is not specified in the command "
          "line (/default_swarm:<dht_address_base16>)"},
    {107, "\"$\" is not a well-formatted encoding of a DHT address"},
    {108, "core is not initialized yet"},
    {109, "`$` is not specified or is ill-formatted"},
    {110, "`seed` or `mnemonic` should be specified for user sign-in"},
    {111, "`seed` or `mnemonic` is ill-formatted"},
    {112, "corrupted sign-in secret data derived from `seed` or `mnemonic`"},
    {113, "recipient \"$\" is not found"},
    {114, "`$` is not a well-formatted base64 encoding of 32-byte data"},
    {115, "contact is not exist"},
    {116, "`$` should be a positive integer of 16 bits"},
    {117, "action is not available without a sign-in user"},
    {118, "swarm \"$\" is not available"},
    {119, "no default swarm available"},
    {120, "media relay core (MDS) is not available"},
    {121, "media blob `$` is not exist"},
    {122, "access to media blob `$` is not authorized"},
    {123, "asynchronous gdp data loading is timeout"},
    {124, "message relay core(MRC) is not available"},
    {125, "`address` must be different to default swarm"},
    {126, "this extended swarm does not exist"},
    {API_ERROR_END, {}},
};

rt::String_Ref LookupApiError(uint32_t code)
{
    auto end = std::end(_api_errors) - 1; // the terminating entry bounds the search
    // This finds the first entry whose code is not below the wanted one, so the code still has to
    // be compared. For 104 it stops at 105 and the answer is empty; for 200 it reaches the end,
    // which must not be read as a match.
    auto at = std::lower_bound(std::begin(_api_errors), end, code,
                               [](const ApiError& e, uint32_t c) { return e.Code < c; });
    return at != end && at->Code == code ? at->Message : rt::String_Ref();
}
} // namespace jxq::_details
