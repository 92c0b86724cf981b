// Value blobs: sizes and zero padding, the header, the vector seeded by the timestamp's low 32
// bits, the CRC-64 check on opening, and what a received blob must be to count as its id's.
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/crc.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using osn::DkvsBlobHeader;
using osn::DkvsKey;
using osn::DkvsValueBlob;

// Builds value blobs and takes them apart again to pin down their layout: a 48-byte header, then
// the ciphered value padded with zeros to whole 16-byte blocks. Build uses the fixture's key and
// secret, so a test changes the key member to write as another owner. Open needs the same secret
// and a matching timestamp, and checks the value's CRC-64. IsBlobOf needs no secret and judges a
// received blob by its sizes and its hash.
struct DkvsBlob : ::testing::Test
{
    DkvsKey key = DkvsKey::FromOwner(dkvs_test::OwnerOf(dkvs_test::OwnerKeyPair(1)), 1);
    uint8_t secret[32];
    DkvsBlob()
    {
        for(uint32_t i = 0; i < 32; i++)
            secret[i] = uint8_t(i * 7 + 1);
    }
    std::string Build(const std::string& value, int64_t timestamp = 1700000000000)
    {
        std::string blob;
        EXPECT_TRUE(DkvsValueBlob::Build(key, value.data(), uint32_t(value.size()), secret, timestamp, blob));
        return blob;
    }
    // The reference points into the blob's own bytes, so the string must outlive it and must not
    // be resized meanwhile.
    const DkvsBlobHeader& Header(const std::string& blob)
    {
        return *reinterpret_cast<const DkvsBlobHeader*>(blob.data());
    }
    // The plain padded bytes of a blob, deciphered without any check.
    std::vector<uint8_t> PlainPadded(const std::string& blob, int64_t timestamp)
    {
        // The subtraction needs a blob of at least 48 bytes. For an empty value nothing is left,
        // and Decipher must still succeed on zero bytes.
        std::vector<uint8_t> plain(blob.size() - 48);
        EXPECT_TRUE(DkvsValueBlob::Decipher(secret, timestamp,
                                            reinterpret_cast<const uint8_t*>(blob.data()) + 48,
                                            uint32_t(plain.size()), plain.data()));
        return plain;
    }
};

TEST_F(DkvsBlob, SizesPaddingAndHeader)
{
    struct Case
    {
        uint32_t n, blob_size;
    };
    // The size is 48 plus the length rounded up to 16: 17 bytes take 32 and give 80, 1000 take
    // 1008 and give 1056. A length of exactly 16 gets no extra block, and an empty value is the
    // header alone.
    for(Case c : {Case{0, 48}, Case{1, 64}, Case{15, 64}, Case{16, 64}, Case{17, 80}, Case{1000, 1056}})
    {
        std::string value(c.n, 'v');
        for(uint32_t i = 0; i < c.n; i++)
            value[i] = char(i * 13 + 5);
        const std::string blob = Build(value);
        ASSERT_EQ(blob.size(), c.blob_size) << c.n;
        const DkvsBlobHeader& h = Header(blob);
        EXPECT_EQ(DkvsKey(h.key), key);
        EXPECT_EQ(uint32_t(h.padded_size), c.blob_size - 48) << c.n;
        EXPECT_EQ(uint32_t(h.value_length), c.n);
        // The checksum covers the plain value without its padding.
        EXPECT_EQ(uint64_t(h.crc64), os::crc64(value.data(), c.n, 0)) << c.n;
        const std::vector<uint8_t> plain = PlainPadded(blob, 1700000000000);
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + c.n), value) << c.n;
        for(size_t i = c.n; i < plain.size(); i++)
            EXPECT_EQ(plain[i], 0) << "padding byte " << i << " of " << c.n;
    }
    EXPECT_EQ(uint64_t(Header(Build("")).crc64), 0u); // the empty value's CRC-64
}

TEST_F(DkvsBlob, OpensOnlyWithItsSecretAndTimestamp)
{
    const std::string value = "a profile that travels";
    const std::string blob = Build(value, 77);
    std::vector<uint8_t> out(blob.size() - 48);
    uint32_t n = 0;
    ASSERT_TRUE(DkvsValueBlob::Open(blob.data(), blob.size(), secret, 77, out.data(), n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), value);

    // The vector takes only the low 32 bits of the timestamp.
    EXPECT_TRUE(
        DkvsValueBlob::Open(blob.data(), blob.size(), secret, 77 + (int64_t(5) << 32), out.data(), n));
    // With CBC a wrong vector garbles only the first block, so it is the CRC-64 over the value
    // that exposes the wrong timestamp.
    EXPECT_FALSE(DkvsValueBlob::Open(blob.data(), blob.size(), secret, 78, out.data(), n));
    uint8_t other[32];
    std::memcpy(other, secret, 32);
    other[0] ^= 1;
    EXPECT_FALSE(DkvsValueBlob::Open(blob.data(), blob.size(), other, 77, out.data(), n));

    std::string flipped = blob;
    // The ciphered bytes stay intact here; the value deciphers correctly and is refused because
    // the stored checksum no longer matches.
    flipped[40] ^= 1; // the CRC-64 field
    EXPECT_FALSE(DkvsValueBlob::Open(flipped.data(), flipped.size(), secret, 77, out.data(), n));
}

TEST_F(DkvsBlob, TheKeyInTheHeaderMakesEachWritersBlobItsOwn)
{
    const std::string a = Build("same bytes");
    // Value, secret and timestamp stay the same, so the key is the only input that differs between
    // the two blobs.
    key = DkvsKey::FromOwner(dkvs_test::OwnerOf(dkvs_test::OwnerKeyPair(2)), 1);
    const std::string b = Build("same bytes");
    EXPECT_NE(a, b);
    EXPECT_NE(DkvsValueBlob::ComputeId(a.data(), a.size()), DkvsValueBlob::ComputeId(b.data(), b.size()));
}

TEST_F(DkvsBlob, ValuesAboveOneMebibyteAreRefused)
{
    // The limit is a multiple of 16, so the largest value needs no padding and the blob is exactly
    // 48 bytes longer.
    std::string value(osn::DKVS_VALUE_SIZE_MAX, 'x');
    EXPECT_EQ(Build(value).size(), 48u + osn::DKVS_VALUE_SIZE_MAX);
    std::string blob;
    value.push_back('x');
    EXPECT_FALSE(DkvsValueBlob::Build(key, value.data(), uint32_t(value.size()), secret, 1, blob));
}

TEST_F(DkvsBlob, AReceivedBlobMustBeItsIds)
{
    const std::string blob = Build("received");
    const osn::HashValue id = DkvsValueBlob::ComputeId(blob.data(), blob.size());
    std::string longer = blob + '\0';
    std::string wrong_size = blob;
    // The eight-byte value pads to 16, so flipping 0x10 makes the field claim 0 bytes while 16
    // follow the header.
    wrong_size[32] ^= 0x10; // padded size off by 16
    std::string wrong_bytes = blob;
    // The sizes still agree here, so only the hash can tell.
    wrong_bytes.back() ^= 1;
    struct Case
    {
        const char* what;
        // A reference, so the strings above must live as long as the table. The separate length
        // lets a case present fewer bytes than the string has.
        const std::string& bytes;
        uint64_t len;
        bool accepted;
    };
    const Case cases[] = {
        {"the blob", blob, blob.size(), true},
        {"shorter than a header", blob, 47, false},
        {"a byte more", longer, longer.size(), false},
        {"a size field that disagrees", wrong_size, wrong_size.size(), false},
        {"another hash", wrong_bytes, wrong_bytes.size(), false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(DkvsValueBlob::IsBlobOf(id, c.bytes.data(), c.len), c.accepted) << c.what;
}

TEST_F(DkvsBlob, AHeaderThatOverstatesTheValueIsNotOpened)
{
    std::string blob = Build("sixteen bytes!!!");
    // Edits through this pointer change the blob in place.
    auto* h = reinterpret_cast<DkvsBlobHeader*>(blob.data());
    std::vector<uint8_t> out(blob.size() - 48);
    uint32_t n = 0;
    h->value_length = 17; // more than the 16 bytes it carries
    EXPECT_EQ(DkvsValueBlob::GetHeader(blob.data(), blob.size()), nullptr);
    EXPECT_FALSE(DkvsValueBlob::Open(blob.data(), blob.size(), secret, 1700000000000, out.data(), n));
    // The true length is restored, so the next check does not rest on the overstated 17.
    h->value_length = 16;
    h->padded_size = 8; // no whole block
    // 56 is 48 + 8, so the total length agrees with the size field and the refusal must come from
    // the header's own numbers.
    EXPECT_EQ(DkvsValueBlob::GetHeader(blob.data(), 56), nullptr);
}
} // namespace
