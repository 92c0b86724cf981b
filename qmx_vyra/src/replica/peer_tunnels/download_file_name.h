#pragma once
// The file name a download lands under. A contact's file message names the file, so the name is
// cut to its last component, and a name that is empty, "." or "..", or holds control characters,
// becomes the file's hash in hex: the download always stays inside its folder. A name already
// taken is numbered by free_download_name.h.
//
// Threads: a pure function.
#include "Nubo/core/os/sec/data_block.h"

#include <string>

namespace osn
{
std::string SafeDownloadName(const char* name, const sec::DataBlock<32>& hash);
} // namespace osn
