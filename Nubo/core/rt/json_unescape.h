#pragma once
// Turns a JSON string value as the reader gives it (escapes unresolved) into plain UTF-8.
#include "Nubo/core/rt/json_reader.h"
#include "Nubo/core/rt/string.h"

namespace rt
{
class JsonUnescapeString : public String
{
public:
    explicit JsonUnescapeString(const String_Ref& escaped);
};
} // namespace rt
