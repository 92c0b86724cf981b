#pragma once
// Contact database images written by hand, byte by byte as the format lays them out, so that the
// book's reader is checked against the layout and not against its own writer.
#include "qmx_vyra/src/base/lzma.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <cstdint>
#include <string>

namespace vyra_testing
{
// Bytes that do not compress, so that an image of them packs to more than 64 bytes.
inline std::string Noise(size_t size, uint32_t seed = 1)
{
    std::string out(size, '\0');
    for(char& c : out)
    {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return out;
}

class RawContactImage
{
public:
    explicit RawContactImage(int64_t modified, uint8_t version = 16, std::string views = {})
    {
        _bytes.push_back(char(version));
        _bytes.push_back(char(7)); // device model
        Put<uint16_t>(0x0102);     // location
        Put<uint32_t>(0);          // reserved
        Put<int64_t>(modified);
        Put<uint32_t>(0); // record count, counted as records are added
        Put<uint16_t>(uint16_t(views.size() / 42));
        _bytes += views;
    }

    struct Common
    {
        osn::ContactAddress address;
        int64_t modified = 0;
        int64_t added = 0;
        uint16_t relationship = 0x0002;
        int8_t gender = 1;
        std::string name = "name";
        std::string display;
        uint32_t views_low = ~0u, views_high = ~0u;
    };

    void Person(const Common& common, uint8_t greeting_byte = 0)
    {
        _Begin(2);
        _Common(common);
        _bytes.append(32, char(greeting_byte));
    }
    // A group of the members (by their test users' seed bytes); the seed in plain when keys.
    void Group(const Common& common, uint8_t flags, std::initializer_list<uint8_t> members, uint8_t index = 0,
               uint8_t seed_byte = 0)
    {
        _Begin(3);
        _Common(common);
        _bytes.push_back(char(flags));
        _bytes.append(16, char(0x6A)); // group id
        _bytes.append(28, char(seed_byte));
        Put<uint16_t>(0x0BAD); // group word
        _bytes.push_back(char(index));
        _bytes.push_back(char(members.size()));
        for(uint8_t member : members)
        {
            _bytes.append(reinterpret_cast<const char*>(TestUser(member).Address().Bytes), 32);
            _bytes.append(6, char(member));
        }
    }
    void Community(const Common& common, uint8_t flags, uint8_t secret_byte, uint8_t seed_byte = 0)
    {
        _Begin(4);
        _Common(common);
        _bytes.push_back(char(flags));
        _bytes.append(32, char(secret_byte));
        _bytes.append(28, char(seed_byte));
    }
    void Deletion(const osn::ContactAddress& address, int64_t time, uint8_t previous_kind = 2)
    {
        _Begin(1);
        Put<int64_t>(time);
        _bytes.push_back(char(previous_kind));
        _bytes.append(reinterpret_cast<const char*>(address.Bytes), 32);
    }
    void Anchor(uint8_t secret_byte, int64_t expiry, int64_t created)
    {
        _Begin(0);
        _bytes.append(32, char(secret_byte));
        Put<int64_t>(expiry);
        Put<int64_t>(created);
        Put<uint32_t>(1);
    }
    // Raw bytes of any kind, counted as one record.
    void Record(const std::string& bytes)
    {
        _Count();
        _bytes += bytes;
    }

    std::string& Raw() { return _bytes; }
    // The packed form the copies hold: the raw length, then the LZMA properties and stream.
    std::string Packed() const { return Pack(_bytes); }

    static std::string Pack(const std::string& raw)
    {
        std::string out(9 + raw.size() * 2 + 1024, '\0');
        auto* bytes = reinterpret_cast<uint8_t*>(out.data());
        for(int i = 0; i < 4; i++)
            bytes[i] = uint8_t(raw.size() >> (8 * i));
        size_t stream =
            osn::lzma::encode_stream(raw.data(), raw.size(), bytes + 4, bytes + 9, out.size() - 9);
        out.resize(9 + stream);
        return out;
    }

    template <typename T> void Put(T value)
    {
        for(uint32_t i = 0; i < sizeof(T); i++)
            _bytes.push_back(char(uint64_t(value) >> (8 * i)));
    }

private:
    std::string _bytes;

    void _Count()
    {
        uint32_t count = 0;
        for(int i = 0; i < 4; i++)
            count |= uint32_t(uint8_t(_bytes[16 + i])) << (8 * i);
        count++;
        for(int i = 0; i < 4; i++)
            _bytes[16 + i] = char(count >> (8 * i));
    }
    void _Begin(uint8_t kind)
    {
        _Count();
        _bytes.push_back(char(kind));
    }
    void _Common(const Common& c)
    {
        _bytes.append(reinterpret_cast<const char*>(c.address.Bytes), 32);
        _bytes.append(32, char(0xDA)); // data key
        _bytes.append(32, char(0x1E)); // legacy secret
        _bytes.append(32, char(0x5E)); // reserved field
        _bytes.push_back(char(c.gender));
        Put<uint16_t>(0x0304); // location
        Put<uint16_t>(c.relationship);
        Put<uint16_t>(0x0005); // social flag
        Put<int64_t>(c.added);
        Put<int64_t>(c.modified);
        Put<uint32_t>(c.views_low);
        Put<uint32_t>(c.views_high);
        _bytes.push_back(char(c.name.size()));
        _bytes += c.name;
        _bytes.append(64 - c.name.size(), '\0');
        _bytes.push_back(char(c.display.size()));
        _bytes += c.display;
        _bytes.append(256 - c.display.size(), '\0');
    }
};
} // namespace vyra_testing
