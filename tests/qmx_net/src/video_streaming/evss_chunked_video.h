#pragma once
// A video cut into chunks the way an episode's publisher stores them: each chunk padded and
// enciphered under the hash of its plain bytes (h), and known by the hash of the stored bytes
// (k); and the episode description that names them, for one quality "HD".
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "tests/qmx_net/src/nfx/nfx_test_support.h"

#include <string>
#include <vector>

namespace evss_test
{
inline std::string UrlSafeBase64(const jxq::HashValue& value)
{
    std::string text(os::Base64EncodeLength(sizeof(value.Bytes)), '\0');
    os::Base64Encode(text.data(), value.Bytes, sizeof(value.Bytes));
    for(char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

struct ChunkedVideo
{
    std::string plain;
    uint64_t first_chunk_size, chunk_size;
    std::vector<nfx_test::File> chunks;

    ChunkedVideo(std::string video, uint64_t first, uint64_t size)
        : plain(std::move(video)), first_chunk_size(first), chunk_size(size)
    {
        for(uint64_t at = 0, length = first; at < plain.size(); at += length, length = size)
            chunks.push_back(Chunk(plain.substr(at, length)));
    }

    static nfx_test::File Chunk(const std::string& bytes)
    {
        jxq::HashValue key;
        ext::ipp::Sha256(bytes.data(), bytes.size(), key.Bytes);
        std::string stored = nfx_test::Padded(bytes);
        // Unenciphered, it would read back as other bytes, which fails whoever reads it.
        if(!ext::ipp::Aes256EcbEncrypt(key.Bytes, stored.data(), stored.data(), uint32_t(stored.size())))
            stored.clear();
        return nfx_test::Stored(bytes, key, std::move(stored));
    }

    // The "video" member of a description: quality HD of these chunks (extra: more members).
    std::string Quality(const std::string& extra = "") const
    {
        std::string list;
        for(const nfx_test::File& chunk : chunks)
            list += std::string(list.empty() ? "" : ",") + "{\"k\":\"" + UrlSafeBase64(chunk.hash) +
                    "\",\"h\":\"" + UrlSafeBase64(chunk.key) + "\"}";
        return "{\"first_chunk_size\":" + std::to_string(first_chunk_size) +
               ",\"chunk_size\":" + std::to_string(chunk_size) +
               ",\"total_size\":" + std::to_string(plain.size()) + extra + ",\"chunks\":[" + list + "]}";
    }

    std::string Description(const std::string& show_id, int number) const
    {
        return "{\"info\":{\"show_id\":\"" + show_id + "\",\"number\":" + std::to_string(number) +
               ",\"duration\":1000},\"video\":{\"HD\":" + Quality() + "}}";
    }
};
} // namespace evss_test
