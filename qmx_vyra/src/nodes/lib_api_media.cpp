/*
 * Builds message contents and converts media bytes for C callers without touching a node. Contents
 * take one path: a MediaComposer on the stack collects the parts, and Release hands the finished
 * block to the caller. The two Base32 calls answer from a thread_local string instead, so those
 * results are not to be freed, while the GIF is copied into a block the caller owns. The colour
 * calls only guard their pointers before passing them on.
 */
#include "qmx_vyra/src/nodes/lib_api_media.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/media_composer.h"
#include "qmx_vyra/src/nodes/tiny_gif.h"

#include <cstring>
#include <string>

namespace
{
// The two limits belong together: 1024 bytes are 8192 bits, which at 5 bits a character need 1639
// characters, just under the 1640 at which decoding refuses. Raise one without the other and the
// longest encoded text no longer decodes.
constexpr uint32_t BASE32_BYTES_MAX = 1024;
constexpr uint32_t BASE32_TEXT_LIMIT = 1640; // characters; fewer are decoded

osn_content* Single(uint8_t mime, const void* data, uint32_t length)
{
    osn::MediaComposer composer;
    composer.AppendContent(mime, data, length);
    return composer.Release();
}
} // namespace

extern "C"
{
    osn_cstr osn_media_mime_name(uint8_t mime)
    {
        const rt::String_Ref name = osn::GetMimeName(mime);
        return {uint32_t(name.GetLength()), name.Begin()};
    }

    osn_content* osn_media_create_compound(const osn_media_part* parts, uint32_t count)
    {
        // Null parts answer null whatever the count says.
        if(!parts)
            return nullptr;
        osn::MediaComposer composer;
        // A part with a null pointer is appended with length 0, so a length left in its record
        // does not cause a read through null.
        for(uint32_t i = 0; i < count; i++)
            composer.AppendContent(parts[i].mime, parts[i].data.data,
                                   parts[i].data.data ? parts[i].data.length : 0);
        return composer.Release();
    }

    osn_content* osn_media_create(uint8_t mime, osn_cdata data)
    {
        return Single(mime, data.data, data.data ? data.length : 0);
    }

    osn_content* osn_media_create_text(const osn_cstr* text, const osn_media_quote* quote)
    {
        // A null record and a null text pointer both become length 0, which still makes a content,
        // only an empty one.
        const uint32_t length = text && text->text ? text->length : 0;
        if(!quote)
            return Single(osne_mime_text_utf8, length ? text->text : nullptr, length);
        osn::MediaComposer composer;
        // The payload is the quote record, then a content header, then the text, without gaps. For
        // a 5-byte text the inner header says 5, while the outer length is 5 plus the sizes of the
        // quote and the header.
        uint8_t* payload =
            composer._AppendContent(osne_mime_quote, sizeof(osn_media_quote) + sizeof(osn_content) + length);
        std::memcpy(payload, quote, sizeof(osn_media_quote));
        osn_content inner{osne_mime_text_utf8, length};
        std::memcpy(payload + sizeof(osn_media_quote), &inner, sizeof(inner));
        // With length 0 `text` itself may be null, so it must not be dereferenced here.
        if(length)
            std::memcpy(payload + sizeof(osn_media_quote) + sizeof(inner), text->text, length);
        return composer.Release();
    }

    osn_content* osn_media_allocate(uint32_t length)
    {
        osn::MediaComposer composer;
        // The reserved bytes are cleared so that the caller does not receive leftover memory.
        std::memset(composer._AppendContent(osne_mime_binary, length), 0, length);
        return composer.Release();
    }

    osn_cstr osn_media_encode_base32(const void* data, uint32_t length)
    {
        thread_local std::string text;
        if(!data || length > BASE32_BYTES_MAX)
            return {0, nullptr};
        // Resizing overwrites this thread's previous answer. Zero bytes behind a valid pointer
        // give length 0 with a non-null pointer, so test the length and not the pointer.
        text.assign(os::Base32EncodeLength(length), '\0');
        os::Base32CrockfordEncodeLowercase(text.data(), data, length);
        return {uint32_t(text.size()), text.data()};
    }

    osn_cdata osn_media_decode_base32(const char* text, uint32_t length)
    {
        thread_local std::string bytes;
        if(!text || length >= BASE32_TEXT_LIMIT)
            return {0, nullptr};
        bytes.assign(os::Base32DecodeLength(length), '\0');
        // A failed decode has already replaced the buffer, so this thread's earlier answer is lost
        // then too.
        if(!os::Base32CrockfordDecode(bytes.data(), bytes.size(), text, length))
            return {0, nullptr};
        return {uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
    }

    osn_cdata osn_media_encode_tinyimage(uint32_t width, uint32_t height, uint32_t bytes_per_row,
                                         int32_t pixel_format, const void* pixels, int32_t quality)
    {
        const std::string gif = osn::EncodeTinyGif(width, height, bytes_per_row, pixel_format,
                                                   static_cast<const uint8_t*>(pixels), quality);
        // The string ends with this call, so its bytes move into an osn_alloc block; an empty GIF
        // and a failed allocation answer alike.
        void* block = gif.empty() ? nullptr : osn_alloc(uint32_t(gif.size()));
        if(!block)
            return {0, nullptr};
        std::memcpy(block, gif.data(), gif.size());
        return {uint32_t(gif.size()), static_cast<const uint8_t*>(block)};
    }

    uint32_t osn_media_average_color(const osn::MediaImage* image, const osn::MediaRegion* region,
                                     int32_t lightness)
    {
        return image && region ? osn::AverageColor(*image, *region, lightness) : 0;
    }

    uint32_t osn_media_suggest_color(const uint8_t color[4], const uint8_t background[4])
    {
        return color && background ? osn::SuggestColor(color, background) : 0;
    }

    void osn_media_set_identicon_background(int32_t level) { osn::SetIdenticonBackground(level); }
}
