#pragma once
// What the file exchange's tests share: files as a publisher makes them (padded, enciphered with
// AES-256-ECB), a cloud client that plays the cloud's side by hand, and the two factories the
// service takes its store from: in memory, and a RocksDB paged store in a temporary folder.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "tests/qmx_net/src/gdp/gdp_fake_cloud.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"
#include "tests/qmx_net/src/nfx/nfx_rocks_factory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nfx_test
{
struct File
{
    std::string plain, stored; // stored: padded to 16 and enciphered
    jxq::HashValue hash, key;
    jxq::DhtAddress swarm{};

    std::shared_ptr<const jxq::NetFileInfo> Info(const std::string& text = "file.bin") const
    {
        return jxq::NetFileInfo::Create(swarm, hash, key, uint32_t(plain.size()), text);
    }
};

// p bytes of value p pad the plain bytes to a multiple of 16.
inline std::string Padded(const std::string& plain)
{
    const size_t p = (16 - plain.size() % 16) % 16;
    return plain + std::string(p, char(p));
}

inline File Stored(const std::string& plain, const jxq::HashValue& key, std::string stored)
{
    File f{plain, std::move(stored), {}, key};
    f.hash = gdp_test::HashOf(f.stored);
    return f;
}

inline File MakeFile(uint32_t size, uint32_t seed)
{
    const std::string plain = gdp_test::Item(size, seed), key = gdp_test::Item(32, seed + 1000);
    jxq::HashValue k;
    std::memcpy(k.Bytes, key.data(), 32);
    std::string stored = Padded(plain);
    EXPECT_TRUE(ext::ipp::Aes256EcbEncrypt(k.Bytes, stored.data(), stored.data(), uint32_t(stored.size())));
    return Stored(plain, k, std::move(stored));
}

// The cloud copy of a file: its first and last 1024-byte pieces scrambled with the layer's key.
inline std::string CloudCopy(const std::string& stored, const jxq::GdpScrambleKey& key = {})
{
    const jxq::GdpScrambleKey k = key == jxq::GdpScrambleKey{} ? jxq::GdpSettings().scramble_key : key;
    std::string copy = stored;
    const size_t last = (copy.size() - 1) / jxq::GDP_PIECE_SIZE * jxq::GDP_PIECE_SIZE;
    for(size_t start : {size_t(0), last})
        for(size_t i = start; i < std::min(copy.size(), start + jxq::GDP_PIECE_SIZE); i++)
            copy[i] = char(copy[i] ^ k[(i - start) % k.size()]);
    return copy;
}

// The recording cloud, which also says it fetches what it was asked to.
class Cloud : public gdp_test::RecordingCloud
{
public:
    bool HasDownloadTask(const jxq::HashValue& h) const override
    {
        for(const Call& c : calls)
            if(c.what == "download" && c.hash == h)
                return true;
        return false;
    }
};

} // namespace nfx_test
