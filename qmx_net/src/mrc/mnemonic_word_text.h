#pragma once
// The recovery word list as program text: 4096 words in ascending byte order, each followed by
// one space. The dictionary of mnemonic.h points into it.
namespace jxq::_details
{
extern const char MNEMONIC_WORD_TEXT[];
} // namespace jxq::_details
