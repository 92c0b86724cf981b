/*
 * Turns a stored record back into an osn_message, from either a FlatBuffers table or an older raw
 * copy of the struct. init only recognises the format and remembers where the record lies; the
 * first Message call checks the parts and rebuilds them in the parser's own buffer. The input
 * bytes and any hash list must therefore stay alive until that call, and the returned message only
 * as long as the parser keeps its buffer.
 */
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"

#include "qmx_vyra/src/apps/chats/chat_message_generated.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr size_t HEADER_SIZE = offsetof(osn_message, content); // 36

// The verifier's limits: depth, tables, alignment checked.
constexpr uint32_t MAX_DEPTH = 64;
constexpr uint32_t MAX_TABLES = 1000000;

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 4-byte length after the kind byte must account for the vector exactly. The sum is taken in
// 64 bits so that a huge length cannot wrap round and match.
bool ContentRecordFits(const flatbuffers::Vector<uint8_t>& content)
{
    return content.size() >= sizeof(osn_content) &&
           uint64_t(content.size()) == sizeof(osn_content) + uint64_t(ReadU32(content.data() + 1));
}

bool GreetingFits(const flatbuffers::Vector<uint8_t>* greeting)
{
    // The size test comes first because GreetingSize reads byte 32. A vector of 50 bytes passes
    // only when that byte is 50.
    return !greeting ||
           (greeting->size() >= GREETING_MIN_SIZE && GreetingSize(greeting->data()) == greeting->size());
}

bool OffloadsFit(const flatbuffers::Vector<uint8_t>* offloads)
{
    if(!offloads)
        return true;
    // Both count bytes must be present before they are read.
    if(offloads->size() < 2)
        return false;
    const auto* list = reinterpret_cast<const osn_message_offloads*>(offloads->data());
    // A total of 3 needs exactly 2 + 3 x 32 = 98 bytes, and the first list cannot exceed the
    // total.
    return list->first <= list->total && offloads->size() == OffloadsSize(list);
}
} // namespace

osn_message_parser::osn_message_parser(const ext::SliceValue& value)
{
    init(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

osn_message_parser::osn_message_parser(const uint8_t* data, size_t length, const osn_message_offloads* hashes)
{
    init(data, length, hashes);
}

void osn_message_parser::init(const uint8_t* data, size_t length, const osn_message_offloads* hashes)
{
    // Everything is reset first, so input refused below leaves a parser whose Message gives null.
    _format = FORMAT_NONE, _record = nullptr, _length = 0, _hashes = nullptr;
    _rebuilt = false, _message = nullptr;
    if(!data || length == 0 || length >= MAX_RECORD_SIZE)
        return;
    // A table's scalars are read in place, which needs the buffer on an 8-byte boundary: a value
    // that sits elsewhere (as in a store's block cache) is read from an aligned copy.
    if(reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0)
    {
        // Rounds up to whole 8-byte words: 13 bytes take two words.
        _aligned.resize((length + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        std::memcpy(_aligned.data(), data, length);
        data = reinterpret_cast<const uint8_t*>(_aligned.data());
    }
    flatbuffers::Verifier verifier(data, length, MAX_DEPTH, MAX_TABLES, true);
    // FlatBuffers is tried first, and the table's fields are read only after the verifier has
    // accepted the buffer.
    if(verifier.VerifyBuffer<chats::ChatMessage>(nullptr))
    {
        _format = FORMAT_FLATBUFFERS;
        // This points at the table inside the buffer, not at the buffer's start as in the legacy
        // case.
        _record = reinterpret_cast<const uint8_t*>(chats::GetChatMessage(data));
        return;
    }
    if(length < LEGACY_MIN_SIZE)
        return;
    uint16_t app;
    std::memcpy(&app, data + offsetof(osn_message, app), 2);
    // A raw record has no marker of its own, so it is recognised by its app field being 1 and its
    // content kind byte being in range.
    if(app == 1 && data[HEADER_SIZE] < osne_mime_kinds)
    {
        _format = FORMAT_LEGACY;
        _record = data, _length = length, _hashes = hashes;
    }
}

const osn_message* osn_message_parser::Message()
{
    // An unrecognised record goes to the legacy getter, which returns null for it.
    return _format == FORMAT_FLATBUFFERS ? GetMessageByFlatbuffers() : GetMessageByLegacy();
}

const osn_message* osn_message_parser::GetMessageByFlatbuffers()
{
    if(_format != FORMAT_FLATBUFFERS)
        return nullptr;
    // The flag is set even when the rebuild fails, so a bad record is not tried again, and
    // repeated calls return the same pointer.
    if(!_rebuilt)
        _message = _RebuildFlatbuffers(), _rebuilt = true;
    return _message;
}

const osn_message* osn_message_parser::GetMessageByLegacy()
{
    if(_format != FORMAT_LEGACY)
        return nullptr;
    if(!_rebuilt)
        _message = _RebuildLegacy(), _rebuilt = true;
    return _message;
}

const osn_message* osn_message_parser::_RebuildFlatbuffers()
{
    const auto* table = reinterpret_cast<const chats::ChatMessage*>(_record);
    const flatbuffers::Vector<uint8_t>* content = table->content();
    const flatbuffers::Vector<uint8_t>* greeting = table->greeting();
    const flatbuffers::Vector<uint8_t>* offloads = table->offloads();
    // The verifier checks only the table's structure; the lengths inside the byte vectors are
    // checked here, before anything is copied.
    if(!content || !ContentRecordFits(*content) || !GreetingFits(greeting) || !OffloadsFit(offloads))
        return nullptr;
    const size_t c = content->size(), g = greeting ? greeting->size() : 0,
                 h = offloads ? offloads->size() : 0;
    // The buffer gets its full size at once, since a later resize could move it and leave the
    // greeting and offloads pointers dangling.
    _buffer.resize(HEADER_SIZE + c + g + h);
    osn_message* message = _Header();
    message->sender = table->sender();
    message->timestamp = table->timestamp();
    message->msg_crc = uint32_t(table->msg_crc());
    message->app = osn_scenario(table->app());
    message->action = uint16_t(table->action());
    uint8_t* tail = _buffer.data() + HEADER_SIZE;
    std::memcpy(tail, content->data(), c);
    tail += c;
    message->greeting = nullptr;
    if(greeting)
    {
        std::memcpy(tail, greeting->data(), g);
        message->greeting = tail;
        tail += g;
    }
    message->offloads = nullptr;
    if(offloads)
    {
        std::memcpy(tail, offloads->data(), h);
        message->offloads = reinterpret_cast<const osn_message_offloads*>(tail);
    }
    return message;
}

const osn_message* osn_message_parser::_RebuildLegacy()
{
    const uint64_t content_length = ReadU32(_record + HEADER_SIZE + 1);
    // The 64-bit sum cannot wrap, so a length field of 4294967295 fails here instead of passing as
    // a small number.
    if(sizeof(osn_message) + content_length > _length)
        return nullptr;
    const size_t h = OffloadsSize(_hashes);
    _buffer.resize(_length + h);
    std::memcpy(_buffer.data(), _record, _length);
    osn_message* message = _Header();
    // The pointer fields in the raw bytes date from when the record was written and mean nothing
    // now, so they are cleared.
    message->greeting = nullptr;
    message->offloads = nullptr;
    // A legacy record does not hold its hash list; the one given to the constructor is appended
    // behind the record.
    if(_hashes)
    {
        std::memcpy(_buffer.data() + _length, _hashes, h);
        message->offloads = reinterpret_cast<const osn_message_offloads*>(_buffer.data() + _length);
    }
    return message;
}
} // namespace osn
