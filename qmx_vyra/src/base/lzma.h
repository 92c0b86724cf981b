#pragma once
// osn::lzma: the length-prefixed LZMA block in which links, preferences, call descriptions and
// contact images travel. A block is the data's length L (4 bytes, little-endian) followed either by
// the 5 LZMA property bytes and a raw stream without end code, or, when compression does not pay,
// by the L data bytes unchanged; a reader tells the two apart by the block's size (L + 4 is raw).
//
// Blocks come from peers, so a decoder never trusts L: a length above the caller's bound is refused
// before anything is allocated or written.
//
// Threads: every function is re-entrant; the encoder's memory comes from the 32-byte allocator.
// On failure: false, nothing logged; the callers log what they were unpacking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osn::lzma
{
// The contact image's limit, the bound of the decoders that size their own output.
inline constexpr size_t DEFAULT_MAX_LENGTH = size_t(1) << 28;
inline constexpr size_t PROPS_SIZE = 5;

// The bare form, for records that carry their own length field: the len bytes at src compressed
// into at most capacity bytes at out, at the block's settings, with the 5 property bytes apart.
// The stream's size, or 0 when it does not fit.
size_t encode_stream(const void* src, size_t len, uint8_t props[PROPS_SIZE], void* out, size_t capacity);
// The stream of size bytes, with its properties, into exactly len bytes at out; false when it
// fails or ends early.
bool decode_stream(const uint8_t props[PROPS_SIZE], const void* stream, size_t size, void* out, size_t len);

// Writes the block of the len bytes at src into out; capacity is out's size on entry and the
// block's size on return. False when neither form fits the capacity.
bool encode_with_length(const void* src, size_t len, void* out, size_t& capacity);
bool encode_with_length(const void* src, size_t len, std::string& out);
bool encode_with_length(const std::string& in, std::vector<uint8_t>& out);

// Unpacks the block of size bytes into out, which holds out_capacity bytes; a block whose length
// exceeds out_capacity is refused. True only when exactly L bytes came out.
bool decode_with_length(const void* block, size_t size, void* out, size_t out_capacity);
// As above into a string sized to L, refusing L above max_length; out is empty after a failure.
bool decode_with_length(const void* block, size_t size, std::string& out,
                        size_t max_length = DEFAULT_MAX_LENGTH);

// A resource's compact file: L, the 5 property bytes and a raw stream, always compressed; a file of
// 8 bytes or less, or L above max_length, is refused. out is empty after a failure.
bool decode_compact(const void* file, size_t size, std::string& out, size_t max_length = DEFAULT_MAX_LENGTH);
} // namespace osn::lzma
