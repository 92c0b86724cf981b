// The free message calls: the offload list's two index ranges and the one-block copy of a message.
#include "qmx_vyra/src/nodes/lib_api_messages.h"

#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
using chats_testing::Build;
using chats_testing::MessageSpec;

TEST(MessageCalls, OffloadIndicesNameTheFirstListBelow128AndTheSecondFrom128)
{
    MessageSpec spec;
    // The hashes lie in one run: hashes[0] forms the first list and hashes[1] to hashes[3] the
    // second. Index 128 + n therefore means hashes + 1 + n: 130 gives hashes + 3, and 131 is one
    // past the end.
    spec.hashes_total = 4, spec.hashes_first = 1; // one body in the first list, three in the second
    const auto message = Build(spec);
    const osn_hash* hashes = message->offloads->Hashes();
    struct Case
    {
        uint8_t index;
        // Compared as an address, so the call has to return a pointer into the message's own list
        // and not a copy of the hash.
        const osn_hash* body;
    } cases[] = {{0, hashes},       {1, nullptr},   {127, nullptr}, {128, hashes + 1},
                 {130, hashes + 3}, {131, nullptr}, {200, nullptr}, {255, nullptr}};
    for(const Case& c : cases)
        EXPECT_EQ(osn_message_offload_hash(message, c.index), c.body) << int(c.index);
    EXPECT_EQ(osn_message_offload_hash(nullptr, 0), nullptr);
    EXPECT_EQ(osn_message_offload_hash(Build(MessageSpec{}), 0), nullptr) << "no list";
}

TEST(MessageCalls, ACloneIsOneBlockOfTheMessageWithItsGreetingAndOffloads)
{
    MessageSpec plain;
    plain.payload = "twelve bytes";
    osn_message* bare = osn_clone_message(Build(plain));
    ASSERT_NE(bare, nullptr);
    // The record itself takes 41 bytes and the text 12, so a clone without greeting or offloads is
    // 53 bytes long.
    EXPECT_EQ(sizeof(osn_message) + bare->content.length, 41u + 12u);
    const uint8_t* no_greeting = bare->greeting; // packed members are read by value
    EXPECT_EQ(no_greeting, nullptr);
    EXPECT_EQ(chats_testing::ContentText(*bare), "twelve bytes");
    osn_free(bare);

    MessageSpec full = plain;
    full.greeting = chats_testing::Greeting(7, 72);
    // Both hashes go into the first list, which leaves the second one empty.
    full.hashes_total = 2, full.hashes_first = 2;
    const auto source = Build(full);
    osn_message* copy = osn_clone_message(source);
    ASSERT_NE(copy, nullptr);
    const auto* block = reinterpret_cast<const uint8_t*>(copy);
    const uint8_t* greeting = copy->greeting;
    const auto* offloads = reinterpret_cast<const uint8_t*>(copy->offloads);
    const uint8_t* source_greeting = source->greeting;
    const auto* source_offloads = reinterpret_cast<const uint8_t*>(source->offloads);
    // The clone's parts follow each other without gaps: content at 41, greeting at 41 + 12 = 53,
    // offloads at 53 + 72 = 125. Being pointers into the same block, they must not be freed on
    // their own; the one osn_free of the copy releases them all.
    EXPECT_EQ(greeting, block + 41 + 12);
    EXPECT_EQ(offloads, block + 41 + 12 + 72);
    // 66 bytes are compared: 2 in front, then 64 for the two hashes.
    EXPECT_EQ(std::memcmp(offloads, source_offloads, 2 + 64), 0);
    EXPECT_EQ(std::memcmp(greeting, source_greeting, 72), 0);
    osn_free(copy);

    // A greeting kept apart from the message is copied in behind the content all the same.
    chats_testing::MessageBlock apart = Build(plain);
    // The message only borrows this string's bytes, so the string has to stay alive until the
    // clone is made.
    const std::string separate = chats_testing::Greeting(9, 70);
    // Only the pointer is replaced and no length is given with it; the clone must still bring over
    // all 70 bytes.
    apart.Get().greeting = reinterpret_cast<const uint8_t*>(separate.data());
    osn_message* gathered = osn_clone_message(apart);
    ASSERT_NE(gathered, nullptr);
    const uint8_t* moved = gathered->greeting;
    EXPECT_EQ(moved, reinterpret_cast<const uint8_t*>(gathered) + 41 + 12);
    EXPECT_EQ(std::memcmp(moved, separate.data(), 70), 0);
    osn_free(gathered);
    EXPECT_EQ(osn_clone_message(nullptr), nullptr);
}
} // namespace

namespace
{
std::string Fixture(const char* name)
{
    return std::string(QUORVEL_TESTS_DIR) + "/qmx_vyra/src/base/util/fixtures/" + name;
}

void Free(osn_media_info* record)
{
    // The record owns two further buffers besides itself. Their pointers are read from the record,
    // so it has to be freed last.
    osn_free(const_cast<char*>(record->info.text));
    osn_free(const_cast<uint8_t*>(record->cover.data));
    osn_free(record);
}

// The media reader's calls: a medium's facts by path and by bytes alike, and both parts empty for
// what it cannot read.
TEST(MessageCalls, MediaInformationByPathAndByBytes)
{
    const std::string path = Fixture("tagged.mp3");
    const osn_cstr p = {uint32_t(path.size()), path.data()};
    // The path is lent through p, which points into the string above; the returned record is the
    // caller's to release.
    osn_media_info* by_path = osn_media_parse_file(&p);
    ASSERT_NE(by_path, nullptr);
    const std::string info(by_path->info.text, by_path->info.length);
    EXPECT_NE(info.find("\"Format\""), std::string::npos) << info;

    // Opened as binary so that the bytes handed to the second call are exactly those of the file.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const osn_cdata b = {uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
    osn_media_info* by_bytes = osn_media_parse_blob(&b);
    ASSERT_NE(by_bytes, nullptr);
    // Only the cover's length is compared between the two ways of reading, not its bytes.
    EXPECT_EQ(by_bytes->cover.length, by_path->cover.length);
    Free(by_path), Free(by_bytes);

    const std::string missing = path + ".none";
    const osn_cstr m = {uint32_t(missing.size()), missing.data()};
    osn_media_info* unread = osn_media_parse_file(&m);
    // An unreadable file still yields a record, just with empty parts, so it needs freeing like
    // the others. The call for offloaded media below differs: it answers null.
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->info.length, 0u);
    EXPECT_EQ(unread->cover.length, 0u);
    Free(unread);
    const osn_hash nothing = {};
    EXPECT_EQ(osn_media_parse_offloaded(&nothing), nullptr) << "no node, nothing loaded";
}
} // namespace
