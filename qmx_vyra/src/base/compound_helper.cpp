/*
 * Reads typed records nested in a message's bytes and hands out pointers to their parts, copying
 * only the hashes of a complex message. The parsers share one path: strip the countdown and quote
 * wrappers, require one kind of body, check its layout, then look up index bytes among the
 * message's offloaded hashes. Inner lengths are checked against the enclosing record, so the
 * caller must vouch for the outermost one. The pointers into the message hold only as long as the
 * message does.
 */
#include "qmx_vyra/src/base/compound_helper.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace osn::compound_helper
{
namespace
{
constexpr uint32_t HEADER = sizeof(osn_content);
constexpr uint32_t FILE_FIXED = 14, LARGEFILE_FIXED = 73, LOCATION_FIXED = 33;
constexpr uint32_t AUDIO_METADATA = 6;
constexpr uint8_t IMAGE_PARTS = 0x0E; // flag bits 1 to 3

// Copied bytewise, because the field may lie at an address that is no multiple of 4.
uint32_t U32At(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// The whole record at offset within the size bytes at payload, or null when it does not fit.
const osn_content* RecordAt(const uint8_t* payload, uint32_t size, uint64_t offset)
{
    // The header must fit before its length can be read. The sums are 64-bit, so a length near
    // 4294967295 cannot wrap round to a small end.
    if(offset + HEADER > size)
        return nullptr;
    const auto* record = reinterpret_cast<const osn_content*>(payload + offset);
    return offset + HEADER + record->length <= size ? record : nullptr;
}

// The countdown header, then the quote: the body and what wrapped it.
bool Unwrap(const osn_content& content, message_info& out)
{
    out = {};
    if(content.kind >= osne_mime_kinds)
        return false;
    const osn_content* current = &content;
    if(current->kind == osne_mime_countdown)
    {
        const uint8_t* payload = current->Payload();
        // Byte 0 is the offset of the wrapped record and bytes 1 to 4 are the countdown, hence at
        // least 5.
        if(current->length < 5)
            return false;
        std::memcpy(&out.countdown, payload + 1, 4);
        if(!(current = RecordAt(payload, current->length, payload[0])))
            return false;
    }
    // Tested after the countdown and once only: a countdown inside a quote is not stripped, and
    // becomes the body itself.
    if(current->kind == osne_mime_quote)
    {
        if(current->length < sizeof(osn_media_quote))
            return false;
        out.quote = reinterpret_cast<const osn_media_quote*>(current->Payload());
        if(!(current = RecordAt(current->Payload(), current->length, sizeof(osn_media_quote))))
            return false;
    }
    out.body = current;
    out.kind = current->kind;
    return out.kind < osne_mime_kinds;
}

// Unwraps, hands out the quote, and answers the body when it is of the kind.
const osn_content* Body(const osn_message& message, uint8_t kind, const osn_media_quote*& quote)
{
    message_info info;
    const bool ok = Unwrap(message.content, info);
    quote = info.quote;
    return ok && info.kind == kind ? info.body : nullptr;
}

// The hash at the index byte at offset, or null when the byte lies outside the record.
const osn_hash* HashAtOffset(const osn_message& message, const osn_content& record, uint64_t offset)
{
    return offset < record.length ? hash_at(message, record.Payload()[offset]) : nullptr;
}

// A compound's hash index list at offset: its count and first index, when it is a whole list.
const uint8_t* IndexList(const osn_content& compound, uint64_t offset)
{
    const osn_content* list = RecordAt(compound.Payload(), compound.length, offset);
    // The first byte is the count and one index byte follows for each, so a count of 2 needs a
    // length of exactly 3.
    if(!list || list->kind != osne_mime_hash_index_list || list->length == 0 ||
       list->length != uint32_t(list->Payload()[0]) + 1)
        return nullptr;
    return list->Payload();
}
} // namespace

// The hashes form two groups, [0, first) and [first, total); bit 7 of the index chooses the
// second. With first 2 and total 5, index 1 gives entry 1, index 2 gives null, 0x81 gives entry 3,
// and 0x83 would be entry 5 and gives null. first is capped at total, so the first group cannot
// run past the list.
const osn_hash* hash_at(const osn_message& message, uint8_t index)
{
    const osn_message_offloads* list = message.offloads;
    if(!list)
        return nullptr;
    const uint32_t first = std::min(list->first, list->total);
    const uint32_t entry = index & 0x80 ? (index & 0x7Fu) + first : index;
    const uint32_t bound = index & 0x80 ? list->total : first;
    return entry < bound ? &list->Hashes()[entry] : nullptr;
}

bool detect_content_info(const osn_content& content, message_info& out)
{
    if(!Unwrap(content, out))
        return false;
    // The first byte of a compound is the kind of its inner record. out.body stays the compound.
    // Body compares the kind without this step, which is why the image and audio parsers ask for a
    // compound.
    if(out.kind == osne_mime_compound)
    {
        if(out.body->length == 0)
            return false;
        out.kind = out.body->Payload()[0];
    }
    return true;
}

bool parse_complex_message(const osn_message& message, osn_cstr& text, osn_cdata& binary, osn_hashes& hashes,
                           const osn_media_quote*& quote)
{
    const osn_content* body = Body(message, osne_mime_complex, quote);
    if(!body)
        return false;
    // The caller's hashes point into this vector, so they hold until the next call on the same
    // thread. Only the first group of the offloads is copied.
    thread_local std::vector<osn_hash> copies;
    copies.clear();
    hashes = {0, nullptr};
    if(const osn_message_offloads* list = message.offloads; list && std::min(list->first, list->total))
    {
        copies.assign(list->Hashes(), list->Hashes() + std::min(list->first, list->total));
        hashes = {uint32_t(copies.size()), copies.data()};
    }
    text = {0, nullptr};
    binary = {0, nullptr};
    uint64_t offset = 0;
    // Text and binary lie back to back. A missing record ends the loop with the rest left null,
    // and the parse still succeeds.
    for(int part = 0; part < 2; part++)
    {
        const osn_content* record = RecordAt(body->Payload(), body->length, offset);
        if(!record)
            break;
        if(part == 0)
            text = {record->length, reinterpret_cast<const char*>(record->Payload())};
        else
            binary = {record->length, record->Payload()};
        offset += HEADER + record->length;
    }
    return true;
}

bool parse_hvs_file_message(const osn_message& message, const osn_media_file*& file,
                            const osn_hash*& file_hash, const osn_hash*& thumbnail_hash,
                            const osn_media_quote*& quote)
{
    const osn_content* body = Body(message, osne_mime_file, quote);
    if(!body || body->length < FILE_FIXED)
        return false;
    const uint8_t* record = body->Payload();
    file = reinterpret_cast<const osn_media_file*>(record);
    file_hash = hash_at(message, record[9]);
    // With flag bit 0 set, the index byte lies behind a part whose length stands at byte 10: a
    // length of 100 puts it at 119. In 32 bits 4294967295 + 19 would wrap to 18 and could pass the
    // bound.
    thumbnail_hash =
        record[0] & 1 ? HashAtOffset(message, *body, 19 + uint64_t(U32At(record + 10))) : nullptr;
    return true;
}

bool parse_mlt_file_message(const osn_message& message, const osn_media_largefile*& file,
                            const osn_hash*& hash, const osn_media_quote*& quote)
{
    const osn_content* body = Body(message, osne_mime_largefile, quote);
    if(!body || body->length < LARGEFILE_FIXED)
        return false;
    const uint8_t* record = body->Payload();
    file = reinterpret_cast<const osn_media_largefile*>(record);
    hash = record[0] & 1 ? HashAtOffset(message, *body, 78 + uint64_t(U32At(record + 69))) : nullptr;
    return true;
}

bool parse_location_message(const osn_message& message, const osn_media_location*& location,
                            const osn_hash*& hash, const osn_media_quote*& quote)
{
    const osn_content* body = Body(message, osne_mime_location, quote);
    if(!body || body->length < LOCATION_FIXED)
        return false;
    location = reinterpret_cast<const osn_media_location*>(body->Payload());
    hash = hash_at(message, body->Payload()[28]);
    return true;
}

bool parse_image_message(const osn_message& message, const osn_media_photo_metadata*& metadata,
                         const osn_hash* hashes[3], const osn_media_quote*& quote)
{
    hashes[0] = hashes[1] = hashes[2] = nullptr;
    const osn_content* body = Body(message, osne_mime_compound, quote);
    if(!body)
        return false;
    const osn_content* inner = RecordAt(body->Payload(), body->length, 0);
    if(!inner || inner->kind != osne_mime_image_metadata || inner->length < 3)
        return false;
    const uint8_t* record = inner->Payload();
    const uint32_t parts = std::popcount(uint32_t(record[0] & IMAGE_PARTS));
    // The length must match exactly. Flags 0x0A mark two parts, so length bytes 16 and 0 ask for 3
    // + 16 + 10 = 29.
    if(inner->length != 3 + (record[1] | uint32_t(record[2]) << 8) + 5 * parts)
        return false;
    const uint8_t* list = IndexList(*body, HEADER + uint64_t(inner->length));
    // One index per flagged part, no more and no fewer.
    if(!list || list[0] != parts)
        return false;
    metadata = reinterpret_cast<const osn_media_photo_metadata*>(record);
    // The list holds indexes for flagged parts only, so taken moves apart from part: flags 0x0A
    // with list 2, 4, 0x81 give hashes[0] from 4, hashes[1] null and hashes[2] from 0x81.
    uint32_t taken = 0;
    for(int part = 0; part < 3; part++)
        if(record[0] & (2 << part))
            hashes[part] = hash_at(message, list[1 + taken++]);
    return true;
}

bool parse_audio_message(const osn_message& message, const osn_media_audio_metadata*& metadata,
                         const osn_hash*& hash, const osn_media_quote*& quote)
{
    const osn_content* body = Body(message, osne_mime_compound, quote);
    if(!body)
        return false;
    const osn_content* inner = RecordAt(body->Payload(), body->length, 0);
    if(!inner || inner->kind != osne_mime_audio_metadata || inner->length != AUDIO_METADATA)
        return false;
    const uint8_t* list = IndexList(*body, HEADER + AUDIO_METADATA);
    // The first index must be below the count: with one entry only index 0 passes.
    if(!list || list[0] == 0 || list[1] >= list[0])
        return false;
    metadata = reinterpret_cast<const osn_media_audio_metadata*>(inner->Payload());
    hash = hash_at(message, list[1]);
    return true;
}
} // namespace osn::compound_helper
