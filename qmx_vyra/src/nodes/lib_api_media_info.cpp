// The media reader's C calls: what a medium's file, bytes or stored body tell of it.
#include "qmx_vyra/src/base/util/media_info_helper.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

#include <string>

using namespace osn;

namespace
{
// Has to fit in a byte, since osn_media_offloaded_load narrows the priority to uint8_t.
constexpr int32_t PARSE_PRIORITY = 100;

// Answers null only when the record cannot be allocated. A medium that does not load or yields no
// info still gives a record, with both fields empty, and the cover is tried only once the info was
// read. Info and cover are blocks of their own beside the record.
template <typename Load> osn_media_info* Parse(Load&& load)
{
    auto* record = static_cast<osn_media_info*>(osn_alloc(sizeof(osn_media_info)));
    if(!record)
        return nullptr;
    *record = {{0, nullptr}, {0, nullptr}};
    MediaInfoLib::MediaInfoHelper media("", false);
    rt::String json;
    std::string cover;
    if(load(media) && media.GetInfoJson(json))
    {
        record->info = ReturnText(json);
        if(media.GetCover(cover))
            record->cover = ReturnBytes(cover.data(), cover.size());
    }
    return record;
}
} // namespace

extern "C"
{
    osn_media_info* osn_media_parse_file(const osn_cstr* path)
    {
        return Parse([&](MediaInfoLib::MediaInfoHelper& media)
                     { return media.LoadFile(ArgumentText(path)); });
    }

    osn_media_info* osn_media_parse_blob(const osn_cdata* bytes)
    {
        return Parse([&](MediaInfoLib::MediaInfoHelper& media)
                     { return bytes && bytes->data && media.LoadMemory(bytes->data, bytes->length); });
    }

    osn_media_info* osn_media_parse_offloaded(const osn_hash* hash)
    {
        osn_cdata body = {0, nullptr};
        (void)osn_media_offloaded_load(&body, hash, nullptr, PARSE_PRIORITY);
        // No fetch record was passed, so a body that is not answered at once is reported as null
        // and nothing calls back later.
        if(!body.length)
            return nullptr;
        osn_media_info* record = osn_media_parse_blob(&body);
        // The body is freed only after parsing, because the reader works on its bytes.
        osn_free(const_cast<uint8_t*>(body.data));
        return record;
    }
}
