#pragma once
// Where the geography's resource files live: the compact directory holds the shipped, read-only
// compact files; the runtime directory (the node's cache) holds their unpacked copies and the
// unpacked stickers. Both are absolute, process-wide, and set once at start-up; file names are
// appended with a leading "/".
//
// Threads: set them before any lookup runs; afterwards they are only read.
// On failure: SetResourceDirectories reports nothing; a sticker archive that cannot be opened
// leaves the sticker folder as it was.
#include "Nubo/core/rt/string.h"

namespace osn
{
// Makes the runtime directory (parents included), stores both directories and unpacks
// "<compact>/sticker.zip" into "<runtime>/sticker/".
void SetResourceDirectories(const char* runtime_dir, const char* compact_dir);
} // namespace osn

namespace osn::_details
{
extern rt::String resource_compact_dir;
extern rt::String resource_runtime_dir;

// Every entry of the ZIP file into the folder, sub-folders included, replacing files of the same
// names; false when the archive cannot be opened or an entry fails.
bool extract_zip(const char* zip_path, const char* folder);
} // namespace osn::_details
