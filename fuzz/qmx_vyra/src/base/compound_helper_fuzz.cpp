// A received content in a decoded message: input byte 0 is the hash list's total count, byte 1
// its first-list count, byte 2 the content's kind, and the rest its payload. Every reader either
// fails or answers pointers that lie inside the message block, and the complex reader's text and
// binary part lie inside its content.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/compound_helper.h"

#include <cstring>
#include <vector>

namespace
{
const uint8_t* g_begin;
const uint8_t* g_end;

void CheckIn(const void* at, size_t size = 1)
{
    const auto* p = static_cast<const uint8_t*>(at);
    fuzz::Check(!p || (p >= g_begin && p + size <= g_end));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 3)
        return 0;
    namespace ch = osn::compound_helper;
    const uint8_t total = data[0] % 8, first = data[1] % 8;
    const uint32_t length = uint32_t(size - 3);
    std::vector<uint8_t> block(sizeof(osn_message) + length + 2 + 32 * total, 0);
    auto* message = reinterpret_cast<osn_message*>(block.data());
    message->content.kind = data[2];
    message->content.length = length;
    std::memcpy(message->content.Payload(), data + 3, length);
    uint8_t* list = message->content.Payload() + length;
    list[0] = total, list[1] = first;
    message->offloads = total ? reinterpret_cast<const osn_message_offloads*>(list) : nullptr;
    g_begin = block.data(), g_end = block.data() + block.size();

    ch::message_info info;
    if(ch::detect_content_info(message->content, info))
    {
        CheckIn(info.body, sizeof(osn_content));
        CheckIn(info.body->Payload(), info.body->length);
        CheckIn(info.quote, sizeof(osn_media_quote));
    }
    const osn_media_quote* quote;
    osn_cstr text;
    osn_cdata binary;
    osn_hashes hashes;
    if(ch::parse_complex_message(*message, text, binary, hashes, quote))
    {
        CheckIn(text.text, text.length);
        CheckIn(binary.data, binary.length);
        fuzz::Check(hashes.count <= first && (hashes.count == 0) == (hashes.hashes == nullptr));
    }
    const osn_hash *a = nullptr, *b = nullptr, *three[3] = {};
    const osn_media_file* file;
    if(ch::parse_hvs_file_message(*message, file, a, b, quote))
        CheckIn(file, 14);
    const osn_media_largefile* large;
    if(ch::parse_mlt_file_message(*message, large, a, quote))
        CheckIn(large, 73);
    const osn_media_location* location;
    if(ch::parse_location_message(*message, location, b, quote))
        CheckIn(location, 33);
    const osn_media_photo_metadata* photo;
    if(ch::parse_image_message(*message, photo, three, quote))
        CheckIn(photo, 3);
    const osn_media_audio_metadata* audio;
    if(ch::parse_audio_message(*message, audio, a, quote))
        CheckIn(audio, 6);
    for(const osn_hash* hash : {a, b, three[0], three[1], three[2]})
        CheckIn(hash, 32);
    CheckIn(quote, sizeof(osn_media_quote));
    return 0;
}
