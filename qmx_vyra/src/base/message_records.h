#pragma once
// The C interface's message records: a content (kind byte, 32-bit length, payload), a quote of an
// earlier message, the decoded message the node hands to its apps, and the send request's
// variant. Every record is packed and little-endian. The media records inside contents (file,
// large file, location, image and audio metadata) are laid out by the node's senders; here they
// are named only, and the readers reach their fields by offset.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstddef>
#include <cstdint>

// The content kinds; 0 to 21 have MIME names, 22 to 31 structure other contents.
enum osn_mime : uint8_t
{
    osne_mime_null = 0,
    osne_mime_binary = 1,
    osne_mime_text_utf8 = 13,
    osne_mime_text_utf16 = 14,
    osne_mime_spacetime = 16,
    osne_mime_audio_metadata = 17,
    osne_mime_image_metadata = 18,
    osne_mime_compound = 20,
    osne_mime_hash_index_list = 22,
    osne_mime_location = 23,
    osne_mime_file = 24,
    osne_mime_largefile = 26,
    osne_mime_quote = 27,
    osne_mime_text_and_link = 29,
    osne_mime_complex = 30,
    osne_mime_countdown = 31,
    osne_mime_kinds = 32, // a kind of this or more is no content
};

// The application a message belongs to: 0 system, 1 chats, 2 discovery, 3 feed, 4 call signalling.
using osn_scenario = uint16_t;

struct osn_media_file;
struct osn_media_largefile;
struct osn_media_location;
struct osn_media_photo_metadata;

#pragma pack(push, 1)
struct osn_hash
{
    uint8_t bytes[32];
};

struct osn_hashes
{
    uint32_t count;
    const osn_hash* hashes;
};

// Followed in memory by `length` payload bytes.
struct osn_content
{
    uint8_t kind;
    uint32_t length;

    const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(osn_content); }
    uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this) + sizeof(osn_content); }
};

struct osn_media_quote
{
    uint8_t sender[32]; // the quoted message's sender address
    int64_t timestamp;  // milliseconds
    uint32_t msg_crc;
};

// A message's media hashes: the first list, then a second one. Followed by total 32-byte hashes.
struct osn_message_offloads
{
    uint8_t total;
    uint8_t first;

    const osn_hash* Hashes() const
    {
        return reinterpret_cast<const osn_hash*>(reinterpret_cast<const uint8_t*>(this) + 2);
    }
};

// One block: these fields, the content's payload, then the two hash counts and the hashes.
struct osn_message
{
    osn_contact sender; // 0 the user, -2 a stranger known by a greeting only
    int64_t timestamp;  // milliseconds
    uint32_t msg_crc;
    osn_scenario app;
    uint16_t action;
    const uint8_t* greeting; // the sender's greeting block; its byte 32 holds its length
    const osn_message_offloads* offloads;
    osn_content content;
};

// One attachment of a complex message: bytes, or with flag bit 0 the path of a local file.
struct osn_media_params_binary
{
    uint8_t flags;
    uint8_t reserved;
    osn_cdata data;
};

struct osn_media_params_complex
{
    osn_cstr json;
    osn_cdata tiny_blob;
    uint16_t count;
    const osn_media_params_binary* items;
};

// A body held in memory, sent as a file content (kind 24), with an optional preview picture.
struct osn_media_params_blob
{
    osn_cdata blob;
    osn_cstr description;
    uint16_t preview_width;
    uint16_t preview_height;
    osn_cdata preview;
};

struct osn_media_params_link
{
    osn_cstr text;
    osn_cstr link;
};

// One picture of a photo message: present only when every field is non-zero.
struct osn_media_picture
{
    uint16_t width;
    uint16_t height;
    uint32_t size;
    const uint8_t* data;
};

struct osn_media_params_photo
{
    uint8_t mime;  // of the raw picture
    uint8_t flags; // bit 0: animated
    osn_cdata thumbnail;
    osn_media_picture raw;
    osn_media_picture hd;
    osn_media_picture preview;
};

// Travels unchanged as the audio metadata content (kind 17).
struct osn_media_audio_metadata
{
    uint8_t reserved;
    uint8_t mime;
    uint32_t duration;
};

struct osn_media_params_audio
{
    osn_media_audio_metadata metadata;
    osn_cdata audio;
};

struct osn_media_params_location
{
    double latitude;
    double longitude;
    double altitude;
    osn_cstr description;
    uint16_t preview_width;
    uint16_t preview_height;
    osn_cdata preview;
};

// A local file read whole, sent as a file content (kind 24).
struct osn_media_params_file
{
    osn_cstr path;
    osn_cstr description;
    uint16_t preview_width;
    uint16_t preview_height;
    osn_cdata preview;
};

// A local file the recipients fetch from a device over tunnels (kind 26).
struct osn_media_params_largefile
{
    osn_cstr path;
    osn_cstr description;
    uint16_t preview_width;
    uint16_t preview_height;
    osn_cdata preview;
    uint8_t device[20]; // all zero: this device
    const osn_hash* hash_in;
    osn_hash* hash_out;
};

enum osn_variant_type : uint8_t
{
    osne_variant_empty = 1,
    osne_variant_content = 2,
    osne_variant_photo = 3,
    osne_variant_audio = 4,
    osne_variant_location = 5,
    osne_variant_blob = 6,
    osne_variant_file = 7,
    osne_variant_largefile = 8,
    osne_variant_link = 9,
    osne_variant_complex = 10,
};

// The send request: a common header, then the body its type selects.
struct osn_variant
{
    uint8_t type;
    int32_t countdown;            // non-zero: the content goes inside a countdown header
    const osn_media_quote* quote; // set: the content goes inside a quote
    union
    {
        const osn_content* content;
        osn_media_params_link link;
        osn_media_params_complex complex;
        osn_media_params_blob blob;
        osn_media_params_photo photo;
        osn_media_params_audio audio;
        osn_media_params_location location;
        osn_media_params_file file;
        osn_media_params_largefile largefile;
    };
};
#pragma pack(pop)

static_assert(sizeof(osn_content) == 5);
static_assert(sizeof(osn_media_quote) == 44);
static_assert(sizeof(osn_media_audio_metadata) == 6);
static_assert(sizeof(osn_message) == 41);
static_assert(offsetof(osn_message, content) == 36);
