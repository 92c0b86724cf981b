#pragma once
// Replacing a file so that a crash or a failed write at any moment leaves either the complete old
// file or the complete new one, never none and never a torn one: the bytes go to a temporary file
// beside it (its path + temp suffix), which is flushed to the disk, renamed over the old file, and
// the folder flushed so the rename itself lasts.
//
// The temporary file is made afresh (never through a link an earlier run may have left) with mode
// 0600: the files replaced this way hold sealed secrets of the user.
//
// Threads: any; two writers of one path at once are the callers' concern.
// On failure: false; the old file is untouched and the temporary file is removed.
#include <cstdint>
#include <string>

namespace osn
{
bool ReplaceFileDurably(const std::string& path, const void* data, uint64_t len,
                        const char* temp_suffix = "_temp");
} // namespace osn
