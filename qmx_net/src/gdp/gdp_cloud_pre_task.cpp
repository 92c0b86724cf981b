/*
 * Builds the cloud client's get and post requests and converts them to and from text. Make and
 * CreateByJson both fill a fresh task and hand it out only when IsValidKind accepts the
 * combination of fields. The kind is not stored: it is worked out on each call from the hint's
 * slot, from whether upload_meta is empty, and from which of the two hashes is zero. Changing one
 * of those fields later therefore changes the kind and the unique key.
 */
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "simple/json.h"

namespace jxq
{
namespace
{
std::string Dump(const nlohmann::json& value)
{
    // Texts that are not UTF-8 are written with replacement characters rather than failing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// CloudUnhex compares the digit count with size, so a 32-byte hash needs exactly 64 digits and a
// text of another length is refused before decoding.
bool ReadHex(const simple::json& text, const char* key, void* out, size_t size)
{
    std::string digits;
    return text.get_kv(key, digits) && CloudUnhex(digits, out, size);
}
} // namespace

CloudPreTaskPtr CloudPreTask::Make(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                   const HashValue& key, std::string upload_meta, std::string specified_url)
{
    auto task = std::make_shared<CloudPreTask>();
    task->gdp_hash = hash;
    task->hint = hint;
    task->opt = options;
    task->dkvs_key = key;
    task->upload_meta = std::move(upload_meta);
    task->specified_url = std::move(specified_url);
    return task->IsValidKind() ? task : nullptr;
}

// Slots other than 1 all count as hash-addressed here. A get with both gdp_hash and dkvs_key set
// matches none of the kinds, so Make answers null for it.
bool CloudPreTask::is_hv_get() const
{
    return hint.Slot() != 1 && !is_post() && !IsZero(gdp_hash) && IsZero(dkvs_key);
}
bool CloudPreTask::is_hv_post() const
{
    return hint.Slot() != 1 && is_post() && !IsZero(gdp_hash) && IsZero(dkvs_key);
}
bool CloudPreTask::is_kv_get_by_key() const
{
    return hint.Slot() == 1 && !is_post() && IsZero(gdp_hash) && !IsZero(dkvs_key);
}
bool CloudPreTask::is_kv_get_by_hash() const
{
    return hint.Slot() == 1 && !is_post() && !IsZero(gdp_hash) && IsZero(dkvs_key);
}
bool CloudPreTask::is_kv_post() const
{
    return hint.Slot() == 1 && is_post() && !IsZero(gdp_hash) && !IsZero(dkvs_key);
}
bool CloudPreTask::IsValidKind() const
{
    return is_hv_get() || is_hv_post() || is_kv_get_by_key() || is_kv_get_by_hash() || is_kv_post();
}

std::string CloudPreTask::unique_key() const
{
    // Two posts under one key with different blobs need different names, so both hashes go in: 64
    // digits, "_" and 64 more. The other kinds have one non-zero hash and use its 64 digits.
    if(is_kv_post())
        return CloudHex(dkvs_key) + "_" + CloudHex(gdp_hash);
    return CloudHex(key_hash());
}

const HashValue& CloudPreTask::key_hash() const { return IsZero(dkvs_key) ? gdp_hash : dkvs_key; }

std::string CloudPreTask::ToJson() const
{
    nlohmann::json text = nlohmann::json::object();
    text["dkvs_key"] = CloudHex(dkvs_key);
    text["gdp_hash"] = CloudHex(gdp_hash);
    // hint and opt are written as their raw bytes. A change to the size of either struct makes
    // CreateByJson refuse texts stored before it, and a change of layout alone makes them read
    // back with other values.
    text["hint"] = CloudHex(&hint, sizeof(hint));
    text["opt"] = CloudHex(&opt, sizeof(opt));
    text["specified_url"] = specified_url;
    text["upload_meta"] = upload_meta;
    return Dump(text);
}

CloudPreTaskPtr CloudPreTask::CreateByJson(std::string_view text)
{
    simple::json value;
    if(!value.parse(text))
        return nullptr;
    auto task = std::make_shared<CloudPreTask>();
    if(!ReadHex(value, "dkvs_key", task->dkvs_key.Bytes, HashValue::LEN) ||
       !ReadHex(value, "gdp_hash", task->gdp_hash.Bytes, HashValue::LEN) ||
       !ReadHex(value, "hint", &task->hint, sizeof(task->hint)) ||
       !ReadHex(value, "opt", &task->opt, sizeof(task->opt)) ||
       !value.get_kv("specified_url", task->specified_url) || !value.get_kv("upload_meta", task->upload_meta))
        return nullptr;
    // missed_at, retries and known_version are not part of the text, so a restored task starts
    // with them at zero.
    return task->IsValidKind() ? task : nullptr;
}

std::string HvPostMeta(const HashValue& hash) { return Dump({{"gdp_hash", CloudHex(hash)}}); }

std::string KvPostMeta(std::string_view record, const HashValue& blob_hash)
{
    // The key is read from the record's first 32 bytes below, so a shorter record has to stop
    // here.
    if(record.size() < HashValue::LEN)
        return {};
    std::string base64(os::Base64EncodeLength(record.size()), '=');
    os::Base64Encode(base64.data(), record.data(), record.size());
    return Dump({{"dkvs_meta", base64},
                 {"gdp_hash", CloudHex(blob_hash)},
                 {"key", CloudHex(record.data(), HashValue::LEN)}});
}
} // namespace jxq
