/*
 * Stores the two resource directories for the whole process and refreshes what is derived from
 * them, the lookup and the unpacked stickers.
 */
#include "qmx_vyra/src/base/resource_dirs.h"

#include "Nubo/core/os/archive/file_zip.h"
#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/base/geo_ip.h"

namespace osn::_details
{
rt::String resource_compact_dir;
rt::String resource_runtime_dir;

bool extract_zip(const char* zip_path, const char* folder)
{
    os::FileZip zip;
    return zip.Open(zip_path) && zip.ExtractAllEntriesTo("", folder);
}
} // namespace osn::_details

namespace osn
{
void SetResourceDirectories(const char* runtime_dir, const char* compact_dir)
{
    os::File::CreateDirectories(runtime_dir, false);
    os::File::ResolveRelativePath(compact_dir, _details::resource_compact_dir);
    os::File::ResolveRelativePath(runtime_dir, _details::resource_runtime_dir);
    // Comes after both paths are stored, so a lookup made after the reset sees the new
    // directories.
    _details::ResetGeoIpLookup();
    rt::String stickers = _details::resource_runtime_dir + "/sticker/";
    os::File::CreateDirectories(stickers.Begin(), false);
    // The result of the unpacking is dropped, so a missing archive does not stop the start-up.
    rt::String archive = _details::resource_compact_dir + "/sticker.zip";
    (void)_details::extract_zip(archive.Begin(), stickers.Begin());
}
} // namespace osn
