// Who may fetch a shared file, and its record without one peer.
#include "qmx_vyra/src/nodes/file_record.h"

#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Builds file records as raw bytes and checks whom they let fetch the file and how one peer is
// taken out. Record lays out a 32-byte header (flags at 25, peer count at 26, two text lengths at
// 28), then both texts, then four bytes for each peer; a count_override of 0xFFFF means the number
// of peers given. FileRecordPeers fills a contact book, so that entries can be tried with handles
// the book gave out. Removal is checked against a second Record, filler bytes included, so a
// header byte changed on the way shows up.
std::string Record(uint8_t flags, const std::string& first, const std::string& second,
                   std::vector<int32_t> peers, uint16_t count_override = 0xFFFF)
{
    std::string r(32, '\x5C');
    r[25] = char(flags);
    const uint16_t count = count_override == 0xFFFF ? uint16_t(peers.size()) : count_override;
    const uint16_t lengths[] = {uint16_t(first.size()), uint16_t(second.size())};
    std::memcpy(r.data() + 26, &count, 2);
    std::memcpy(r.data() + 28, lengths, 4);
    r += first + second;
    for(int32_t p : peers)
        r.append(reinterpret_cast<const char*>(&p), 4);
    return r;
}

class FileRecordPeers : public ::testing::Test
{
protected:
    // Declared ahead of book, which is constructed from it and so has to be destroyed first.
    vyra_testing::FakeSocialNode node{1};
    osn::Contacts book{node};
    osn_contact member = 0, outsider = 0, group = 0, group_without_list = 0;

    void SetUp() override
    {
        ASSERT_TRUE(book.Init(true, 0));
        member = book._InsertContact(vyra_testing::MakePerson(node, 2, 3))->Handle;
        outsider = book._InsertContact(vyra_testing::MakePerson(node, 3, 3))->Handle;
        group = book._InsertContact(vyra_testing::MakeGroup(node, 20, {1, 2}))->Handle;
        osn::ContactGroup* loose = vyra_testing::MakeGroup(node, 21, {1, 2, 3});
        // Person 2, who is member, belongs to this group too; with the tiny flag cleared the entry
        // for the group still does not admit them.
        loose->GroupFlags &= uint8_t(~osn::GROUP_FLAG_TINY);
        group_without_list = book._InsertContact(loose)->Handle;
    }
    void TearDown() override { book.Term(); }
};

TEST_F(FileRecordPeers, TheUserAlwaysAndOthersOnlyThroughAnEntry)
{
    const std::string none = Record(1, "a", "meta", {});
    EXPECT_TRUE(osn::FileRecord(none.data(), none.size()).IsPeerAllowed(0, book));
    EXPECT_FALSE(osn::FileRecord(none.data(), none.size()).IsPeerAllowed(member, book));

    // A positive entry names one contact, a negative one a group by its handle, and -3 stands for
    // every contact. A group that asks is refused even where its own handle is listed.
    struct Case
    {
        const char* name;
        std::vector<int32_t> peers;
        osn_contact asking;
        bool allowed;
    } cases[] = {
        {"named", {outsider, member}, member, true},
        {"every contact", {-3}, outsider, true},
        {"not named", {outsider}, member, false},
        {"a member of the group", {-group}, member, true},
        {"not a member", {-group}, outsider, false},
        {"a group without its list", {-group_without_list}, member, false},
        {"a group entry asked by a group", {-group, group}, group, false},
        {"a group that is not in the book", {-9999}, member, false},
    };
    for(const Case& c : cases)
    {
        const std::string r = Record(1, "a", "meta", c.peers);
        EXPECT_EQ(osn::FileRecord(r.data(), r.size()).IsPeerAllowed(c.asking, book), c.allowed) << c.name;
    }
    // Entries the bytes do not hold are absent.
    std::string cut = Record(1, "a", "meta", {outsider, member});
    // 45 bytes become 41: the count still says 2, but the four bytes of member's entry are gone.
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(osn::FileRecord(cut.data(), cut.size()).IsPeerAllowed(member, book));
    // 20 bytes end before the flags at 25 and the count at 26.
    const std::string header_only = cut.substr(0, 20);
    EXPECT_FALSE(osn::FileRecord(header_only.data(), header_only.size()).IsPeerAllowed(member, book));
}

TEST_F(FileRecordPeers, RemovingAPeerKeepsTheTextsAndTheOtherEntriesInOrder)
{
    const std::string r = Record(1, "ab", "meta", {7, -20, 9});
    std::string out = "untouched";
    EXPECT_FALSE(osn::FileRecord(r.data(), r.size()).RemovePeer(8, out));
    EXPECT_EQ(out, "untouched");
    // Handle 20 takes out the entry -20, so a group is removed by its plain handle.
    ASSERT_TRUE(osn::FileRecord(r.data(), r.size()).RemovePeer(20, out));
    EXPECT_EQ(out, Record(1, "ab", "meta", {7, 9}));
    ASSERT_TRUE(osn::FileRecord(r.data(), r.size()).RemovePeer(0, out));
    EXPECT_EQ(out, Record(1, "ab", "meta", {-20, 9})) << "handle 0: the first entry";

    const std::string one = Record(1, "", "", {7});
    ASSERT_TRUE(osn::FileRecord(one.data(), one.size()).RemovePeer(7, out));
    EXPECT_EQ(out, Record(1, "", "", {}, 0)) << "none kept";
    const std::string empty = Record(1, "", "", {});
    EXPECT_FALSE(osn::FileRecord(empty.data(), empty.size()).RemovePeer(0, out));

    // With flag bit 0 clear every old peer counts 24 bytes.
    const std::string wide = Record(0, "x", "", {5, 6});
    ASSERT_TRUE(osn::FileRecord(wide.data(), wide.size()).RemovePeer(5, out));
    // The size comes from the old count: 28 + 1 text byte + 2 * 24 = 77, although Record wrote
    // four bytes per entry. For the three narrow entries above the same sum gives 28 + 6 + 3 * 4 =
    // 46, exactly a record with two peers.
    EXPECT_EQ(out.size(), 28u + 1 + 48);
    // 37 is the header, one text byte and the entry kept; the 40 bytes after it are not compared.
    EXPECT_EQ(out.substr(0, 37), Record(0, "x", "", {6}));
}
} // namespace
