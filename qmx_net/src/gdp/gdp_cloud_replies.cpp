/*
 * Turns the service's JSON answers into numbers, hashes and verdicts for the cloud client. Each
 * reader parses its text first and checks types before it takes a value. Binary values pass
 * through Decode, which fixes their length, while the keys of the existence check are handed to
 * the callback as the texts they are.
 */
#include "qmx_net/src/gdp/gdp_cloud_replies.h"

#include "Nubo/core/os/sec/data_block.h"
#include "simple/http/http_status.h"
#include "simple/json.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
bool ReadAnswer(const nlohmann::json& value, int64_t& out)
{
    // Unsigned values are tested first because the JSON library counts them as integers too. One
    // above INT64_MAX is capped, so 2^63 becomes 2^63 - 1 instead of turning negative. Fractions
    // are refused.
    if(value.is_number_unsigned())
        out = int64_t(std::min<uint64_t>(value.get<uint64_t>(), uint64_t(INT64_MAX)));
    else if(value.is_number_integer())
        out = value.get<int64_t>();
    else
        return false;
    return true;
}

// Decodes into a block of its own and copies on success, so out stays as it was when the text is
// refused.
template <uint32_t N> bool Decode(const std::string& text, uint8_t* out)
{
    sec::DataBlock<N> block;
    if(!block.FromString(rt::String_Ref(text)))
        return false;
    std::memcpy(out, block.Bytes, N);
    return true;
}
} // namespace

bool ForEachCheckAnswer(std::string_view body, const std::function<void(const std::string&, int64_t)>& visit,
                        const std::function<void(const std::string&)>& skipped)
{
    simple::json reply;
    if(!reply.parse(body) || !reply.is_object())
        return false;
    for(const char* list : {"hv", "kkv", "khv"})
    {
        // A list that is absent is passed over silently; one of the wrong type is reported, and
        // the remaining lists are still read.
        auto member = reply.find(list);
        if(member == reply.end())
            continue;
        if(!member->is_object())
        {
            skipped(std::string(list) + " is not an object");
            continue;
        }
        for(const auto& [key, value] : member->items())
        {
            int64_t number = 0;
            if(ReadAnswer(value, number))
                visit(key, number);
            else
                skipped("the answer for " + key + " is not a number");
        }
    }
    return true;
}

bool ReadXMeta(std::string_view header, CloudByKeyMeta& out)
{
    simple::json value;
    std::string key, hash, record;
    if(!value.parse(header) || !value.get_kv("key", key) || !value.get_kv("gdp_hash", hash) ||
       !value.get_kv("dkvs_meta", record))
        return false;
    // Decode writes 160 bytes straight into the string, so it must have its full size first. On
    // false, out may be partly filled, for example with the key when the hash does not decode, and
    // must not be used.
    out.record.resize(CloudByKeyMeta::RECORD_SIZE);
    return Decode<HashValue::LEN>(key, out.key.Bytes) && Decode<HashValue::LEN>(hash, out.gdp_hash.Bytes) &&
           Decode<CloudByKeyMeta::RECORD_SIZE>(record, reinterpret_cast<uint8_t*>(out.record.data()));
}

bool IsUploadSettled(int status, std::string_view body)
{
    simple::json reply;
    // The status picks the member looked for: a 200 with "gdp_hash" and a 404 with "error" are
    // settled, while a 200 holding just "error" is not.
    return reply.parse(body) && reply.is_object() &&
           reply.contains(simple::is_http_status_2xx(status) ? "gdp_hash" : "error");
}

std::vector<HashValue> ReadUnconfirmedList(std::string_view body)
{
    simple::json reply, list;
    std::vector<HashValue> keys;
    if(!reply.parse(body) || !reply.get_kv("list", list) || !list.is_array())
        return keys;
    for(const auto& item : list)
    {
        HashValue key;
        if(item.is_string() && Decode<HashValue::LEN>(item.get<std::string>(), key.Bytes))
            keys.push_back(key);
    }
    return keys;
}
} // namespace jxq
