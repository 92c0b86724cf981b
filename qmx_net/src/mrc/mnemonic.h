#pragma once
// Recovery words: bytes written as words of a fixed list of 4096, 12 bits per word, and read back.
// The bytes form one little-endian bit stream (stream bit j is bit j mod 8 of byte j / 8); word k
// stands for stream bits 12k to 12k + 11, its index's lowest bit first. There is no check word:
// any words of the list decode to some bytes.
//
// The list (jxq::_details::g_MnemonicDict) is filled when the library starts and never changes.
// It is sorted by byte order, its words are lower-case letters only, 4 to 9 long, and no two share
// their first four letters, so four letters name a word.
//
// Threads: all three functions are pure; any thread may call them at once.
// On failure: MnemonicDecode answers false and leaves the output untouched for a text with too few
// words, or with a token among the words it needs that is not a word of the list (capital letters
// included). Encoding and completion cannot fail.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
namespace _details
{
constexpr uint32_t MNEMONIC_DICT_SIZE = 4096;
extern rt::String_Ref g_MnemonicDict[MNEMONIC_DICT_SIZE];
} // namespace _details

// Replaces out by ceil(8 * count / 12) words, each followed by one space (the last word's bits past
// the bytes are zero); count 0 gives the empty text. Always true.
bool MnemonicEncode(const void* bytes, uint32_t count, rt::String& out);
// Reads the words the count needs from the text (separated by any run of spaces, tabs, carriage
// returns and line feeds; later tokens are not read) and writes exactly count bytes. Count 0 is
// true whatever the text.
bool MnemonicDecode(const rt::String_Ref& text, void* bytes, uint32_t count);
// The words that begin with the prefix, in list order, at most capacity of them; the views point
// into the list and live as long as the program.
uint32_t MnemonicAutoComplete(const rt::String_Ref& prefix, rt::String_Ref* out, uint32_t capacity);
} // namespace jxq
