/*
 * Ties an unpacked file to its compact source through equal modification times: WriteRuntimeCopy
 * stamps the copy, and DropStaleRuntimeCopy removes one whose stamp differs.
 */
#include "qmx_vyra/src/base/runtime_copy.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"

namespace osn::_details
{
namespace
{
bool ModifiedTime(const char* path, int64_t& modified)
{
    return os::File::GetPathTime(path, nullptr, nullptr, &modified);
}
} // namespace

void LogResourceLine(const rt::String& text)
{
    os::LogWrite(text.Begin(), __FILE__, __LINE__, __func__,
                 os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING);
}

bool DropStaleRuntimeCopy(const char* compact, const char* runtime, const char* stale_line)
{
    int64_t compact_time, runtime_time;
    // Without a readable compact file nothing is deleted. Any difference counts, even a compact
    // file older than the copy.
    if(!ModifiedTime(compact, compact_time) || !ModifiedTime(runtime, runtime_time) ||
       compact_time == runtime_time)
        return false;
    os::File::Remove(runtime);
    LogResourceLine(rt::String_Ref(stale_line) + runtime);
    return true;
}

bool WriteRuntimeCopy(const char* compact, const char* runtime, const rt::String_Ref& image)
{
    int64_t compact_time;
    // The stamp comes last because saving the file sets its time anew.
    return ModifiedTime(compact, compact_time) && os::File::SaveBinary(runtime, image) &&
           os::File::SetPathTime(runtime, compact_time, compact_time);
}
} // namespace osn::_details
