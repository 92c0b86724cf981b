#pragma once
// How the relay's local API reads its arguments: a JSON object from the first "{" of the text (an
// empty one when there is none, so every key takes its default), text values unescaped, booleans
// true unless absent, empty or starting with "0", "f" or "F", numbers with their default when
// absent; 32-byte values in any text form sec::DataBlock reads (64 hexadecimal digits, 52 Crockford
// Base32 characters, 44 Base64 characters), media hashes in Base64 only. Public keys are written
// as 52 lower-case Crockford Base32 characters.
//
// Threads: pure functions.
// On failure: a value that does not parse answers false.
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_keys.h"

#include <cstdint>
#include <string>

namespace jxq
{
namespace MrcApiArgs
{
rt::JsonObject ObjectOf(const rt::String_Ref& arguments);
std::string Text(const rt::JsonObject& args, const char* key);
bool Flag(const rt::JsonObject& args, const char* key);
template <typename T> T Number(const rt::JsonObject& args, const char* key, T fallback)
{
    return args.GetValueAs<T>(key, fallback);
}
bool ReadKey(const std::string& text, sec::DataBlock<32>& out);
bool ReadKey(const std::string& text, HashValue& out);
bool ReadBase64Hash(const std::string& text, HashValue& out);
std::string KeyText(const PublicKey& key);
std::string Base64(const HashValue& hash);
} // namespace MrcApiArgs
} // namespace jxq
