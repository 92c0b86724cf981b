/*
 * Builds a content in one byte vector, each part being a header (a kind byte and a four-byte
 * length) followed by its payload. The public append methods all go through _AppendContent, which
 * makes room, keeps the headers right and hands back the payload to fill. _kind mirrors the kind
 * in the outermost header and decides whether the next part must first be wrapped in a compound.
 * Get exposes the bytes in place, while Release copies them out.
 */
#include "qmx_vyra/src/nodes/media_composer.h"

#include "Nubo/core/os/codec/utf8.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t HEADER = sizeof(osn_content);
constexpr uint32_t SPACETIME_FIXED = 21;
constexpr uint8_t MIME_NAMED = 22;

// Indexed by the content kind, so the order must follow the kind numbers; entry 1 also serves as
// the fallback of GetMimeName.
const char* const MIME_NAMES[MIME_NAMED] = {"application/null",
                                            "application/octet-stream",
                                            "video/mp4",
                                            "audio/mpeg",
                                            "audio/aac",
                                            "audio/ogg",
                                            "audio/webm",
                                            "image/webp",
                                            "image/png",
                                            "image/gif",
                                            "image/jpeg",
                                            "application/pdf",
                                            "audio/wav",
                                            "text/plain;charset=UTF-8",
                                            "text/plain;charset=UTF-16",
                                            "application/osn_contact",
                                            "application/osn-spacetime",
                                            "application/osn-audio-metadata",
                                            "application/osn-image-metadata",
                                            "application/osn-video-metadata",
                                            "application/osn-compound",
                                            "application/osn-hash-value"};

void WriteHeader(uint8_t* at, uint8_t kind, uint32_t length)
{
    at[0] = kind;
    // Copied bytewise because the length follows a single kind byte and so need not be aligned;
    // LengthAt reads it the same way.
    std::memcpy(at + 1, &length, sizeof(length));
}

uint32_t LengthAt(const uint8_t* at)
{
    uint32_t length;
    std::memcpy(&length, at + 1, sizeof(length));
    return length;
}

// Scaled, plus 0.5, truncated toward zero: the form the peers read.
int32_t Scaled(double value, double scale) { return int32_t(value * scale + 0.5); }
} // namespace

rt::String_Ref GetMimeName(uint8_t kind) { return rt::String_Ref(MIME_NAMES[kind < MIME_NAMED ? kind : 1]); }

// Parts of 10 and 4 bytes end as a compound of length 2 x HEADER + 14. The returned pointer holds
// only until the next append, which may move the vector, so the payload must be filled before
// that. If the first part is itself a compound, later parts join it directly instead of being
// wrapped again.
uint8_t* MediaComposer::_AppendContent(uint8_t kind, uint32_t length)
{
    if(_bytes.empty())
    {
        _bytes.resize(HEADER + size_t(length));
        WriteHeader(_bytes.data(), kind, length);
        _kind = kind;
        return _bytes.data() + HEADER;
    }
    if(_kind != osne_mime_compound)
    {
        // The single part moves behind a compound header.
        _bytes.insert(_bytes.begin(), HEADER, 0);
        // The insertion has already grown the vector, so the size less HEADER is the old part
        // together with its own header.
        WriteHeader(_bytes.data(), osne_mime_compound, uint32_t(_bytes.size() - HEADER));
        _kind = osne_mime_compound;
    }
    const size_t at = _bytes.size();
    _bytes.resize(at + HEADER + length);
    // The outer length has to grow by the new part's header as well as its payload, or a reader of
    // the compound would stop short of the part's end.
    WriteHeader(_bytes.data(), osne_mime_compound, LengthAt(_bytes.data()) + HEADER + length);
    WriteHeader(_bytes.data() + at, kind, length);
    return _bytes.data() + at + HEADER;
}

void MediaComposer::AppendContent(uint8_t kind, const void* data, uint32_t length)
{
    uint8_t* payload = _AppendContent(kind, length);
    if(length)
        std::memcpy(payload, data, length);
}

void MediaComposer::AppendString(rt::String_Ref text)
{
    const uint64_t units = os::UTF8DecodeLength(text.Begin(), text.GetLength());
    // Ten ASCII letters take 10 bytes against 20 and stay UTF-8; ten three-byte characters take 30
    // against 20 and go as UTF-16. Ten two-byte characters tie at 20 and stay UTF-8.
    if(2 * units < text.GetLength())
    {
        std::vector<uint16_t> utf16(units);
        os::UTF8Decode(text.Begin(), text.GetLength(), utf16.data());
        uint8_t* payload = _AppendContent(osne_mime_text_utf16, uint32_t(2 * units));
        // Written byte by byte, low byte first, so the stored order does not depend on the
        // machine.
        for(uint64_t i = 0; i < units; i++)
            payload[2 * i] = uint8_t(utf16[i]), payload[2 * i + 1] = uint8_t(utf16[i] >> 8);
        return;
    }
    AppendContent(osne_mime_text_utf8, text.Begin(), uint32_t(text.GetLength()));
}

void MediaComposer::AppendSpacetime(double latitude, double longitude, double altitude, uint64_t time,
                                    rt::String_Ref name)
{
    // The length is stored in one byte, so callers must keep the name to 255 bytes at most.
    const uint8_t name_length = uint8_t(name.GetLength());
    uint8_t* payload = _AppendContent(osne_mime_spacetime, SPACETIME_FIXED + name_length);
    // The payload is three 4-byte numbers, the 8-byte time at offset 12, the name length at 20 and
    // the name from 21. A latitude of 48.8584 is stored as 48858400.
    const int32_t fixed[] = {Scaled(latitude, 1e6), Scaled(longitude, 1e6), Scaled(altitude, 100)};
    std::memcpy(payload, fixed, sizeof(fixed));
    std::memcpy(payload + sizeof(fixed), &time, sizeof(time));
    payload[SPACETIME_FIXED - 1] = name_length;
    if(name_length)
        std::memcpy(payload + SPACETIME_FIXED, name.Begin(), name_length);
}

// Copies rather than hands over: the composer keeps its bytes, and each call gives a separate
// block.
osn_content* MediaComposer::Release() const
{
    if(_bytes.empty())
        return nullptr;
    void* block = osn_alloc(uint32_t(_bytes.size()));
    if(block)
        std::memcpy(block, _bytes.data(), _bytes.size());
    return static_cast<osn_content*>(block);
}
} // namespace osn
