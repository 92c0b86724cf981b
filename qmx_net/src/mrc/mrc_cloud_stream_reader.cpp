/*
 * Splits a byte stream that arrives in arbitrary slices into CBOR items and turns them into sink
 * calls. OnBlock joins each slice to what was left over and gives it to _ReadItems, which takes
 * packets in place where it can and sends the rest through _ItemExtent, cbor_load and _OnItem.
 * Progress lives in the caller's MrcCloudDownloadInfo, so the slices of one body must come in
 * order with the same state. A header opens a package, packets count towards it, and the next
 * header or OnEnd closes it.
 */
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"

#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "simple/logger.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace jxq
{
namespace
{
// Tested before a message is asked for its size: 43 bytes are refused, 44 go on to IsValidSize.
constexpr uint32_t MESSAGE_SIZE_MIN = 44;

bool _IsKey(const cbor_item_t* key, std::string_view text)
{
    // libcbor strings carry no terminator, so lengths are compared first and then the bytes: "v"
    // cannot match a longer key that starts with it. A string of indefinite length is held in
    // chunks and has no single run of bytes to compare.
    return cbor_isa_string(key) && cbor_string_is_definite(key) && cbor_string_length(key) == text.size() &&
           std::memcmp(cbor_string_handle(key), text.data(), text.size()) == 0;
}

// The view points into the item's own memory and is good only while that item is alive. Anything
// but a definite text gives an empty view.
std::string_view _Text(const cbor_item_t* item)
{
    if(!cbor_isa_string(item) || !cbor_string_is_definite(item) || !cbor_string_handle(item))
        return {};
    return std::string_view(reinterpret_cast<const char*>(cbor_string_handle(item)),
                            cbor_string_length(item));
}

// Calls read(key, value) for every pair of the map whose key is a text; false when not a map.
template <typename READ> bool _ForEachPair(const cbor_item_t* item, READ&& read)
{
    if(!cbor_isa_map(item))
        return false;
    const cbor_pair* pairs = cbor_map_handle(item);
    for(size_t i = 0; i < cbor_map_size(item); i++)
        if(cbor_isa_string(pairs[i].key))
            read(pairs[i].key, pairs[i].value);
    return true;
}

// A whole packet item in the form the package builder writes: tag 1002 in three bytes (D9 03 EA)
// over a definite byte string whose length takes the head's own form. Anything else, or an item
// not yet whole, is left to libcbor.
bool _PacketInPlace(const uint8_t* p, size_t n, const uint8_t*& bytes, size_t& length, size_t& item_size)
{
    // 1002 is 0x03EA, hence the bytes 03 EA after the two-byte tag head D9. The fourth byte must
    // be there too, since it is the head of the byte string.
    if(n < 4 || p[0] != 0xD9 || p[1] != 0x03 || p[2] != 0xEA)
        return false;
    const uint8_t head = p[3];
    uint64_t declared = 0;
    size_t head_size = 1;
    // Heads 0x40 to 0x57 hold a length of 0 to 23 in the head byte itself; 0x58 to 0x5B put it in
    // the next 1, 2, 4 or 8 bytes, high byte first. With 59 01 00, head_size is 1 + 2 = 3,
    // declared is 256 and the whole item takes 3 + 3 + 256 = 262 bytes.
    if(head >= 0x40 && head <= 0x57)
        declared = head - 0x40u;
    else if(head >= 0x58 && head <= 0x5B)
    {
        head_size = 1 + (size_t(1) << (head - 0x58u));
        if(n < 3 + head_size)
            return false;
        for(size_t i = 1; i < head_size; i++)
            declared = declared << 8 | p[3 + i];
    }
    else
        return false;
    // Cannot wrap below zero: the short form needs the 4 bytes already checked, and the long form
    // has just been checked against its head. Comparing in 64 bits before narrowing to size_t
    // keeps a huge declared length from being cut to a small one.
    const size_t room = n - 3 - head_size;
    if(declared > room)
        return false;
    bytes = p + 3 + head_size;
    length = size_t(declared);
    item_size = 3 + head_size + length;
    return true;
}
} // namespace

bool MrcCloudStreamReader::OnBlock(MrcCloudDownloadInfo& state, const std::string& url, uint64_t offset,
                                   std::string_view slice)
{
    if(slice.empty())
        return true;
    // A body that starts anew must not inherit leftover bytes or a packet count. The old start,
    // end and count may stay, because nothing uses them until header_seen is set again, and the
    // header that sets it resets them first.
    if(offset == 0)
    {
        state.buffer.clear();
        state.header_seen = false;
        state.processed = 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(slice.data());
    bool go_on = true;
    if(state.buffer.empty()) // read in the slice; only what is left is kept
    {
        // On a load error _ReadItems reports 0 bytes used, so the whole slice is then kept in the
        // buffer.
        const size_t used = _ReadItems(bytes, slice.size(), state, url, go_on);
        state.buffer.assign(bytes + used, bytes + slice.size());
        return go_on;
    }
    state.buffer.insert(state.buffer.end(), bytes, bytes + slice.size());
    // The erase has to wait until _ReadItems returns, because the items and the messages given to
    // the sink point into this buffer.
    const size_t used = _ReadItems(state.buffer.data(), state.buffer.size(), state, url, go_on);
    state.buffer.erase(state.buffer.begin(), state.buffer.begin() + ptrdiff_t(used));
    return go_on;
}

size_t MrcCloudStreamReader::_ReadItems(const uint8_t* data, size_t size, MrcCloudDownloadInfo& state,
                                        const std::string& url, bool& go_on)
{
    size_t used = 0;
    while(go_on && used < size)
    {
        const uint8_t* packet = nullptr;
        size_t length = 0, item_size = 0;
        if(_PacketInPlace(data + used, size - used, packet, length, item_size))
        {
            // Counted before the packet is handled, so a refused packet is still taken off the
            // input.
            used += item_size;
            go_on = _OnPacket(packet, length, state, url);
            continue;
        }
        size_t end = 0;
        cbor_load_result result{};
        // Preset for the case where cbor_load is not called at all: a null item with this code
        // means "wait for more bytes". Malformed input does go to cbor_load, so that libcbor
        // supplies the error code for the log.
        result.error.code = CBOR_ERR_NOTENOUGHDATA;
        const CborItemPtr item(_ItemExtent(data + used, size - used, end) == NOT_YET_WHOLE
                                   ? nullptr
                                   : cbor_load(data + used, size - used, &result));
        if(!item)
        {
            if(result.error.code != CBOR_ERR_NOTENOUGHDATA)
            {
                simple::MRCC_LOG::Warn("MrcCloudDownloader failed to load cbor data, error:{}, url:{}",
                                       int(result.error.code), url);
                go_on = false;
                return 0;
            }
            // Bounds what is carried from slice to slice: 65536 pending bytes still wait, 65537
            // end the transfer. A larger item passes if it is complete by the time it is looked
            // at, since the limit applies only to unfinished ones.
            if(size - used > WAIT_LIMIT)
            {
                simple::MRCC_LOG::Warn("MrcCloudDownloader cbor item too large, waiting:{} bytes, url:{}",
                                       size - used, url);
                go_on = false;
                return 0;
            }
            break;
        }
        used += result.read;
        go_on = _OnItem(item.Get(), state, url);
    }
    return used;
}

// Walks the heads with an explicit stack instead of recursion, so nesting depth costs heap and not
// call stack. For 82 01 02 the array pushes 2, the item 01 lowers it to 1, and 02 lowers it to 0
// and pops it; the stack is empty, so end is 3.
MrcCloudStreamReader::Extent MrcCloudStreamReader::_ItemExtent(const uint8_t* data, size_t size, size_t& end)
{
    constexpr uint64_t INDEFINITE = UINT64_MAX;
    std::vector<uint64_t> open; // the items each open container still needs, or INDEFINITE
    uint64_t declared = 0;      // elements all containers declared: each takes a byte at least
    size_t at = 0;
    // One item ended: it counts in its container, which may end with it, and so on up.
    auto ended = [&]
    {
        // A container of indefinite length is not counted down, so the climb stops there and only
        // a break can close it.
        while(!open.empty() && open.back() != INDEFINITE && --open.back() == 0)
            open.pop_back();
        return open.empty();
    };
    while(true)
    {
        if(at >= size)
            return NOT_YET_WHOLE;
        const uint8_t initial = data[at++], major = initial >> 5, info = initial & 31;
        if(initial == 0xFF) // a break ends the innermost container of indefinite length
        {
            if(open.empty() || open.back() != INDEFINITE)
                return MALFORMED;
            open.pop_back();
            // The container closed by the break is itself one item of whatever encloses it.
            if(ended())
                break;
            continue;
        }
        uint64_t value = info;
        // Values below 24 sit in the head byte; 24 to 27 announce 1, 2, 4 or 8 more bytes, high
        // byte first.
        if(info >= 24 && info <= 27)
        {
            const size_t width = size_t(1) << (info - 24);
            if(size - at < width)
                return NOT_YET_WHOLE;
            value = 0;
            for(size_t i = 0; i < width; i++)
                value = value << 8 | data[at + i];
            at += width;
        }
        else if(info == 31)
        {
            // Only strings, arrays and maps may have indefinite length. The chunks of such a
            // string are then walked as ordinary items until the break.
            if(major < 2 || major > 5)
                return MALFORMED;
            open.push_back(INDEFINITE);
            continue;
        }
        else if(info > 27)
            return MALFORMED;
        uint64_t elements = 0;
        if(major == 2 || major == 3) // the string's bytes
        {
            // Written as a comparison with the bytes left, not as at + value, which could overflow
            // for a huge declared length.
            if(value > size - at)
                return NOT_YET_WHOLE;
            at += size_t(value);
        }
        else if(major == 4 || major == 5)
            elements = major == 4 ? value : (value > UINT64_MAX / 2 ? UINT64_MAX : 2 * value);
        else if(major == 6)
            elements = 1;
        // Empty arrays and maps have nothing to wait for and fall through to ended() like a plain
        // value.
        if(elements)
        {
            // Testing elements alone first keeps the sum from overflowing, as both terms are then
            // at most size.
            if(elements > size || declared + elements > size)
                return NOT_YET_WHOLE;
            declared += elements;
            open.push_back(elements);
            continue;
        }
        if(ended())
            break;
    }
    end = at;
    return WHOLE;
}

bool MrcCloudStreamReader::_OnItem(const cbor_item_t* item, MrcCloudDownloadInfo& state,
                                   const std::string& url)
{
    // Untagged items are skipped without a log line, and the stream goes on.
    if(!cbor_isa_tag(item))
        return true;
    const uint64_t tag = cbor_tag_value(item);
    // cbor_tag_item hands out a reference of its own.
    const CborItemPtr inner(cbor_tag_item(item));
    if(tag == MrcCloudPacketAssembler::TAG_STATUS_RESPONSE)
    {
        // Status responses are only logged, so one that cannot be parsed does not end the
        // transfer.
        if(!_ParseStatusResponse(inner.Get(), url))
            simple::MRCC_LOG::Warn("MrcCloudDownloader failed to parse status response, url:{}", url);
        return true;
    }
    // A packet before any header fails this test and ends at the "unsupported" warning below, the
    // same outcome _OnPacket gives on the in-place route.
    if(tag == MrcCloudPacketAssembler::TAG_PACKET && state.header_seen)
    {
        if(!_ParseAndProcessChunk(inner.Get(), url))
        {
            simple::MRCC_LOG::Warn("MrcCloudDownloader failed to parse/process chunk, url:{}", url);
            return false;
        }
        state.processed++;
        return true;
    }
    if(tag == MrcCloudPacketAssembler::TAG_HEADER)
    {
        // Must come before Reset, which clears the counts that show whether the previous package
        // was complete.
        if(state.header_seen)
            _ReportIfComplete(state);
        // Reset leaves the buffer alone, and has to: the bytes being read by _ReadItems may be
        // that very buffer.
        state.Reset();
        if(!_ParseMetadata(inner.Get(), state))
        {
            // Drops fields that were filled before the header proved bad.
            state.Reset();
            simple::MRCC_LOG::Warn("MrcCloudDownloader failed to parse metadata, url:{}", url);
            return false;
        }
        state.header_seen = true;
        return true;
    }
    simple::MRCC_LOG::Warn("MrcCloudDownloader unsupported cbor data, tag:{}, url:{}", tag, url);
    return true;
}

bool MrcCloudStreamReader::_OnPacket(const uint8_t* bytes, size_t length, MrcCloudDownloadInfo& state,
                                     const std::string& url)
{
    if(!state.header_seen)
    {
        simple::MRCC_LOG::Warn("MrcCloudDownloader unsupported cbor data, tag:{}, url:{}",
                               MrcCloudPacketAssembler::TAG_PACKET, url);
        return true;
    }
    if(!_ProcessChunk(bytes, length, url))
    {
        simple::MRCC_LOG::Warn("MrcCloudDownloader failed to parse/process chunk, url:{}", url);
        return false;
    }
    state.processed++;
    return true;
}

void MrcCloudStreamReader::_ReportIfComplete(const MrcCloudDownloadInfo& state)
{
    // With a count of 3, two packets report nothing and three report the hour. A header that gives
    // no count, or 0, is never reported.
    if(state.count >= 1 && state.processed >= state.count && state.start > 0)
        _sink.OnCloudHourSynced(state.start);
}

void MrcCloudStreamReader::OnEnd(const MrcCloudDownloadInfo& state, const std::string& url)
{
    // Leftover bytes mean the body broke off inside an item, so the last hour is not reported even
    // if its packets all arrived.
    if(!state.buffer.empty())
        simple::MRCC_LOG::Warn(
            "MrcCloudDownloader has unprocessed CBOR data remaining, size:{} bytes, url:{}",
            state.buffer.size(), url);
    else if(state.header_seen)
        _ReportIfComplete(state);
}

// Expects a state that was just reset: a missing "start" or "end" then stays 0 and is refused at
// the end. Values that are not unsigned integers are passed over as if absent, and a map without
// "v" is accepted.
bool MrcCloudStreamReader::_ParseMetadata(const cbor_item_t* item, MrcCloudDownloadInfo& state)
{
    bool version_ok = true;
    const bool is_map = _ForEachPair(
        item,
        [&](const cbor_item_t* key, const cbor_item_t* value)
        {
            if(!cbor_isa_uint(value))
                return;
            const uint64_t v = cbor_get_int(value);
            if(_IsKey(key, "start"))
                state.start = int64_t(v);
            else if(_IsKey(key, "end"))
                state.end = int64_t(v);
            else if(_IsKey(key, "count"))
                state.count = uint32_t(v);
            else if(_IsKey(key, "v") && v != MRC_CLOUD_CBOR_VERSION && version_ok)
            {
                simple::MRCC_LOG::Warn("MrcCloudDownloader unsupported CBOR version:{}, expected:{}", v,
                                       MRC_CLOUD_CBOR_VERSION);
                version_ok = false;
            }
        });
    return is_map && version_ok && state.start > 0 && state.end > 0;
}

// The route for packets that _PacketInPlace did not take, for example a tag 1002 written with a
// four-byte head. A byte string of indefinite length is refused here because it has no single run
// of bytes.
bool MrcCloudStreamReader::_ParseAndProcessChunk(const cbor_item_t* item, const std::string& url)
{
    if(!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
    {
        simple::MRCC_LOG::Warn("MrcCloudDownloader chunk_data is not a bytestring, url:{}", url);
        return false;
    }
    return _ProcessChunk(cbor_bytestring_handle(item), cbor_bytestring_length(item), url);
}

bool MrcCloudStreamReader::_ProcessChunk(const uint8_t* bytes, size_t length, const std::string& url)
{
    if(length < MESSAGE_SIZE_MIN)
    {
        simple::MRCC_LOG::Warn("MrcCloudDownloader invalid message size in package, url:{}", url);
        return false;
    }
    const auto* message = reinterpret_cast<const MrcMessage*>(bytes);
    // The bounded check: it reads nothing beyond the string, and a string too short for what it
    // reads is a mismatch too; the size the bytes claim is known only when they hold it.
    if(length > UINT32_MAX || !message->IsValidSize(int(length)))
    {
        simple::MRCC_LOG::Warn(
            "MrcCloudDownloader packet size mismatch in package, expected:{}, actual:{}, url:{}", "unknown",
            length, url);
        return false;
    }
    // The pointer leads into the slice, the waiting buffer or a loaded item, so it is good only
    // during this call.
    _sink.OnCloudMessage(message, uint32_t(length));
    return true;
}

bool MrcCloudStreamReader::_ParseStatusResponse(const cbor_item_t* item, const std::string& url)
{
    // A map without "v" is compared as version 0.
    uint64_t version = 0, status = 0;
    std::string_view message;
    const bool is_map = _ForEachPair(item,
                                     [&](const cbor_item_t* key, const cbor_item_t* value)
                                     {
                                         // "message" is the one text value, so it is tested before
                                         // everything that is not an unsigned integer is turned
                                         // away.
                                         if(_IsKey(key, "message"))
                                             message = _Text(value);
                                         else if(!cbor_isa_uint(value))
                                             return;
                                         else if(_IsKey(key, "v"))
                                             version = cbor_get_int(value);
                                         else if(_IsKey(key, "status"))
                                             status = cbor_get_int(value);
                                     });
    if(!is_map)
        return false;
    if(version != MRC_CLOUD_CBOR_VERSION)
    {
        simple::MRCC_LOG::Warn(
            "MrcCloudDownloader unsupported status response version:{}, expected:{}, url:{}", version,
            MRC_CLOUD_CBOR_VERSION, url);
        return false;
    }
    if(!message.empty())
        simple::MRCC_LOG::Info("MrcCloudDownloader received status response: status={}, message='{}', url={}",
                               status, message, url);
    else
        simple::MRCC_LOG::Info("MrcCloudDownloader received status response: status={}, url={}", status, url);
    return true;
}
} // namespace jxq
