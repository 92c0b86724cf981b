#pragma once
// The C calls of contents and media helpers: MIME names, contents built part by part (returned in
// blocks of osn_alloc, released with osn_free), Base32 text of bytes, the tiny GIF thumbnail, and
// the pages' colour helpers (media_colors.h). They keep no node state and answer whether or not
// the node has started.
//
// Threads: any; the Base32 answers live in a buffer of the calling thread until its next call of
// the same function.
// On failure: null contents, empty records (length 0, null pointer).
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/media_colors.h"

#pragma pack(push, 1)
// One part of a compound.
struct osn_media_part
{
    uint8_t mime;
    osn_cdata data;
};
#pragma pack(pop)

extern "C"
{
    osn_cstr osn_media_mime_name(uint8_t mime);
    // Null for no parts; one part is that part itself, without a compound around it.
    osn_content* osn_media_create_compound(const osn_media_part* parts, uint32_t count);
    osn_content* osn_media_create(uint8_t mime, osn_cdata data);
    // Behind a quote when one is given.
    osn_content* osn_media_create_text(const osn_cstr* text, const osn_media_quote* quote);
    // A raw content of that length, zeroed.
    osn_content* osn_media_allocate(uint32_t length);
    // Up to 1024 bytes, as lowercase Crockford Base32.
    osn_cstr osn_media_encode_base32(const void* data, uint32_t length);
    // Fewer than 1640 characters.
    osn_cdata osn_media_decode_base32(const char* text, uint32_t length);
    osn_cdata osn_media_encode_tinyimage(uint32_t width, uint32_t height, uint32_t bytes_per_row,
                                         int32_t pixel_format, const void* pixels, int32_t quality);
    uint32_t osn_media_average_color(const osn::MediaImage* image, const osn::MediaRegion* region,
                                     int32_t lightness);
    uint32_t osn_media_suggest_color(const uint8_t color[4], const uint8_t background[4]);
    // Clamped to 0 to 255.
    void osn_media_set_identicon_background(int32_t level);
}
