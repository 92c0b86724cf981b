#pragma once
// jxq::BencodeToString: a bencoded KRPC message as readable text for diagnostics: dictionaries as
// {key:value, ...}, lists as [...], printable strings quoted, other strings as <HEX>, and the
// endpoints and nodes of "ip", "nodes" and "values" in their text forms.
// Threads: a pure function.
// On failure: false when the message is not a well-formed dictionary (or nests deeper than 32
// levels) or the text and its terminating zero would not fit; the output is then unspecified.
#include <cstdint>

namespace jxq
{
// out_len: the buffer's size in, the text's length (without the zero) out.
bool BencodeToString(const void* message, uint32_t length, char* out, uint32_t* out_len);
} // namespace jxq
