/*
 * Turns the text of local-API requests into typed values and writes keys and hashes back as text.
 * A handler first passes its arguments through ObjectOf, then picks fields by key, and gives key
 * or hash text to the readers. Binary values pass through a 32-byte block, which does the parsing
 * and the Base64 encoding.
 */
#include "qmx_net/src/mrc/mrc_api_args.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/api/api_text.h"

#include <cstring>

namespace jxq
{
namespace MrcApiArgs
{
namespace
{
std::string Of(const rt::String_Ref& text) { return api_text::Text(text); }
} // namespace

rt::JsonObject ObjectOf(const rt::String_Ref& arguments)
{
    const std::string all = Of(arguments);
    const size_t open = all.find('{');
    if(open == std::string::npos)
        return rt::JsonObject(rt::String_Ref());
    // The offset found in the copy is applied to the caller's text, because the copy ends with
    // this function. With two blanks before {"a":1}, open is 2 and 7 of the 9 characters remain.
    return rt::JsonObject(rt::String_Ref(arguments.Begin() + open, arguments.GetLength() - open));
}

// Callers take empty text as "not given", as _ApiSignIn does with its two secrets.
std::string Text(const rt::JsonObject& args, const char* key)
{
    rt::String unescaped;
    rt::JsonObject::UnescapeStringValue(args.GetValue(key), unescaped);
    return Of(unescaped);
}

bool Flag(const rt::JsonObject& args, const char* key)
{
    const rt::String_Ref value = args.GetValue(key);
    // Only the first character counts, so 0.5 is false and "no" is true. The emptiness test must
    // come first, as it guards value[0].
    return !value.IsEmpty() && value[0] != '0' && value[0] != 'f' && value[0] != 'F';
}

bool ReadKey(const std::string& text, sec::DataBlock<32>& out)
{
    return out.FromString(rt::String_Ref(text.data(), text.size()));
}

bool ReadKey(const std::string& text, HashValue& out)
{
    sec::DataBlock<32> block;
    // Parsing into a local block leaves out untouched on failure.
    if(!ReadKey(text, block))
        return false;
    std::memcpy(out.Bytes, block.Bytes, HashValue::LEN);
    return true;
}

bool ReadBase64Hash(const std::string& text, HashValue& out)
{
    sec::DataBlock<32> block;
    if(!block.FromBase64(rt::String_Ref(text.data(), text.size())))
        return false;
    std::memcpy(out.Bytes, block.Bytes, HashValue::LEN);
    return true;
}

std::string KeyText(const PublicKey& key)
{
    // The encoder writes into this buffer and does not grow it, so the full length is set
    // beforehand.
    std::string text(PublicKey::BASE32_LEN, '\0');
    os::Base32CrockfordEncodeLowercase(text.data(), key.Bytes, PublicKey::LEN);
    return text;
}

std::string Base64(const HashValue& hash)
{
    sec::DataBlock<32> block;
    std::memcpy(block.Bytes, hash.Bytes, HashValue::LEN);
    rt::String text;
    block.ToBase64(text);
    return Of(text);
}
} // namespace MrcApiArgs
} // namespace jxq
