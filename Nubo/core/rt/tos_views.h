#pragma once
// The two plain view terms: a literal whose length is fixed when the program is built, and a block
// of bytes taken as text.
#include "Nubo/core/rt/string_ref.h"

#include <cstddef>

namespace rt
{
namespace tos
{
class StaticString : public String_Ref
{
public:
    template <size_t N> StaticString(const char (&literal)[N]) : String_Ref(literal, N - 1) {}
};

class DataAsString : public String_Ref
{
public:
    DataAsString(const void* data, uint64_t size) : String_Ref(static_cast<const char*>(data), size) {}
};
} // namespace tos
} // namespace rt
