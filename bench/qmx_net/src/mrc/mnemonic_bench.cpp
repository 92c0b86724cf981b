// Reading 18 recovery words back into a 27-byte seed: ours against a decoder that looks each token
// up with std::lower_bound in a std::vector<std::string> of the same list and packs the bits the
// same way.
#include "qmx_net/src/mrc/mnemonic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Both benchmarks decode the same text from Words() inside the timed loop, while encoding the seed
// and copying the word list happen before it. StdDecode splits on whitespace, searches the list
// and packs 12 bits per word, low bits first.
constexpr uint32_t SEED = 27;

const std::string& Words()
{
    static const std::string words = []
    {
        uint8_t seed[SEED];
        for(uint32_t i = 0; i < SEED; i++)
            seed[i] = uint8_t(i * 97 + 13);
        rt::String text;
        jxq::MnemonicEncode(seed, SEED, text);
        return std::string(text.Begin(), text.GetLength());
    }();
    return words;
}

void MnemonicDecode_Quorvel(benchmark::State& state)
{
    const std::string& words = Words();
    uint8_t out[SEED];
    for(auto _ : state)
    {
        benchmark::DoNotOptimize(jxq::MnemonicDecode(words, out, SEED));
        benchmark::DoNotOptimize(out);
    }
}

bool StdDecode(const std::vector<std::string>& list, std::string_view text, uint8_t* out, uint32_t count)
{
    // Rounds up to whole 12-bit words: for 27 bytes, (216 + 11) / 12 = 18. Text after the last
    // needed word is left unread.
    const uint32_t needed = (8 * count + 11) / 12;
    uint8_t work[SEED + 2] = {};
    uint32_t placed = 0;
    size_t at = 0;
    while(placed < needed)
    {
        at = text.find_first_not_of(" \t\r\n", at);
        if(at == std::string_view::npos)
            return false;
        // The last token may run to the end of the text, where find_first_of gives npos; min turns
        // that into the size.
        size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        std::string_view token = text.substr(at, end - at);
        at = end;
        // The binary search finds a word only if the list is sorted in this same byte order.
        auto it = std::lower_bound(list.begin(), list.end(), token,
                                   [](const std::string& w, std::string_view t)
                                   { return std::string_view(w) < t; });
        if(it == list.end() || *it != token)
            return false;
        // The shift is 0 or 4, so a 12-bit index fits in two bytes. Word 1 starts at bit 12: index
        // 0xABC becomes 0xABC0, which puts 0xC0 into byte 1 and 0xAB into byte 2.
        uint32_t bit = 12 * placed++, shifted = uint32_t(it - list.begin()) << (bit % 8);
        work[bit / 8] |= uint8_t(shifted);
        work[bit / 8 + 1] |= uint8_t(shifted >> 8);
    }
    std::copy(work, work + count, out);
    return true;
}

void MnemonicDecode_StdLowerBound(benchmark::State& state)
{
    std::vector<std::string> list;
    for(const rt::String_Ref& w : jxq::_details::g_MnemonicDict)
        list.emplace_back(w.Begin(), w.GetLength());
    const std::string& words = Words();
    uint8_t out[SEED];
    for(auto _ : state)
    {
        benchmark::DoNotOptimize(StdDecode(list, words, out, SEED));
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(MnemonicDecode_Quorvel);
BENCHMARK(MnemonicDecode_StdLowerBound);
} // namespace
