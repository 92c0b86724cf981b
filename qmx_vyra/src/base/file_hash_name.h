#pragma once
// The name a converted sticker file is stored under: the URL-safe Base64 of the file's SHA-1,
// without padding (27 characters).
//
// Threads: re-entrant.
// On failure: an unreadable file gives the empty string.
#include "Nubo/core/rt/string.h"

namespace osn::_details
{
rt::String urlsafe_base64_sha1_hash_file(const char* path);
} // namespace osn::_details
