#pragma once
// The unpacked ("runtime") copy of a compact resource file: valid for as long as it carries the
// compact file's modification time (whole seconds), rebuilt otherwise.
//
// Threads: callers serialise work on one pair of files.
// On failure: false; nothing is logged here except the stale copy's removal.
#include "Nubo/core/rt/string.h"

namespace osn::_details
{
// Logs a resource line at level 4 to the console and the log file.
void LogResourceLine(const rt::String& text);
// Deletes the runtime copy when the compact file exists and the copy's modification time differs,
// logging stale_line followed by the copy's path; true when it did.
bool DropStaleRuntimeCopy(const char* compact, const char* runtime, const char* stale_line);
// Writes the image as the runtime copy, whose access and modification times become the compact
// file's modification time.
bool WriteRuntimeCopy(const char* compact, const char* runtime, const rt::String_Ref& image);
} // namespace osn::_details
