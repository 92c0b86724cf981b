#pragma once
// The keys of the feed store. A community's rows lie under its handle (4 bytes, little-endian),
// then the quote of the message they answer (44 zero bytes for a top-level post), so that the
// answers to one message lie together, newest first (descending time, chat_keys.h), each told
// apart by its CRC. Likes lie under the liked message's quote and the liker's address, the
// summary row under the zero address, ahead of them; notifications under time first, for one walk
// over every community.
//
// Threads: plain values.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_vyra/src/apps/chats/chat_keys.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <cstring>

namespace osn
{
#pragma pack(push, 1)
struct FeedQuote
{
    uint8_t bytes[sizeof(osn_media_quote)] = {};

    static FeedQuote Of(const osn_media_quote* quote)
    {
        FeedQuote out;
        if(quote)
            std::memcpy(out.bytes, quote, sizeof(out.bytes));
        return out;
    }
    const osn_media_quote& Get() const { return *reinterpret_cast<const osn_media_quote*>(bytes); }
    bool operator==(const FeedQuote& other) const { return !std::memcmp(bytes, other.bytes, sizeof(bytes)); }
};

// A post, reply or like: entity, quote, descending time, CRC.
struct FeedPostKey
{
    osn_contact entity = 0;
    FeedQuote quote;
    TimeKey time{0};
    uint32_t crc = 0;

    bool SameEntity(const FeedPostKey& other) const { return entity == other.entity; }
    bool SameThread(const FeedPostKey& other) const { return entity == other.entity && quote == other.quote; }
};

// One liker's latest like of a message, or with the zero address the message's summary.
struct FeedLikeKey
{
    osn_contact entity = 0;
    FeedQuote quote;
    uint8_t user[32] = {};
};
struct FeedLikeState
{
    int64_t time;
    uint8_t on;
};
struct FeedLikeSummary
{
    uint8_t own; // the user's own like is on
    uint32_t count;
};

// A notification: the causing message's descending time, entity, CRC and quote.
struct FeedNotificationKey
{
    TimeKey time{0};
    osn_contact entity = 0;
    uint32_t crc = 0;
    FeedQuote quote;
};

// The index of the posts family by time and CRC: entity, descending time, CRC, then the quote
// under which the row lies, so that a message named by time and CRC is one seek away.
struct FeedIndexKey
{
    osn_contact entity = 0;
    TimeKey time{0};
    uint32_t crc = 0;
    FeedQuote quote;

    static FeedIndexKey Of(const FeedPostKey& post)
    {
        FeedIndexKey key;
        key.entity = post.entity, key.time = post.time, key.crc = post.crc, key.quote = post.quote;
        return key;
    }
    FeedPostKey Post() const
    {
        FeedPostKey post;
        post.entity = entity, post.quote = quote, post.time = time, post.crc = crc;
        return post;
    }
    bool SameMessage(const FeedIndexKey& other) const
    {
        return entity == other.entity && !std::memcmp(time.bytes, other.time.bytes, sizeof(time.bytes)) &&
               crc == other.crc;
    }
};

// A revocation: the revoked post's descending time, entity and CRC.
struct FeedRevokeKey
{
    TimeKey time{0};
    osn_contact entity = 0;
    uint32_t crc = 0;
};
#pragma pack(pop)
static_assert(sizeof(FeedPostKey) == 60);
static_assert(sizeof(FeedLikeKey) == 80);
static_assert(sizeof(FeedLikeState) == 9);
static_assert(sizeof(FeedLikeSummary) == 5);
static_assert(sizeof(FeedNotificationKey) == 60);
static_assert(sizeof(FeedRevokeKey) == 16);
static_assert(sizeof(FeedIndexKey) == 60);

template <typename K> ext::SliceValue KeySlice(const K& key) { return ext::SliceValue(&key, sizeof(key)); }
template <typename K> bool ReadKey(const rocksdb::Slice& slice, K& out)
{
    if(slice.size() != sizeof(K))
        return false;
    std::memcpy(&out, slice.data(), sizeof(K));
    return true;
}
} // namespace osn
