/*
 * Tests the records a local user keeps on disk: the chunk list in "views", the passcode table in
 * "creds", the credential sealed under a keychain, and the migration and intro records. The tests
 * write through the osn functions, read the result back, and compare exact sizes and bytes, in
 * places against a value recomputed with SHA-256 or openssl. The ViewsFiles tests start from
 * WriteViewsAndCreds, which makes both files from one table; a view is then opened with a passcode
 * hash, while the creds are opened with the seed.
 */
#include "qmx_vyra/src/nodes/local_user_files.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_vyra/src/nodes/heavy_cipher.h"
#include "qmx_vyra/src/nodes/sec_chunked_file.h"
#include "tests/qmx_vyra/support/killed_writer.h"
#include "tests/support/openssl_enc.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using osn::LocalViewPasscode;
using osn::ViewsTable;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seeds with consecutive bytes, so a copy that is shifted or cut shows up in a comparison;
// Seed(0x10) holds 0x10, 0x11, 0x12 and so on. Seeds with different first bytes differ at every
// position.
struct Seed
{
    uint8_t bytes[osn::ROOT_SEED_SIZE];
    explicit Seed(uint8_t first)
    {
        for(uint32_t i = 0; i < sizeof(bytes); i++)
            bytes[i] = uint8_t(first + i);
    }
};

osn::HashValue Hash(const char* passcode)
{
    osn::HashValue h;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller still gets h, whatever it holds.
    EXPECT_TRUE(osn::HashPasscode(rt::String_Ref(passcode), h));
    return h;
}

LocalViewPasscode Entry(const char* passcode, osn_view view, int64_t time = 1000)
{
    return LocalViewPasscode{Hash(passcode), time, view};
}

TEST(PasscodeHash, IsSha256OfThePasscodeAndTheSalt)
{
    osn::HashValue ours = Hash("1234"), reference;
    // The 12 bytes are the four of the passcode followed by the eight of the salt, in that order
    // and with no separator or terminating zero.
    ASSERT_TRUE(ext::ipp::Sha256("1234Tkq7-Zvh", 12, reference.Bytes));
    EXPECT_EQ(ours, reference);
    EXPECT_NE(Hash(""), Hash("1234"));
}

TEST(SecChunkedFile, KeepsTheCompleteRecordsOfAFileCutShort)
{
    testing_support::TempFolder folder;
    osn::SecChunkedFile file;
    file.SetChunk(2, {7, 8, 9}); // grows the list: two empty chunks first
    file.SetChunk(0, {1});
    ASSERT_EQ(file.GetCount(), 3u);
    ASSERT_TRUE(file.Save(folder / "views"));
    const std::string whole = Read(folder / "views");
    // Each record is a 4-byte length, low byte first, and then the chunk's bytes: 1,0,0,0 and 1
    // for chunk 0, four zeros for the empty chunk 1, then 3,0,0,0 and 7,8,9 for chunk 2. That
    // makes 5 + 4 + 7 = 16 bytes. The explicit 16 is needed because the literal contains zeros.
    ASSERT_EQ(whole, std::string("\1\0\0\0\1\0\0\0\0\3\0\0\0\7\10\11", 16));

    struct Case
    {
        // Records end at offsets 5, 9 and 16. Keeping 15 or 11 bytes therefore loses the third
        // record, 8 also loses the second because its length is one byte short, and 3 does not
        // even hold the first length.
        size_t keep;
        uint32_t chunks;
    };
    // Cut inside the last record's bytes, inside its length, and right after a record.
    for(Case c : {Case{15, 2}, Case{11, 2}, Case{9, 2}, Case{8, 1}, Case{3, 0}, Case{16, 3}})
    {
        SCOPED_TRACE(c.keep);
        osn::SecChunkedFile loaded;
        loaded.LoadBytes(reinterpret_cast<const uint8_t*>(whole.data()), c.keep);
        EXPECT_EQ(loaded.GetCount(), c.chunks);
    }
    // A length that points far past the end (a hostile 4 GiB) ends the list there.
    std::string huge = whole.substr(0, 5) + std::string("\xFF\xFF\xFF\xFF", 4) + "xyz";
    // The first five bytes are a whole record; the length after them is 0xFFFFFFFF with only three
    // bytes behind it. Adding it to the offset 9 in 32 bits would wrap round to 8 and look as if
    // it fitted, so the bound has to be checked without that overflow.
    osn::SecChunkedFile loaded;
    loaded.LoadBytes(reinterpret_cast<const uint8_t*>(huge.data()), huge.size());
    EXPECT_EQ(loaded.GetCount(), 1u);
    // A missing file leaves what was loaded.
    loaded.Load(folder / "absent");
    EXPECT_EQ(loaded.GetCount(), 1u);
    loaded.Load(folder / "views");
    // Load replaces the list and does not append to it: the count goes from 1 to 3, not to 4.
    EXPECT_EQ(loaded.GetCount(), 3u);
    EXPECT_EQ(loaded.GetChunk(2), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(CredsFile, PadsWithSpacesAndMatchesAnIndependentCipher)
{
    Seed seed(0x10);
    struct Case
    {
        // A record is 42 bytes (hash 32, time 8, view 2) and the table is padded to a multiple of
        // 16: 42 becomes 48 and 126 becomes 128, while 8 records are already 336 and get no
        // padding. An empty table gives an empty file.
        size_t records, padded;
    };
    for(Case c : {Case{0, 0}, Case{1, 48}, Case{8, 336}, Case{3, 128}})
    {
        SCOPED_TRACE(c.records);
        ViewsTable table;
        for(size_t i = 0; i < c.records; i++)
            table.push_back(Entry(std::to_string(i).c_str(), osn_view(i), int64_t(i) * 77));
        std::vector<uint8_t> sealed;
        ASSERT_TRUE(osn::SealCreds(seed.bytes, table, sealed));
        ASSERT_EQ(sealed.size(), c.padded);

        // The stale entry shows that OpenCreds replaces what the caller passed in; with no records
        // the table must come back empty.
        ViewsTable opened = {Entry("stale", 9)};
        ASSERT_TRUE(osn::OpenCreds(seed.bytes, sealed.data(), sealed.size(), opened));
        ASSERT_EQ(opened.size(), c.records);
        for(size_t i = 0; i < c.records; i++)
            EXPECT_EQ(std::memcmp(&opened[i], &table[i], sizeof(LocalViewPasscode)), 0);
        if(c.records == 0)
            continue;

        // The same file from openssl: key SHA-256(seed 0..26, padded length, seed 0..26).
        std::string plain(reinterpret_cast<const char*>(table.data()), c.records * 42);
        plain.resize(c.padded, ' ');
        // Only the first 27 seed bytes enter the key, once on each side of the padded length.
        // Because that length is part of the key, and also sets the initialisation vector, tables
        // that pad to different sizes are sealed under different keys.
        uint8_t key_input[27 + 4 + 27], key[32];
        std::memcpy(key_input, seed.bytes, 27);
        uint32_t padded = uint32_t(c.padded);
        std::memcpy(key_input + 27, &padded, 4);
        std::memcpy(key_input + 31, seed.bytes, 27);
        ASSERT_TRUE(ext::ipp::Sha256(key_input, sizeof(key_input), key));
        sec::_details::CipherInitVec<16> iv;
        iv.Init(padded);
        EXPECT_EQ(testing_support::OpensslEncrypt("aes-256-cbc", plain, key,
                                                  reinterpret_cast<const uint8_t*>(iv.DWords)),
                  std::string(sealed.begin(), sealed.end()));
    }
    // 47 bytes are not a whole number of 16-byte cipher blocks, so the size alone refuses them.
    std::vector<uint8_t> odd(47);
    ViewsTable opened;
    EXPECT_FALSE(osn::OpenCreds(seed.bytes, odd.data(), odd.size(), opened));
    // Another seed opens the file to garbage records, never to the real ones.
    ViewsTable table = {Entry("a", 0)};
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(osn::SealCreds(seed.bytes, table, sealed));
    Seed other(0x11);
    // OpenCreds answers true for the wrong seed as well, so a caller learns of it from the records
    // and not from the answer. 48 bytes still yield one record, which is why opened[0] exists.
    ASSERT_TRUE(osn::OpenCreds(other.bytes, sealed.data(), sealed.size(), opened));
    EXPECT_NE(opened[0].hash, table[0].hash);
}

class ViewsFiles : public testing::Test
{
protected:
    testing_support::TempFolder folder;
    Seed seed{0x20};
    std::string Views() const { return folder / "views"; }

    // DecryptViews takes the hash and not the passcode, so the passcode is hashed here first.
    static bool Opens(const std::string& path, const char* passcode, osn::ProtectedView& out)
    {
        return osn::DecryptViews(path, Hash(passcode), out);
    }
};

TEST_F(ViewsFiles, ThreeChunksOpenByTheirOwnPasscode)
{
    ViewsTable table = {Entry("main", 0), Entry("work", 3), Entry("club", 5)};
    ASSERT_TRUE(osn::WriteViewsAndCreds(folder.path, seed.bytes, table));
    // Each view takes one chunk of 262144 sealed bytes plus its 4-byte length, so the file size
    // gives the number of views.
    EXPECT_EQ(std::filesystem::file_size(Views()), 3u * 262148);

    osn::ProtectedView out;
    ASSERT_TRUE(Opens(Views(), "work", out));
    EXPECT_EQ(out.view, 3);
    // A chunk carries the user's seed beside the view number, so one passcode is enough to recover
    // both.
    EXPECT_EQ(std::memcmp(out.seed, seed.bytes, 28), 0);
    ASSERT_TRUE(Opens(Views(), "club", out));
    EXPECT_EQ(out.view, 5);
    EXPECT_FALSE(Opens(Views(), "guess", out));
    EXPECT_FALSE(Opens(folder / "absent", "main", out));

    ViewsTable creds;
    ASSERT_TRUE(osn::LoadCredsFile(folder / "creds", seed.bytes, creds));
    ASSERT_EQ(creds.size(), 3u);
    EXPECT_EQ(creds[1].hash, Hash("work"));
    EXPECT_EQ(creds[2].view, 5);
    EXPECT_FALSE(osn::LoadCredsFile(folder / "absent", seed.bytes, creds));
}

TEST_F(ViewsFiles, CutShortOrInvalidChunksAreSkipped)
{
    ViewsTable table = {Entry("main", 0), Entry("work", 3)};
    ASSERT_TRUE(osn::WriteViewsAndCreds(folder.path, seed.bytes, table));
    // This keeps the first record whole and 1000 bytes of the second, which the chunk list then
    // drops as incomplete.
    std::filesystem::resize_file(Views(), 262148 + 1000);
    osn::ProtectedView out;
    EXPECT_TRUE(Opens(Views(), "main", out));
    EXPECT_FALSE(Opens(Views(), "work", out)) << "its chunk is cut";

    // A chunk that opens to the invalid view number names no view; the search goes on.
    osn::SecChunkedFile file;
    osn::ProtectedView invalid;
    std::memcpy(invalid.seed, seed.bytes, 28);
    invalid.view = osn_view(-1); // 0xFFFF
    osn::HashValue shared = Hash("shared");
    // Both chunks are sealed under the same hash, with the invalid one first. A search that
    // stopped at the first chunk it could open would never reach view 4.
    for(osn_view view : {osn_view(-1), osn_view(4)})
    {
        invalid.view = view;
        std::vector<uint8_t> sealed;
        ASSERT_TRUE(osn::HeavyEncrypt(shared.Bytes, 32, sealed, &invalid, sizeof(invalid), 32, 262144));
        file.Append(std::move(sealed));
    }
    ASSERT_TRUE(file.Save(Views()));
    ASSERT_TRUE(Opens(Views(), "shared", out));
    EXPECT_EQ(out.view, 4);
}

TEST_F(ViewsFiles, ErasingAViewKeepsTheOtherChunksInOrder)
{
    ViewsTable table = {Entry("main", 0), Entry("work", 3), Entry("club", 5)};
    ASSERT_TRUE(osn::WriteViewsAndCreds(folder.path, seed.bytes, table));
    osn::SecChunkedFile before;
    before.Load(Views());
    ASSERT_TRUE(osn::EraseViewChunks(Views(), Hash("work"), 3));
    osn::SecChunkedFile after;
    after.Load(Views());
    ASSERT_EQ(after.GetCount(), 2u);
    // The remaining chunks are carried over byte for byte. They could not be sealed again, since
    // the call is given only the hash for "work".
    EXPECT_EQ(after.GetChunk(0), before.GetChunk(0));
    EXPECT_EQ(after.GetChunk(1), before.GetChunk(2));
    osn::ProtectedView out;
    EXPECT_FALSE(Opens(Views(), "work", out));
    EXPECT_TRUE(Opens(Views(), "club", out));
    // The hash of another view's passcode erases nothing.
    ASSERT_TRUE(osn::EraseViewChunks(Views(), Hash("club"), 3));
    // Hash and view number must both match. "club" opens the chunk of view 5, not 3, so the call
    // answers true and removes nothing.
    after.Load(Views());
    EXPECT_EQ(after.GetCount(), 2u);
}

// A writer killed at any moment of a rewrite leaves a pair of files that opens the account.
TEST_F(ViewsFiles, AWriterKilledDuringARewriteLeavesAnAccountThatOpens)
{
    // The two tables differ in size but share their first entry, so "main" must open whichever of
    // them the killed writer left behind.
    ViewsTable small = {Entry("main", 0)}, large = {Entry("main", 0), Entry("work", 3)};
    ASSERT_TRUE(osn::WriteViewsAndCreds(folder.path, seed.bytes, small));
    for(int round = 0; round < 6; round++)
    {
        ASSERT_TRUE(vyra_testing::KillWriterMidway(
            round % 2,
            [&](int i) { return osn::WriteViewsAndCreds(folder.path, seed.bytes, i % 2 ? small : large); }));

        osn::ProtectedView out;
        ASSERT_TRUE(Opens(Views(), "main", out)) << "round " << round;
        EXPECT_EQ(std::memcmp(out.seed, seed.bytes, 28), 0);
        ViewsTable creds;
        ASSERT_TRUE(osn::LoadCredsFile(folder / "creds", seed.bytes, creds));
        // The kill may land before or after a file is replaced, so either table is a right answer
        // here. The test does not ask that both files come from the same write.
        EXPECT_TRUE(creds.size() == 1 || creds.size() == 2);
        EXPECT_EQ(creds[0].hash, Hash("main"));
    }
}

TEST(CredentialFile, SealedUnderTheKeychainAndCheckedWhole)
{
    testing_support::TempFolder folder;
    osn::CredentialKeychain keychain(rt::String_Ref(folder / "keychain"));
    osn::LocalUserCredential record;
    record.expiry = 123456789;
    record.index = 2;
    record.hash = Hash("main");
    Seed seed(0x30);
    std::memcpy(record.seed, seed.bytes, 28);
    record.view = 3;
    const std::string path = folder / "latest.cred";
    ASSERT_TRUE(osn::SaveCredentialFile(keychain, path, record));
    const std::string sealed = Read(path);
    // Sealing adds 40 bytes to the 74 of the plain record. The size matters to the reader, because
    // a length of 74 marks the plain form.
    ASSERT_EQ(sealed.size(), 114u);
    EXPECT_EQ(sealed.find(std::string(reinterpret_cast<const char*>(seed.bytes), 28)), std::string::npos)
        << "the seed is not in the clear";

    osn::LocalUserCredential out;
    ASSERT_TRUE(osn::LoadCredentialFile(keychain, path, out));
    EXPECT_EQ(std::memcmp(&out, &record, sizeof(record)), 0);

    // Opens the bytes directly, without a file, into a fresh record on each call, so no result can
    // come from an earlier success.
    auto opens = [&](const std::string& bytes, const osn::CredentialKeychain& k)
    {
        osn::LocalUserCredential r;
        return osn::OpenCredential(k, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r);
    };
    std::string tampered = sealed;
    // One flipped bit is enough to have the whole record refused. The cuts that follow leave 113
    // bytes, one too few for the sealed form, and 75, one too many for the plain one.
    tampered[50] ^= 4;
    EXPECT_FALSE(opens(tampered, keychain));
    EXPECT_FALSE(opens(sealed.substr(0, 113), keychain));
    EXPECT_FALSE(opens(sealed.substr(0, 75), keychain));
    osn::CredentialKeychain other(rt::String_Ref(folder / "other"));
    EXPECT_FALSE(opens(sealed, other));
    EXPECT_FALSE(osn::LoadCredentialFile(keychain, folder / "absent", out));

    // The plain 74-byte form of an older build is read as it lies.
    std::string plain(reinterpret_cast<const char*>(&record), sizeof(record));
    // The plain form involves no key, so even the keychain that just refused the sealed bytes
    // reads it.
    ASSERT_TRUE(opens(plain, other));
    folder.Put("plain.cred", plain);
    ASSERT_TRUE(osn::LoadCredentialFile(other, folder / "plain.cred", out));
    EXPECT_EQ(out.index, 2);
    EXPECT_EQ(out.view, 3);
}

TEST(MigratedRecord, CountIsCheckedBeforeAnyRecord)
{
    osn::LocalUserMigrated record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.view = 2;
    // 32 is the largest count accepted; 33 and 0xFFFF lie beyond it. On refusal the output keeps
    // count 0 and view 0, so nothing of a refused record reaches the caller.
    for(uint16_t count : {uint16_t(0), uint16_t(32), uint16_t(33), uint16_t(0xFFFF)})
    {
        SCOPED_TRACE(count);
        record.count = count;
        osn::LocalUserMigrated out;
        bool ok = osn::ParseMigratedRecord(&record, sizeof(record), out);
        EXPECT_EQ(ok, count <= 32);
        EXPECT_EQ(out.count, ok ? count : 0);
        EXPECT_EQ(out.view, ok ? 2 : 0);
    }
    record.count = 1;
    osn::LocalUserMigrated out;
    // The size is checked too: a count of 1 would be valid, but the record is one byte short.
    EXPECT_FALSE(osn::ParseMigratedRecord(&record, sizeof(record) - 1, out));
}

TEST(IntroRecord, OnlyExactly48BytesIsARecord)
{
    testing_support::TempFolder folder;
    osn::LocalUserIntro intro{};
    intro.address[0] = 9;
    intro.created = 5;
    intro.latest_sign_in = 6;
    ASSERT_TRUE(osn::WriteIntro(folder / "intro", intro));
    osn::LocalUserIntro out{};
    ASSERT_TRUE(osn::ReadIntro(folder / "intro", out));
    EXPECT_EQ(out.latest_sign_in, 6);
    // One byte over and then one byte under, so a test for "at least 48" or "at most 48" would let
    // one of the two through.
    folder.Put("long", std::string(49, 'x'));
    EXPECT_FALSE(osn::ReadIntro(folder / "long", out));
    folder.Put("short", std::string(47, 'x'));
    EXPECT_FALSE(osn::ReadIntro(folder / "short", out));
}
} // namespace
