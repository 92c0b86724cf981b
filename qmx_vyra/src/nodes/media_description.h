#pragma once
// What the media sends read of the caller's description of a file, a JSON text or any text: for
// a file message, whether it has a text preview (then its preparation is silent); for a large
// file, what the file service keeps with the file (its "duration", read from the text's first
// "{", when that is a number of 0 or more).
//
// Threads: any; pure.
// On failure: a text that is no JSON object has no text preview and no duration.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <nlohmann/json.hpp>

namespace osn
{
// With any, a "text_preview" key of any value counts; otherwise only a non-empty text.
bool HasTextPreview(const osn_cstr& description, bool any);
// An object holding "duration" when the description gives one.
nlohmann::json LargeFileServiceText(const osn_cstr& description);
} // namespace osn
