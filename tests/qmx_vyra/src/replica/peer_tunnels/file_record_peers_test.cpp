// Who may fetch a served file, and its record without one peer.
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_record.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Checks which contacts a served file's entries admit and how an entry is taken out. An entry is a
// contact's handle, a group's handle negated, or -3 for every contact, and IsPeerAllowed looks
// groups up in the contact book. The fixture fills a book with a member, an outsider and two
// groups, so the answers rest on real membership. RemovePeer needs no book: it works on the
// entries alone.
osn::FileRecord Served(std::vector<osn_contact> peers)
{
    osn::FileRecord record;
    record.flags = osn::FILE_RECORD_CONTACT_ENTRIES;
    record.path = "a";
    record.contacts = std::move(peers);
    return record;
}

class FileRecordPeers : public ::testing::Test
{
protected:
    vyra_testing::FakeSocialNode node{1};
    // Declared after the node it is built on, so it is also destroyed before it.
    osn::Contacts book{node};
    osn_contact member = 0, outsider = 0, group = 0, group_without_list = 0;

    void SetUp() override
    {
        ASSERT_TRUE(book.Init(true, 0));
        member = book._InsertContact(vyra_testing::MakePerson(node, 2, 3))->Handle;
        outsider = book._InsertContact(vyra_testing::MakePerson(node, 3, 3))->Handle;
        group = book._InsertContact(vyra_testing::MakeGroup(node, 20, {1, 2}))->Handle;
        osn::ContactGroup* loose = vyra_testing::MakeGroup(node, 21, {1, 2, 3});
        // Cleared before the group enters the book. The group still has the member inside, so a
        // refusal can only come from the missing flag.
        loose->GroupFlags &= uint8_t(~osn::GROUP_FLAG_TINY);
        group_without_list = book._InsertContact(loose)->Handle;
    }
    void TearDown() override { book.Term(); }
};

TEST_F(FileRecordPeers, TheUserAlwaysAndOthersOnlyThroughAnEntry)
{
    EXPECT_TRUE(Served({}).IsPeerAllowed(book, 0));
    EXPECT_FALSE(Served({}).IsPeerAllowed(book, member));
    // Handles are positive, so -group cannot be mistaken for a person. A group without its list
    // admits nobody through its entry, and a group that asks is refused even when its own handle
    // is named.
    struct Case
    {
        const char* name;
        std::vector<osn_contact> peers;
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
        EXPECT_EQ(Served(c.peers).IsPeerAllowed(book, c.asking), c.allowed) << c.name;
}

TEST_F(FileRecordPeers, RemovingAPeerKeepsTheOtherEntriesInOrder)
{
    osn::FileRecord record = Served({7, -20, 9});
    // Handle 8 matches neither 7, 9 nor the negated 20, so the call answers false and leaves the
    // entries untouched.
    EXPECT_FALSE(record.RemovePeer(8));
    EXPECT_EQ(record.contacts, (std::vector<osn_contact>{7, -20, 9}));
    ASSERT_TRUE(record.RemovePeer(20)) << "a group matches its negated entry";
    EXPECT_EQ(record.contacts, (std::vector<osn_contact>{7, 9}));
    record = Served({7, -20, 9});
    ASSERT_TRUE(record.RemovePeer(0));
    EXPECT_EQ(record.contacts, (std::vector<osn_contact>{-20, 9})) << "handle 0: the first entry";
    record = Served({7});
    ASSERT_TRUE(record.RemovePeer(7));
    EXPECT_TRUE(record.contacts.empty());
    // With no entries left there is no first one to remove, so handle 0 answers false as well.
    EXPECT_FALSE(record.RemovePeer(0));
}
} // namespace
