/*
 * Wraps the Base64 codec for two string types. Both decoders share one template and differ only in
 * the callback that resizes their string and returns its buffer.
 */
#include "qmx_vyra/src/base/base_n_codec.h"

#include "Nubo/core/os/codec/encoding.h"

namespace osn
{
namespace
{
// Sizes out to the decoded estimate, decodes, and shrinks it to what came out.
template <typename OUT>
bool DecodeInto(const char* text, uint64_t len, OUT& out, void* (*data)(OUT&, uint64_t))
{
    uint64_t estimate = os::Base64DecodeLength(text, len);
    if(estimate == 0)
        return false;
    // written goes in as the room available and comes back as the bytes decoded, which the second
    // data call uses to trim out. Since out is resized before decoding, a failed decode does not
    // preserve its old content.
    uint64_t written = estimate;
    void* bytes = data(out, estimate);
    if(!bytes || !os::Base64Decode(bytes, &written, text, len))
        return false;
    data(out, written);
    return true;
}
} // namespace

rt::String BaseNCodec::Base64Encode(const rt::String_Ref& bytes)
{
    rt::String out;
    if(!os::Base64Encode(bytes, out))
        return rt::String();
    return out;
}

bool BaseNCodec::Base64Decode(const std::string& text, std::string& out)
{
    return DecodeInto<std::string>(text.data(), text.size(), out,
                                   [](std::string& s, uint64_t n) -> void*
                                   {
                                       s.resize(n);
                                       return s.data();
                                   });
}

bool BaseNCodec::Base64Decode(const rt::String_Ref& text, rt::String& out)
{
    // A failed SetLength becomes null here, which DecodeInto turns into false.
    return DecodeInto<rt::String>(text.Begin(), text.GetLength(), out,
                                  [](rt::String& s, uint64_t n) -> void*
                                  { return s.SetLength(n) ? s.Begin() : nullptr; });
}
} // namespace osn
