/*
 * Builds one hour's package of relay messages as CBOR, and small status responses. Package bytes
 * are written by hand through _WriteHead, _WriteFixed and _WriteKey into buffers sized beforehand,
 * while status responses are built as libcbor items and serialised. AddPacket appends to the
 * packet buffer; Finalize must follow the last of them, because it writes the count into the
 * header and hashes header and packets. GetFileData then joins the two in the order that was
 * hashed.
 */
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/file.h"
#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "simple/logger.h"

#include <cstdlib>
#include <cstring>

namespace jxq
{
namespace
{
// Null items from failed libcbor builders are caught here, so callers can pass a builder's result
// straight in.
bool _Add(const CborItemPtr& map, const char* key, CborItemPtr value)
{
    CborItemPtr k(cbor_build_string(key));
    // The map takes references of its own; the handles free both when adding fails.
    return k && value && cbor_map_add(map.Get(), cbor_pair{k.Get(), value.Get()});
}

// A null inner item gives a null result, which lets a failure pass up to the caller. The tag takes
// its own reference, so the caller's handle may release the inner item afterwards.
CborItemPtr _Tagged(uint64_t tag_number, const CborItemPtr& inner)
{
    CborItemPtr tag(inner ? cbor_new_tag(tag_number) : nullptr);
    if(tag)
        cbor_tag_set_item(tag.Get(), inner.Get());
    return tag;
}

CborItemPtr _StatusResponse(uint32_t status, const char* message)
{
    // A definite map takes no more pairs than it was created for, so the size must match the pairs
    // added below.
    const bool has_text = message[0] != 0;
    CborItemPtr map(cbor_new_definite_map(has_text ? 3 : 2));
    if(!map || !_Add(map, "v", CborItemPtr(cbor_build_uint32(MRC_CLOUD_CBOR_VERSION))) ||
       !_Add(map, "status", CborItemPtr(cbor_build_uint32(status))) ||
       (has_text && !_Add(map, "message", CborItemPtr(cbor_build_string(message)))))
        return {};
    return _Tagged(MrcCloudPacketAssembler::TAG_STATUS_RESPONSE, map);
}

// Bytes of a shortest-form head: 23 takes 1, 24 takes 2, 300 takes 3. It must agree with
// _WriteHead, since AddPacket sizes its buffer by this and writes with that.
size_t _HeadSize(uint64_t n)
{
    return n < 24 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFF ? 5 : 9;
}

// Tag 1002 (3 bytes), the byte string's head in its shortest form, the bytes.
size_t _PacketSize(uint64_t n) { return _HeadSize(MrcCloudPacketAssembler::TAG_PACKET) + _HeadSize(n) + n; }

// The value big-endian in `width` bytes after the initial byte.
uint8_t* _WriteFixed(uint8_t* at, uint8_t initial, uint64_t value, int width)
{
    *at++ = initial;
    for(int i = width - 1; i >= 0; i--)
        *at++ = uint8_t(value >> (8 * i));
    return at;
}

// A head of the major type (its top three bits) in the shortest form for the number.
uint8_t* _WriteHead(uint8_t* at, uint8_t major, uint64_t n)
{
    // Numbers below 24 sit in the initial byte itself. Tag 1002 (0x03EA) needs two more bytes,
    // marked by 25, so with major type 0xC0 it becomes D9 03 EA.
    if(n < 24)
    {
        *at++ = uint8_t(major | n);
        return at;
    }
    const int width = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
    const uint8_t extra = width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27;
    return _WriteFixed(at, uint8_t(major | extra), n, width);
}

// A text-string key shorter than 24 bytes.
uint8_t* _WriteKey(uint8_t* at, const char* key)
{
    // The length shares the initial byte with the type, so "start" begins with 0x65; from 24 on,
    // those low bits would no longer mean a length.
    const size_t n = std::strlen(key);
    *at++ = uint8_t(0x60 | n);
    std::memcpy(at, key, n);
    return at + n;
}
} // namespace

std::string MrcCloudPacketAssembler::PackageName(int64_t start, int64_t end)
{
    return "mrc_main_swarm_msg_" + std::to_string(start) + "_" + std::to_string(end) + ".pkg";
}

void MrcCloudPacketAssembler::AddPacket(const MrcMessage* message)
{
    // Written as libcbor serialises tag 1002 over a definite byte string, without building the
    // item: the tag's three bytes, the string's head in its shortest form, the bytes.
    const uint32_t size = message->GetSize();
    // Kept as an offset because the resize may move the buffer; the write pointer is taken only
    // afterwards. A 300-byte message grows it by 3 + 3 + 300 = 306 bytes.
    const size_t old = _packets.size();
    _packets.resize(old + _PacketSize(size));
    uint8_t* at = _WriteHead(_packets.data() + old, 0xC0, TAG_PACKET);
    at = _WriteHead(at, 0x40, size);
    std::memcpy(at, message->Bytes(), size);
    _count++;
    _packets_size += size;
}

void MrcCloudPacketAssembler::Finalize()
{
    // The header's fixed widths: "v" and "count" 32-bit, "start" and "end" 64-bit.
    _header.resize(HEADER_SIZE);
    // The bytes add up to HEADER_SIZE: tag 3, map head 1, "v" 2 + 5, "start" 6 + 9, "end" 4 + 9,
    // "count" 6 + 5, together 50. A changed key or width must change that constant too, or the
    // writes and the buffer no longer match.
    uint8_t* at = _WriteHead(_header.data(), 0xC0, TAG_HEADER);
    *at++ = 0xA4;
    at = _WriteKey(at, "v");
    // Numbers here keep their full width even when small, unlike the packet heads, so the header's
    // size does not depend on its values: a count of 5 is 1A 00 00 00 05.
    at = _WriteFixed(at, 0x1A, MRC_CLOUD_CBOR_VERSION, 4);
    at = _WriteKey(at, "start");
    at = _WriteFixed(at, 0x1B, uint64_t(_start), 8);
    at = _WriteKey(at, "end");
    at = _WriteFixed(at, 0x1B, uint64_t(_end), 8);
    at = _WriteKey(at, "count");
    _WriteFixed(at, 0x1A, uint32_t(_count), 4);
    ext::ipp::Sha256Stream hash;
    hash.Update(_header.data(), _header.size());
    hash.Update(_packets.data(), _packets.size());
    if(!hash.Finalize(_hash.Bytes))
        _hash = {};
}

void MrcCloudPacketAssembler::GetFileData(std::string& out) const
{
    out.clear();
    out.reserve(GetFileSize());
    out.append(reinterpret_cast<const char*>(_header.data()), _header.size());
    out.append(reinterpret_cast<const char*>(_packets.data()), _packets.size());
}

std::vector<uint8_t> MrcCloudPacketAssembler::BuildStatusResponse(uint32_t status, const std::string& message)
{
    const CborItemPtr item = _StatusResponse(status, message.c_str());
    if(!item)
        return {};
    unsigned char* buffer = nullptr;
    size_t size = 0;
    // libcbor allocates the buffer and returns 0 on failure. The copy goes by the bytes written,
    // as the reported size is that of the allocation; the free below serves both outcomes, null
    // included.
    const size_t written = cbor_serialize_alloc(item.Get(), &buffer, &size);
    std::vector<uint8_t> bytes;
    if(written && buffer)
        bytes.assign(buffer, buffer + written);
    else
        simple::MRCC_LOG::Warn(
            "MrcCloudPacketAssembler::CreateStatusResponseFile cbor_serialize failed. size:{}, written:{}",
            size, written);
    std::free(buffer);
    return bytes;
}

bool MrcCloudPacketAssembler::CreateStatusResponseFile(uint32_t status, const std::string& message)
{
    const std::vector<uint8_t> bytes = BuildStatusResponse(status, message);
    if(bytes.empty())
        return false;
    const std::string path = "status_response_" + std::to_string(status) + ".cbor";
    if(!os::File::SaveBinary(path.c_str(),
                             rt::String_Ref(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    {
        simple::MRCC_LOG::Warn("MrcCloudPacketAssembler::CreateStatusResponseFile failed to save file: {}",
                               path);
        return false;
    }
    simple::MRCC_LOG::Info("MrcCloudPacketAssembler::CreateStatusResponseFile saved to file: {}", path);
    return true;
}
} // namespace jxq
