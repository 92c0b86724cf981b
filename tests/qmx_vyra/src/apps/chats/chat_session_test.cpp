// A chat's summary: a new one, the stored last message's validity rules and the copy the chat
// list takes of it.
#include "qmx_vyra/src/apps/chats/chat_session.h"

#include "qmx_vyra/src/nodes/lib_api.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"

#include <gtest/gtest.h>

namespace
{
using namespace chats_testing;
using osn::ChatSession;

TEST(ChatSessionRecord, ANewChatIsPresentActiveAndArchivedAtOne)
{
    ChatSession s(42);
    EXPECT_EQ(s.record.present, 1);
    EXPECT_EQ(s.record.active_time, 1);
    EXPECT_EQ(s.record.archive_time, 1);
    EXPECT_EQ(s.record.unread_count, 0);
    EXPECT_EQ(int(s.record.last_message.size), 0);
    EXPECT_FALSE(s.changed);
    EXPECT_EQ(s.chat, 42);
    // An empty store is valid, although a size from 1 up to a header's 41 bytes less one is not,
    // as the 40-byte case of the next test shows.
    EXPECT_TRUE(s.record.last_message.IsValid());
}

TEST(ChatSessionRecord, AStoredMessageIsValidOnlyWhenItsPartsAddUp)
{
    ChatSession s(1);
    osn::ChatRec::osn_message_store& store = s.record.last_message;
    const MessageBlock m = Build({});
    ASSERT_TRUE(store.Store(*m));
    // A header of 41 bytes and the 5 bytes of the default content, "hello".
    EXPECT_EQ(int(store.size), 41 + 5);
    EXPECT_TRUE(store.IsValid());
    EXPECT_EQ(static_cast<const uint8_t*>(store.Message()->greeting), nullptr);

    // Only the size changes here while the block stays the same, so each wrong size disagrees with
    // what the 46 stored bytes say of themselves.
    struct Case
    {
        const char* name;
        uint32_t size;
        bool valid;
    };
    for(const Case& c :
        {Case{"one byte more", 47, false}, Case{"one byte less", 45, false},
         Case{"above its room", 2049, false}, Case{"below a header", 40, false}, Case{"exact", 46, true}})
    {
        store.size = uint16_t(c.size);
        EXPECT_EQ(store.IsValid(), c.valid) << c.name;
    }
    // A greeting inside the block counts with its length; one outside makes it invalid.
    store.size = 46 + 40;
    // A view onto the stored bytes, so the writes below change the very block that IsValid
    // examines.
    auto* fields = reinterpret_cast<osn_message*>(store.bytes);
    // The greeting's length sits at its byte 32. Its 40 bytes make the parts add up to 41 + 5 + 40
    // = 86, the size set above.
    store.bytes[46 + 32] = 40;
    fields->greeting = store.bytes + 46;
    EXPECT_TRUE(store.IsValid());
    // Readable memory, but not part of the block, so the address alone has to make the message
    // invalid.
    static uint8_t outside[64] = {};
    fields->greeting = outside;
    EXPECT_FALSE(store.IsValid());
    // A hash list pointer must fall inside as well; its total counts 32 bytes each.
    fields->greeting = nullptr;
    // The list is a 2-byte head, whose first byte gives a total of 1, and one hash of 32 bytes: 46
    // + 2 + 32 = 80.
    store.size = 46 + 2 + 32;
    store.bytes[46] = 1;
    fields->offloads = reinterpret_cast<const osn_message_offloads*>(store.bytes + 46);
    EXPECT_TRUE(store.IsValid());
    // Points at the first byte after the used size. That is still inside the store's room, so the
    // limit tested is the size and not the room.
    fields->offloads = reinterpret_cast<const osn_message_offloads*>(store.bytes + store.size);
    EXPECT_FALSE(store.IsValid());
}

TEST(ChatSessionRecord, AMessageTooLargeKeepsThePreviousCopy)
{
    ChatSession s(1);
    ASSERT_TRUE(s.record.last_message.Store(*Build({})));
    MessageSpec big;
    // The refused Store must leave the old message whole, so the size has to be checked before
    // anything is overwritten. One byte less gives 41 + 2007 = 2048, which just fits.
    big.payload.assign(2008, 'x'); // 41 + 2008 passes 2048
    EXPECT_FALSE(s.record.last_message.Store(*Build(big)));
    EXPECT_EQ(ContentText(*s.record.last_message.Message()), "hello");
    big.payload.resize(2007);
    EXPECT_TRUE(s.record.last_message.Store(*Build(big)));
    EXPECT_EQ(int(s.record.last_message.size), 2048);
}

TEST(ChatSessionRecord, TheChatListCopyTakesEveryField)
{
    ChatSession s(23);
    s.record.unread_count = 4;
    s.record.flags = osn::ChatRec::FLAG_REMINDED;
    // Earlier than the last message's time, so order_time must come out as 900; further down 1000
    // is the later one.
    s.record.active_time = 500;
    s.record.last_message_time = 900;
    s.record.last_read_time = 300;
    MessageSpec spec;
    // Stored with a greeting so that the copy can be seen to leave it out: the list's message has
    // a null pointer there.
    spec.greeting = Greeting(1);
    ASSERT_TRUE(s.record.last_message.Store(*Build(spec)));
    osn_chatinfo info = {};
    s.CopyChatInfoTo(info);
    EXPECT_EQ(Val(info.chat), 23);
    EXPECT_EQ(Val(info.valid), 1);
    EXPECT_EQ(Val(info.unread_count), 4);
    EXPECT_EQ(Val(info.reminded), 1);
    EXPECT_EQ(Val(info.order_time), 900);
    EXPECT_EQ(Val(info.active_time), 500);
    EXPECT_EQ(Val(info.last_time), 900);
    EXPECT_EQ(Val(info.last_read_time), 300);
    ASSERT_NE(Val(info.last_message), nullptr);
    EXPECT_EQ(ContentText(*info.last_message), "hello");
    EXPECT_EQ(static_cast<const uint8_t*>(info.last_message->greeting), nullptr);
    // The copy has memory of its own, which whoever receives it must release with osn_free.
    EXPECT_NE(static_cast<void*>(info.last_message), static_cast<const void*>(s.record.last_message.bytes));
    osn_free(info.last_message);

    s.record.active_time = 1000; // the order time is the later of the two
    s.ClearLastMessage();
    // Fills the same struct again, whose last_message still holds the freed address. The copy must
    // overwrite it with null when the chat has no message.
    s.CopyChatInfoTo(info);
    EXPECT_EQ(Val(info.order_time), 1000);
    EXPECT_EQ(Val(info.last_time), 0);
    EXPECT_EQ(Val(info.last_message), nullptr);
}
} // namespace
