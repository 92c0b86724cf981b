/*
 * Turns image files or bytes into stickers named by their content, and reads them back by that
 * name. ConvertBlob saves its bytes to a file and calls the one-argument ConvertFile, which wraps
 * the two-argument one that does the work: check the request, write a temporary file, hash it,
 * rename it. The order matters, since the id is the hash of the finished output. Every step
 * reports its own code, and the wrapper turns that into JSON.
 */
#include "qmx_vyra/src/base/sticker_service.h"

#include "Nubo/core/os/file.h"
#include "qmx_extern_libs/include/simple/json.h"
#include "qmx_vyra/src/base/file_hash_name.h"
#include "qmx_vyra/src/base/osn_error.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/sticker_converter.h"
#include "qmx_vyra/src/base/sticker_error.h"

#include <pthread.h>

#include <string>

namespace osn
{
namespace
{
// The temporary names carry the calling thread's id.
rt::String ThreadTempPath(const char* prefix, const char* suffix)
{
    return StickerService::Folder() + prefix + std::to_string(uint64_t(pthread_self())).c_str() + suffix;
}

// A sticker id names a file of the folder itself, never one beside or above it.
bool IsPlainFileName(const rt::String_Ref& id)
{
    if(id.IsEmpty() || id == "." || id == "..")
        return false;
    // A zero byte is refused because the path is passed on as a C string, which would end there
    // and name another file.
    for(uint64_t i = 0; i < id.GetLength(); i++)
        if(id[i] == '/' || id[i] == '\\' || id[i] == '\0')
            return false;
    return true;
}

// The converter's status s of 1 to 7 answers 8192 + s. It names no other status; one it might
// answer all the same is reported as a failed write rather than taken for a success.
int32_t ConverterError(int status)
{
    // Status 7, for example, becomes 0x2000 + 7 = 0x2007, "Output exceeds maximum file size".
    if(status >= 1 && status <= CONVERT_WEBP_LAST_STATUS)
        return int32_t(StickerErrc::converter_base) + status;
    return int32_t(StickerErrc::write_failed);
}
} // namespace

rt::String StickerService::Folder() { return _details::resource_runtime_dir + "/sticker/"; }

rt::String StickerService::LoadImage(const rt::String_Ref& id)
{
    rt::String bytes;
    // The name is checked before it is joined to the folder, so a refused id never reaches the
    // file system.
    if(!IsPlainFileName(id) || !os::File::LoadBinary(rt::String(Folder() + id).Begin(), bytes))
        return rt::String();
    return bytes;
}

int32_t StickerService::ConvertFile(const rt::String_Ref& request, rt::String& answer)
{
    simple::json parsed;
    if(!parsed.parse(std::string_view(request.Begin(), request.GetLength())))
        return int32_t(StickerErrc::invalid_json);
    std::string filename;
    if(!parsed.get_kv("filename", filename))
        return int32_t(StickerErrc::missing_filename);
    // Checked here so that a missing file gets its own code instead of the converter's "input
    // unreadable".
    if(!os::File::IsExist(filename.c_str()))
        return int32_t(StickerErrc::file_not_found);
    // The key is optional: the result of get_kv is ignored and false is the default.
    bool skip_conversion = false;
    parsed.get_kv("skip_conversion", skip_conversion);

    // A failed step leaves the temporary file; the thread's next conversion overwrites it.
    const rt::String temp = ThreadTempPath("__convert__", ".webp ");
    // Both branches leave their output at temp, so hashing and renaming are the same for a copy
    // and a conversion.
    if(skip_conversion)
    {
        if(!os::File::CopyPath(temp, rt::String_Ref(filename), 8))
            return int32_t(StickerErrc::write_failed);
    }
    else if(int status = ConvertWebp(rt::String_Ref(filename), temp, MAX_SIDE, MAX_SIDE, MAX_BYTES);
            status != CONVERT_WEBP_OK)
        return ConverterError(status);

    // Hashes the output, not the chosen file, so one picture copied and converted gets two ids if
    // the bytes differ.
    const rt::String id = _details::urlsafe_base64_sha1_hash_file(temp.Begin());
    if(id.IsEmpty())
    {
        os::File::Remove(temp.Begin());
        return int32_t(StickerErrc::hash_failed);
    }
    // Equal bytes give an equal id, so filing the same image again aims at the same name.
    if(!os::File::Rename(temp.Begin(), rt::String(Folder() + id).Begin()))
    {
        os::File::Remove(temp.Begin());
        return int32_t(StickerErrc::rename_failed);
    }
    // Set only after the rename, which is what leaves answer untouched on failure.
    answer = rt::String_Ref(JsonResponseData({{"id", std::string(id.Begin(), id.GetLength())}}));
    return 0;
}

rt::String StickerService::ConvertFile(const rt::String_Ref& request)
{
    rt::String answer;
    const int32_t code = ConvertFile(request, answer);
    return code == 0 ? answer : rt::String(rt::String_Ref(StickerErrorAnswer(code)));
}

rt::String StickerService::ConvertBlob(const rt::String_Ref& bytes, bool skip_conversion)
{
    // The prefix differs from that of the conversion's temporary file, because both exist at once
    // on this thread.
    const rt::String source = ThreadTempPath("__source__", ".blob");
    if(!os::File::SaveBinary(source.Begin(), bytes))
        return rt::String_Ref(StickerErrorAnswer(int(StickerErrc::write_failed)));
    // Built as JSON and dumped, so that characters special to JSON in the path are escaped.
    const nlohmann::json request = {{"filename", std::string(source.Begin(), source.GetLength())},
                                    {"skip_conversion", skip_conversion}};
    rt::String answer = ConvertFile(rt::String_Ref(request.dump()));
    // Runs after a failed conversion too, since ConvertFile reports errors in its answer.
    os::File::Remove(source.Begin());
    return answer;
}
} // namespace osn
