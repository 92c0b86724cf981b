#pragma once
// osn::osn_message_parser: rebuilds a decoded message (message_records.h) from a stored value of
// the chat or feed store, in either of its two forms: the FlatBuffers table the builder writes
// (osn_message_fb_builder.h), or the raw message block earlier versions stored (its fixed fields,
// two pointer-sized fields that mean nothing once stored, then the content record; application id
// 1 only, no greeting or hashes of its own, though the caller may supply a hash list kept beside
// it).
//
// Detection takes the table whenever it verifies, so a table is never read as a raw block. The
// rebuild trusts no stored length: the content vector must be exactly its record (5 + the length
// field), a greeting exactly its byte 32 (33 to 133), a hash list exactly 2 + 32 x its total with
// the first count at most the total, and a raw block must hold its whole content record (41 +
// its length); anything else is no message.
//
// The record is not copied unless it lies off an 8-byte boundary, where the table could not be read
// in place: it must outlive the constructor (or init). The rebuilt message is one block of the
// parser's own and lives as long as the parser or its next init.
//
// Threads: one thread at a time per object.
// On failure: Message answers null; nothing is logged.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace osn
{
class osn_message_parser
{
public:
    enum Format : uint8_t
    {
        FORMAT_NONE = 0,
        FORMAT_LEGACY = 1,
        FORMAT_FLATBUFFERS = 2,
    };
    // Detection's limits.
    static constexpr size_t MAX_RECORD_SIZE = 0x7FFFFFFF;
    static constexpr size_t LEGACY_MIN_SIZE = 43;

    osn_message_parser() = default;
    explicit osn_message_parser(const ext::SliceValue& value);
    osn_message_parser(const uint8_t* data, size_t length, const osn_message_offloads* hashes = nullptr);
    osn_message_parser(const osn_message_parser&) = delete;
    osn_message_parser& operator=(const osn_message_parser&) = delete;

    // Detects the form; a hash list supplied here is attached to a raw block only.
    void init(const uint8_t* data, size_t length, const osn_message_offloads* hashes = nullptr);
    Format GetFormat() const { return _format; }

    // The rebuilt message, or null; built on the first call, the same block after.
    const osn_message* Message();
    // Each answers null when the detected form is not its own.
    const osn_message* GetMessageByFlatbuffers();
    const osn_message* GetMessageByLegacy();

private:
    std::vector<uint8_t> _buffer;
    std::vector<uint64_t> _aligned; // the copy of a record that lay off its boundary
    Format _format = FORMAT_NONE;
    const uint8_t* _record = nullptr; // the root table for the FlatBuffers form
    size_t _length = 0;
    const osn_message_offloads* _hashes = nullptr;
    bool _rebuilt = false;
    const osn_message* _message = nullptr;

    const osn_message* _RebuildFlatbuffers();
    const osn_message* _RebuildLegacy();
    osn_message* _Header() { return reinterpret_cast<osn_message*>(_buffer.data()); }
};
} // namespace osn
