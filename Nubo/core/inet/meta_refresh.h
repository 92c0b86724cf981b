#pragma once
// Finding the target of an HTML meta refresh, <meta http-equiv="refresh" content="5; url=target">,
// in the head of a page.
//
// Threads: a pure function.
// On failure: false when the head holds no such tag.
#include "Nubo/core/rt/string.h"

namespace inet
{
// The target as the page writes it, with surrounding white space trimmed; a view into html. Only
// the text before "<body" (in any case) is searched, and every part of the tag must stand within
// it, before its closing '>'.
bool FindMetaRefresh(const rt::String_Ref& html, rt::String_Ref& target);
} // namespace inet
