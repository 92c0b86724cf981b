#pragma once
// The header lines of a request read as RFC 9112 has them: each line is a name, a colon and a
// value with optional spaces or tabs around it, and names compare without regard to case. The
// request parser finds the body's framing this way, and the server the Host and Origin it checks.
// (The handlers' GetHeaderField keeps its own, looser search.)
//
// Threads: pure functions over the text given.
#include "Nubo/core/rt/string.h"

namespace inet
{
// One header line taken apart: the name exactly as it stands before the first colon (blanks
// included) and the value without the spaces and tabs around it.
struct HttpHeaderLine
{
    rt::String_Ref name;
    rt::String_Ref value;
};

// The lines of lines (each ending in CR LF) that hold a colon, in order; others are skipped.
class HttpHeaderLines
{
public:
    explicit HttpHeaderLines(const rt::String_Ref& lines) : _rest(lines) {}
    // False once every line has been read.
    bool Next(HttpHeaderLine& line);

private:
    rt::String_Ref _rest;
};

// The value of the first line whose name is name, without regard to case; the null view when no
// line has that name.
rt::String_Ref FindHeaderValue(const rt::String_Ref& lines, const rt::String_Ref& name);
} // namespace inet
