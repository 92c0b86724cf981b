/*
 * Packs bytes into length-prefixed LZMA blocks and unpacks them. The pointer forms do the work:
 * encode_with_length writes the length, tries encode_stream and falls back to a plain copy, and
 * decode_with_length tells the two apart again. Their string and vector forms size a buffer
 * through EncodeInto or DecodeSized, call the pointer form, and clear the buffer on failure. Both
 * directions rely on one rule: a compressed block is shorter than the raw block of the same data.
 */
#include "qmx_vyra/src/base/lzma.h"

#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>

extern "C"
{
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

namespace ext::_details
{
namespace
{
void* SzAlloc(void*, size_t size) { return rt::_details::Malloc32AL(size); }
void SzFree(void*, void* address)
{
    if(address)
        rt::_details::Free32AL(address);
}
} // namespace

// The LZMA SDK's memory, on the framework's 32-byte-aligned blocks.
ISzAlloc lamz_alloc = {&SzAlloc, &SzFree};
} // namespace ext::_details

// The header states the size itself, without including the SDK, so the two are compared here.
static_assert(osn::lzma::PROPS_SIZE == LZMA_PROPS_SIZE);

namespace osn::lzma
{
namespace
{
constexpr size_t HEADER = 4;
constexpr size_t HEADER_WITH_PROPS = HEADER + LZMA_PROPS_SIZE;

// Assembled byte by byte, so the block needs no alignment and the host's byte order does not
// matter: 00 00 08 00 reads as 0x80000.
uint32_t ReadLength(const uint8_t* block)
{
    return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
}

void WriteLength(uint8_t* block, uint32_t len)
{
    for(int i = 0; i < 4; i++)
        block[i] = uint8_t(len >> (8 * i));
}

// Level 9 with a 512 KiB dictionary, binary-tree matching, no end code, one thread.
CLzmaEncProps EncoderSettings()
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = 0x80000;
    props.algo = 1;
    props.btMode = 1;
    props.writeEndMark = 0;
    props.numThreads = 1;
    return props;
}

// The compressed form when it is shorter than the raw one; its size, or 0.
size_t EncodeCompressed(const uint8_t* src, size_t len, uint8_t* out, size_t capacity)
{
    // capacity must be at least 9 or the subtraction wraps; encode_with_length checks it first.
    const size_t stream =
        encode_stream(src, len, out + HEADER, out + HEADER_WITH_PROPS, capacity - HEADER_WITH_PROPS);
    // Equality must be refused too, or the block would be as long as a raw one and be read as
    // such. For 100 bytes, a stream of 94 gives a block of 103 against 104 raw and is kept; a
    // stream of 95 would give 104 and is not.
    if(!stream || stream + LZMA_PROPS_SIZE >= len)
        return 0;
    return stream + HEADER_WITH_PROPS;
}

// The stream after a block's length and properties, into the len bytes at out.
bool DecodeStream(const uint8_t* bytes, size_t size, uint32_t len, void* out)
{
    // size must be at least 9; both callers make sure of it.
    return decode_stream(bytes + HEADER, bytes + HEADER_WITH_PROPS, size - HEADER_WITH_PROPS, out, len);
}

// Sizes out to the block's length when max_length allows, then lets decode fill it.
template <typename DECODE>
bool DecodeSized(const void* block, size_t size, std::string& out, size_t max_length, DECODE decode)
{
    out.clear();
    if(size < HEADER)
        return false;
    const uint32_t len = ReadLength(static_cast<const uint8_t*>(block));
    if(len > max_length)
        return false;
    out.resize(len);
    if(decode(static_cast<const uint8_t*>(block), len, out.data()))
        return true;
    out.clear();
    return false;
}

template <typename BYTES> bool EncodeInto(const void* src, size_t len, BYTES& out)
{
    // Four bytes more than the data are enough for the raw form, so the call below fails only when
    // the length exceeds 32 bits. src must not point into out, since the resize may move its
    // bytes.
    out.resize(len + HEADER);
    size_t size = out.size();
    if(!encode_with_length(src, len, out.data(), size))
    {
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}
} // namespace

size_t encode_stream(const void* src, size_t len, uint8_t props[PROPS_SIZE], void* out, size_t capacity)
{
    CLzmaEncProps settings = EncoderSettings();
    SizeT stream = capacity;
    SizeT props_size = LZMA_PROPS_SIZE;
    SRes res =
        LzmaEncode(static_cast<uint8_t*>(out), &stream, static_cast<const uint8_t*>(src), len, &settings,
                   props, &props_size, 0, nullptr, &ext::_details::lamz_alloc, &ext::_details::lamz_alloc);
    // stream held the capacity on entry and now holds the number of bytes written. Output that
    // does not fit makes LzmaEncode return an error, hence 0.
    return res == SZ_OK && props_size == LZMA_PROPS_SIZE ? stream : 0;
}

bool decode_stream(const uint8_t props[PROPS_SIZE], const void* stream, size_t size, void* out, size_t len)
{
    // The stream has no end mark, so len decides where decoding stops. consumed is not compared
    // with size, so bytes after the last one needed are ignored.
    SizeT produced = len;
    SizeT consumed = size;
    ELzmaStatus status;
    SRes res =
        LzmaDecode(static_cast<uint8_t*>(out), &produced, static_cast<const uint8_t*>(stream), &consumed,
                   props, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &ext::_details::lamz_alloc);
    // A stream that ends early is reported as needing more input, not as an error.
    return res == SZ_OK && produced == len;
}

bool encode_with_length(const void* src, size_t len, void* out, size_t& capacity)
{
    if(len > UINT32_MAX)
        return false;
    auto* block = static_cast<uint8_t*>(out);
    if(capacity < HEADER)
        return false;
    // Both forms begin with this length. A later failure leaves these four bytes in out and
    // capacity as it was.
    WriteLength(block, uint32_t(len));
    // Strictly above 9, so that at least one byte is left for the stream.
    if(capacity > HEADER_WITH_PROPS)
        if(size_t size = EncodeCompressed(static_cast<const uint8_t*>(src), len, block, capacity))
            return capacity = size, true;
    if(capacity - HEADER < len)
        return false;
    // Empty data may come with a null src, which memcpy must not be given even for zero bytes.
    if(len)
        std::memcpy(block + HEADER, src, len);
    capacity = len + HEADER;
    return true;
}

bool encode_with_length(const void* src, size_t len, std::string& out) { return EncodeInto(src, len, out); }

bool encode_with_length(const std::string& in, std::vector<uint8_t>& out)
{
    return EncodeInto(in.data(), in.size(), out);
}

bool decode_with_length(const void* block, size_t size, void* out, size_t out_capacity)
{
    if(size < HEADER)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(block);
    // Held in 64 bits so that adding the header below cannot wrap for a length near the 32-bit
    // maximum.
    const uint64_t len = ReadLength(bytes);
    if(len > out_capacity)
        return false;
    // With a length of 100, a block of 104 bytes is raw and one of 103 holds a 94-byte stream.
    // Empty data is the bare four bytes.
    if(size == len + HEADER)
    {
        if(len)
            std::memcpy(out, bytes + HEADER, len);
        return true;
    }
    return size >= HEADER_WITH_PROPS && DecodeStream(bytes, size, len, out);
}

bool decode_with_length(const void* block, size_t size, std::string& out, size_t max_length)
{
    return DecodeSized(block, size, out, max_length,
                       [size](const uint8_t* bytes, uint32_t len, char* data)
                       { return decode_with_length(bytes, size, data, len); });
}

// There is no raw case here: a file whose size happens to be its length plus 4 is still
// decompressed.
bool decode_compact(const void* file, size_t size, std::string& out, size_t max_length)
{
    if(size <= 8)
        return out.clear(), false;
    return DecodeSized(file, size, out, max_length,
                       [size](const uint8_t* bytes, uint32_t len, char* data)
                       { return DecodeStream(bytes, size, len, data); });
}
} // namespace osn::lzma
