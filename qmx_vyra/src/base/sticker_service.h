#pragma once
// osn::StickerService: files an image the user chose as a sticker and reads stickers back. A
// sticker is a file of the sticker folder (the runtime resource directory's "/sticker/") named by
// the URL-safe Base64 SHA-1 of its bytes (27 characters). A conversion writes the converted (or,
// with skip_conversion, copied) image to a per-thread temporary file, names it by its hash and
// renames it into place, so an image exists under its id only once it is whole.
//
//   StickerService::ConvertFile(R"({"filename":"/tmp/cat.png"})")  // {"data":{"id":"..."}}
//
// Threads: no shared state; temporary files carry the calling thread's id, so conversions on
// different threads never meet.
// On failure: the JSON answers carry a StickerError code; LoadImage answers empty for a missing
// file or an id that is no plain file name.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace osn
{
class StickerService
{
public:
    static constexpr uint16_t MAX_SIDE = 360;
    static constexpr uint64_t MAX_BYTES = 3355443;

    static rt::String LoadImage(const rt::String_Ref& id);
    // 0 with {"data":{"id":...}} in answer, or a StickerError code (answer untouched).
    static int32_t ConvertFile(const rt::String_Ref& request, rt::String& answer);
    // The answer above, or the error answer of its code.
    static rt::String ConvertFile(const rt::String_Ref& request);
    // The bytes through a temporary source file, removed afterwards.
    static rt::String ConvertBlob(const rt::String_Ref& bytes, bool skip_conversion);

    // "<runtime>/sticker/"
    static rt::String Folder();
};
} // namespace osn
