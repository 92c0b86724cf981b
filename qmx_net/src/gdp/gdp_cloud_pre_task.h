#pragma once
// jxq::CloudPreTask: one get or post of the cloud blob service that the service has not yet been
// asked about. Its fields make it one of five kinds (a get or post of a data item by hash, a get
// of a store entry by key or of a store blob by hash, a post of a store entry); the kind picks the
// list of the existence check it is named in, and its unique key names it there.
//
// A post is kept in the upload store in its text form (ToJson), read back by CreateByJson, which
// is outside input: it takes only texts with all six members as strings, of the right lengths,
// that form one of the kinds.
//
// Threads: a plain value, shared by reference between the queue and the client's work thread;
// the work thread alone changes missed_at and retries once the task is queued.
// On failure: Make and CreateByJson answer null for fields that form no kind.
#include "qmx_net/src/gdp/gdp_base.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace jxq
{
struct CloudPreTask;
using CloudPreTaskPtr = std::shared_ptr<CloudPreTask>;

struct CloudPreTask
{
    int64_t missed_at = 0; // wall-clock microseconds of the last "not held" answer
    uint8_t retries = 0;
    int64_t known_version = 0;
    HashValue gdp_hash{};
    GdpHint hint;
    GdpOptions opt;
    HashValue dkvs_key{};
    std::string upload_meta;
    std::string specified_url;

    // Null when the fields form none of the five kinds.
    static CloudPreTaskPtr Make(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                const HashValue& key = {}, std::string upload_meta = {},
                                std::string specified_url = {});
    static CloudPreTaskPtr CreateByJson(std::string_view text);

    bool is_hv_get() const;
    bool is_hv_post() const;
    bool is_kv_get_by_key() const;
    bool is_kv_get_by_hash() const;
    bool is_kv_post() const;
    bool is_post() const { return !upload_meta.empty(); }
    bool IsValidKind() const;

    std::string unique_key() const;
    // dkvs_key when it is not zero, else gdp_hash: the key of the queue's set, the stores and the
    // transfer tables.
    const HashValue& key_hash() const;
    std::string ToJson() const;
};

// The meta_data texts posted with an upload.
std::string HvPostMeta(const HashValue& hash);
// Empty when the record is shorter than the 32-byte key it begins with.
std::string KvPostMeta(std::string_view record, const HashValue& blob_hash);
} // namespace jxq
