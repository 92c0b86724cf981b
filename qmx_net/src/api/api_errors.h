#pragma once
// The local API's error table: every error reply carries one of these codes with its message, in
// which a "$" stands for the error's parameter.
//
// Threads: a constant table, read from any thread.
// On failure: a code without entry has an empty message.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
namespace _details
{
struct ApiError
{
    uint32_t Code;
    rt::String_Ref Message;
};

// Sorted by code, ending with code API_ERROR_END and an empty message.
inline constexpr uint32_t API_ERROR_END = 0x0FFFFFFF;
extern const ApiError _api_errors[33];

// The message of the code; empty when the table has none.
rt::String_Ref LookupApiError(uint32_t code);
} // namespace _details
} // namespace jxq
