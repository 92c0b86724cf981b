#pragma once
// The names of the gossip data layer: the limits of its packets, the hint that picks one of eight
// application slots, the 36-byte key of an item and the options that travel with a request.
//
// Every decision the layer takes about an item (permissions, size limits, callbacks) comes from the
// hint's low three bits; the other bits ride along unchanged and still tell two keys apart.
#include "Nubo/core/rt/hash_fnv.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
inline constexpr uint8_t GDP_PACKET_KIND = 'g';
inline constexpr uint32_t GDP_PIECE_SIZE = 1024;
inline constexpr uint32_t GDP_UNFRAGMENTED_MAX = 1280; // sent whole in one content packet
inline constexpr uint32_t GDP_ITEM_MAX = 0x8000000;
inline constexpr uint32_t GDP_BATCH_MAX = 32;
inline constexpr uint32_t GDP_PAGE_SIZE = 0x40000;
inline constexpr uint32_t GDP_KEY_SIZE = 36;
inline constexpr uint32_t GDP_SLOT_COUNT = 8;

struct GdpHint
{
    uint32_t Value = 0;

    uint8_t Slot() const { return uint8_t(Value & 7); }
    bool operator==(const GdpHint&) const = default;
};

inline constexpr GdpHint MRC_HINT{0};
inline constexpr GdpHint NFX_HINT{2};

struct GdpKey
{
    HashValue Hash;
    GdpHint Hint;

    bool operator==(const GdpKey& x) const { return std::memcmp(this, &x, sizeof(GdpKey)) == 0; }
};
static_assert(sizeof(GdpKey) == GDP_KEY_SIZE);

#pragma pack(push, 1)
struct GdpOptions
{
    uint32_t MaxSize = 0; // 0 accepts any size
    uint32_t MinSize = 0;
    uint8_t Priority = 0; // higher is more urgent
    uint8_t Flags = 0;
};
#pragma pack(pop)
static_assert(sizeof(GdpOptions) == 10);

enum GDP_OPTION_FLAG : uint8_t
{
    GDP_SKIP_HASH_CHECK = 1,
    GDP_PERSISTENT = 8, // never expires, never idles out, asked again when delivery fails
};
} // namespace jxq

template <> struct std::hash<jxq::GdpKey>
{
    size_t operator()(const jxq::GdpKey& key) const { return rt::HashFnv1aWords(&key, sizeof(key)); }
};
