#pragma once
// Lays JSON out for people: a value that fits its width stays on one line with a space after each
// comma and colon; a longer object or array gets one member or element per line, indented by
// depth. Text that is not an object or array passes through trimmed.
#include "Nubo/core/rt/string.h"

namespace rt
{
class JsonBeautified : public String
{
    int _indent = 0;
    int _line_width = 0;

public:
    // Appends the laid-out text; first_width governs the outermost value, nested ones fit in 80.
    void Beautify(const String_Ref& text, int indent, int first_width);

    void _Beautify(const String_Ref& text, bool no_leading_break, int depth, int width);
    void _AppendAsSingleLine(const String_Ref& text);

private:
    void _AppendSpaces(int64_t count);
};
} // namespace rt
