#pragma once
// The multipart/form-data body of a POST, built just before each send (so a provider runs only for
// a request that reaches its write, and again for every redirected one), with a new boundary each
// time, and the write time-out it earns.
#include "simple/http/multipart_body_item.h"
#include "simple/http/string_body.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simple
{
// "----WebKitFormBoundary" and the wall-clock nanoseconds since 1970.
std::string NewMultipartBoundary();

// Every item as a part under boundary, then the closing line; names, file names and contents go
// as they are.
std::string MultipartBody(const std::vector<MultipartBodyItem>& items, const std::string& boundary);

// Puts the body of items under a new boundary into message, with its Content-Type and
// Content-Length.
void SetMultipartBody(HttpRequestMessage& message, const std::vector<MultipartBodyItem>& items);

// A second of writing for every whole 16 KiB of the body, when that is more than timeout_ms.
uint32_t WriteTimeoutForBody(uint64_t body_size, uint32_t timeout_ms);
} // namespace simple
