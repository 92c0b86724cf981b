#pragma once
// The keys of the chat store. A message is kept under its chat's handle (4 bytes, little-endian),
// its time as a descending big-endian number and its CRC (little-endian), so that one chat's keys
// share a prefix and a forward walk meets them newest first; a revocation that came first waits
// under the revoked message's time, chat and CRC.
//
// Threads: plain values.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <cstring>

namespace osn
{
// A number in bytes that sort as the numbers do (or, descending, in reverse): its sign bit
// flipped, for a descending order every bit inverted, most significant byte first.
template <typename T, bool DESCENDING> struct BigEndianNumber
{
    static_assert(sizeof(T) == 8);
    uint8_t bytes[8];

    BigEndianNumber() = default;
    explicit BigEndianNumber(T value) { Set(value); }
    void Set(T value)
    {
        uint64_t v = uint64_t(value) ^ (uint64_t(1) << 63);
        if(DESCENDING)
            v = ~v;
        for(int i = 7; i >= 0; i--, v >>= 8)
            bytes[i] = uint8_t(v);
    }
    T Get() const
    {
        uint64_t v = 0;
        for(int i = 0; i < 8; i++)
            v = (v << 8) | bytes[i];
        if(DESCENDING)
            v = ~v;
        return T(v ^ (uint64_t(1) << 63));
    }
};
using TimeKey = BigEndianNumber<long long, true>;

#pragma pack(push, 1)
struct ChatMessageKey
{
    osn_contact chat;
    TimeKey time;
    uint32_t crc;

    ChatMessageKey(osn_contact c, int64_t t, uint32_t message_crc) : chat(c), time(t), crc(message_crc) {}
    // The key that comes before every message of the chat.
    static ChatMessageKey First(osn_contact c)
    {
        ChatMessageKey key(c, 0, 0);
        std::memset(key.time.bytes, 0, sizeof(key.time.bytes));
        return key;
    }
    static const ChatMessageKey& Of(const void* bytes) { return *static_cast<const ChatMessageKey*>(bytes); }
};

struct ChatRevokeKey
{
    TimeKey time;
    osn_contact chat;
    uint32_t crc;

    ChatRevokeKey(int64_t t, osn_contact c, uint32_t message_crc) : time(t), chat(c), crc(message_crc) {}
};
#pragma pack(pop)
static_assert(sizeof(ChatMessageKey) == 16 && sizeof(ChatRevokeKey) == 16);

// The five families in the user store.
inline constexpr const char* CHATS_MESSAGES = "chats.entity-time-crc.msg";
inline constexpr const char* CHATS_OFFLOADS = "chats.entity-time-crc.offloads";
inline constexpr const char* CHATS_READ_TIMES = "chats.uid.time";
inline constexpr const char* CHATS_RECORDS = "chats.entity.chatrec";
inline constexpr const char* CHATS_REVOKES = "chats.time-entity-crc.revoke";
} // namespace osn
