#pragma once
// osn::compound_helper: takes a received content apart (message_records.h). A content is read from
// the outside in: at most one countdown header (kind 31), then at most one quote (kind 27), then
// the body, whose kind each reader requires; a quote inside a quote's place, or a header below a
// quote, is the body.
//
// Positions come from the data (a header length, a name length, a count, a record's length) and
// are checked against the record that holds them before they are read: a required field outside
// fails the reader, a hash index outside gives a null hash. The fixed part of a file (14 bytes),
// large-file (73) or location (33) record is required, as the caller reads it through the pointer.
// A hash index names entry i of the message's first hash list (bit 7 clear, i below the first
// count) or entry (i & 0x7F) + the first count (bit 7 set, below the total); others give null.
//
// Results point into the message and stay valid while it lives, except the hash array of
// parse_complex_message, which belongs to the calling thread until its next call there.
//
// Threads: any; no locks.
// On failure: false. Every reader sets its quote before it tests the body's kind.
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>

namespace osn::compound_helper
{
struct message_info
{
    uint8_t kind; // the body's, or for a compound its metadata record's
    const osn_content* body;
    const osn_media_quote* quote; // null without one
    int32_t countdown;            // 0 without a header
};

// Fails only for a kind of 32 or more, or a nesting that does not fit its record.
bool detect_content_info(const osn_content& content, message_info& out);

// Kind 30: the text and binary part (empty when absent), and a copy of the first hash list.
bool parse_complex_message(const osn_message& message, osn_cstr& text, osn_cdata& binary, osn_hashes& hashes,
                           const osn_media_quote*& quote);
// Kind 24: the record, the file's hash and the thumbnail's (null without one).
bool parse_hvs_file_message(const osn_message& message, const osn_media_file*& file,
                            const osn_hash*& file_hash, const osn_hash*& thumbnail_hash,
                            const osn_media_quote*& quote);
// Kind 26: the record and its hash (null without one).
bool parse_mlt_file_message(const osn_message& message, const osn_media_largefile*& file,
                            const osn_hash*& hash, const osn_media_quote*& quote);
// Kind 23: the record and the map image's hash.
bool parse_location_message(const osn_message& message, const osn_media_location*& location,
                            const osn_hash*& hash, const osn_media_quote*& quote);
// Kind 20 holding 18: the metadata and one hash per flagged part (null for a part not flagged).
bool parse_image_message(const osn_message& message, const osn_media_photo_metadata*& metadata,
                         const osn_hash* hashes[3], const osn_media_quote*& quote);
// Kind 20 holding 17: the 6-byte metadata and the audio's hash.
bool parse_audio_message(const osn_message& message, const osn_media_audio_metadata*& metadata,
                         const osn_hash*& hash, const osn_media_quote*& quote);

// The hash at a media record's index in the message's hash list, or null.
const osn_hash* hash_at(const osn_message& message, uint8_t index);
} // namespace osn::compound_helper
