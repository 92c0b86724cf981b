#pragma once
// What the cloud client reads out of the cloud blob service's answers, each of which is outside
// input: the existence check's numbers, the "X-Meta" header of a download by key, an upload's
// reply and the list of unconfirmed keys.
//
// Threads: plain functions.
// On failure: what does not have the expected form is skipped (and said so through the skip
// callback) or answered false; nothing throws.
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jxq
{
// Visits every (unique key, number) of the lists "hv", "kkv" and "khv", in that order; entries
// that are not integers, and lists that are not objects, go to skipped with a reason. False when
// the body is not a JSON object.
bool ForEachCheckAnswer(std::string_view body, const std::function<void(const std::string&, int64_t)>& visit,
                        const std::function<void(const std::string&)>& skipped);

struct CloudByKeyMeta
{
    static constexpr uint32_t RECORD_SIZE = 160;

    HashValue key{};
    HashValue gdp_hash{};
    std::string record; // RECORD_SIZE bytes
};
// The header's object with "key", "gdp_hash" and "dkvs_meta" in a 32-byte text form each (160
// bytes for the record); false unless all three are there and decode.
bool ReadXMeta(std::string_view header, CloudByKeyMeta& out);

// The service took the item ("gdp_hash" with a 2xx) or refused it for good ("error" otherwise).
bool IsUploadSettled(int status, std::string_view body);

// The keys of an unconfirmed list's "list" that decode to 32 bytes; the others are skipped.
std::vector<HashValue> ReadUnconfirmedList(std::string_view body);
} // namespace jxq
