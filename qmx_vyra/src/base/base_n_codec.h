#pragma once
// osn::BaseNCodec: standard Base64 ("=" padded) in the text types the social layer's callers hold.
//
// Threads: pure.
// On failure: the decoders answer false for a text under 4 characters or one the codec rejects.
#include "Nubo/core/rt/string.h"

#include <string>

namespace osn
{
struct BaseNCodec
{
    static rt::String Base64Encode(const rt::String_Ref& bytes);
    static bool Base64Decode(const std::string& text, std::string& out);
    static bool Base64Decode(const rt::String_Ref& text, rt::String& out);
};
} // namespace osn
