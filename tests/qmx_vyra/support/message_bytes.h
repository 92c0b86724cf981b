#pragma once
// Content records and decoded messages written byte by byte, the way a peer's sender lays them
// out, for the readers' tests and fuzz targets.
#include "qmx_vyra/src/base/message_records.h"

#include <cstring>
#include <string>
#include <vector>

namespace vyra_testing
{
using Bytes = std::vector<uint8_t>;

inline void AppendU16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void AppendU32(Bytes& out, uint32_t v)
{
    for(int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A whole record: the kind, the payload's length, the payload.
inline Bytes Record(uint8_t kind, const Bytes& payload)
{
    Bytes out{kind};
    AppendU32(out, uint32_t(payload.size()));
    Append(out, payload);
    return out;
}
inline Bytes Record(uint8_t kind, const std::string& payload)
{
    return Record(kind, Bytes(payload.begin(), payload.end()));
}

inline const osn_content& AsContent(const Bytes& record)
{
    return *reinterpret_cast<const osn_content*>(record.data());
}

inline osn_media_quote TestQuote(uint8_t sender_byte = 0x51, int64_t time = 1'700'000'000'123,
                                 uint32_t crc = 0xCAFE0042)
{
    osn_media_quote quote;
    std::memset(quote.sender, sender_byte, 32);
    quote.timestamp = time;
    quote.msg_crc = crc;
    return quote;
}

// An osn_message block around a content record, with a hash list of `total` hashes (hash i is 32
// bytes of i + 1) of which the first `first` form the first list; no list when total is 0 and
// with_list is false.
class TestMessage
{
public:
    TestMessage(const Bytes& content, uint8_t total = 0, uint8_t first = 0, bool with_list = true)
    {
        _block.assign(sizeof(osn_message) - sizeof(osn_content), 0);
        Append(_block, content);
        const size_t list = _block.size();
        _block.push_back(total);
        _block.push_back(first);
        for(int i = 0; i < total; i++)
            _block.insert(_block.end(), 32, uint8_t(i + 1));
        auto* message = reinterpret_cast<osn_message*>(_block.data());
        message->offloads = with_list && total
                                ? reinterpret_cast<const osn_message_offloads*>(_block.data() + list)
                                : nullptr;
    }
    TestMessage(const TestMessage&) = delete;

    const osn_message& Get() const { return *reinterpret_cast<const osn_message*>(_block.data()); }
    operator const osn_message&() const { return Get(); }
    // The hash list entry i, for comparing a reader's answer with.
    const osn_hash* Hash(int i) const { return &Get().offloads->Hashes()[i]; }

private:
    Bytes _block;
};
} // namespace vyra_testing
