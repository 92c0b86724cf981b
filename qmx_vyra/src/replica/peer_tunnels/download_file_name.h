#pragma once
// The file name a download lands under. A contact's file message names the file, so the name is
// cut to its last component, and a name that is empty, "." or "..", or holds control characters,
// becomes the file's hash in hex: the download always stays inside its folder. A name already
// taken (by a file or by its ".downloading" temporary) gets a number: "name (1).ext", "name
// (2).ext", and so on.
//
// Threads: pure functions; the probe looks at the file system.
// On failure: ProbeAvailableFileName gives up after 9999 numbers and answers the last one tried.
#include "Nubo/core/os/sec/data_block.h"

#include <string>

namespace osn
{
std::string SafeDownloadName(const char* name, const sec::DataBlock<32>& hash);
// folder ends with '/'.
std::string ProbeAvailableFileName(const std::string& folder, const std::string& name, const char* suffix);
} // namespace osn
