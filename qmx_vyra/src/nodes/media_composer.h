#pragma once
// osn::MediaComposer: builds one content part by part. The first part is the content itself; a
// second turns it into a compound (kind 20) whose payload holds every part with its own header,
// in the order appended. A text goes as UTF-16 (kind 14) only when that is strictly shorter than
// its UTF-8 bytes (kind 13). A place in space and time (kind 16) is its latitude and longitude in
// millionths, its altitude in hundredths, a time value and a name of at most 255 bytes.
//
// GetMimeName names the content kinds 0 to 21; every other kind reads as raw bytes.
//
// Threads: one thread at a time per composer; GetMimeName is pure.
// On failure: nothing fails; Release answers null for an empty composer or when memory is short.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <vector>

namespace osn
{
rt::String_Ref GetMimeName(uint8_t kind);

class MediaComposer
{
public:
    void Empty() { _bytes.clear(), _kind = osne_mime_null; }
    // The new part's payload, which the caller fills.
    uint8_t* _AppendContent(uint8_t kind, uint32_t length);
    void AppendContent(uint8_t kind, const void* data, uint32_t length);
    void AppendString(rt::String_Ref text);
    void AppendSpacetime(double latitude, double longitude, double altitude, uint64_t time,
                         rt::String_Ref name);

    // osne_mime_null when empty, osne_mime_compound once more than one part is held.
    uint8_t GetKind() const { return _kind; }
    const osn_content* Get() const
    {
        return _bytes.empty() ? nullptr : reinterpret_cast<const osn_content*>(_bytes.data());
    }
    // The content in a block of osn_alloc for the caller to release with osn_free.
    osn_content* Release() const;

private:
    std::vector<uint8_t> _bytes;
    uint8_t _kind = osne_mime_null;
};
} // namespace osn
