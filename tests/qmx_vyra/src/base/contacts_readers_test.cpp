// Readers look contacts up while one writer inserts, replaces and removes them: lookups take no
// lock, records and the book's modified time changed in place are read while they change, and a
// record that leaves the book is freed only through deferred deletion, after every reader is done
// with it.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace osn;
using vyra_testing::FakeSocialNode;
using vyra_testing::MakePerson;
using vyra_testing::TestUser;

namespace
{
constexpr int READERS = 8;
constexpr uint8_t FIRST_USER = 2, USERS = 40;

// Reads what a page would read of a record: kind, times, views, flags and texts.
uint64_t ReadRecord(const ContactBase* record)
{
    if(!record)
        return 0;
    uint64_t seen = record->GetKind() + uint64_t(record->GetModified());
    if(record->IsContact())
    {
        const auto* contact = static_cast<const Contact*>(record);
        seen += contact->GetRelationship() + contact->GetSocialFlag() + contact->HasView(3) +
                uint64_t(contact->GetLastSent()) + contact->GetName().GetLength() +
                contact->GetDisplayName().GetLength() + contact->Address[0];
    }
    return seen;
}
} // namespace

TEST(ContactBookReaders, EightReadersBesideAWriter)
{
    FakeSocialNode node;
    Contacts book(node);
    ASSERT_TRUE(book.Init(false, 0));
    std::vector<osn_contact> handles;
    std::vector<ContactAddress> addresses;
    for(uint8_t user = FIRST_USER; user < FIRST_USER + USERS; user++)
    {
        handles.push_back(osn_contact(book._InsertContact(MakePerson(node, user))->Handle));
        addresses.push_back(TestUser(user).Address());
    }

    std::latch start(READERS + 1);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> lookups{0};
    std::vector<std::thread> readers;
    for(int r = 0; r < READERS; r++)
        readers.emplace_back(
            [&, r]
            {
                start.arrive_and_wait();
                uint64_t seen = 0, count = 0;
                std::vector<osn_contact> listed;
                for(size_t i = r; !done.load(); i++, count++)
                {
                    seen += ReadRecord(book.GetContact(handles[i % handles.size()]));
                    seen += ReadRecord(book.GetContact(addresses[(i * 7) % addresses.size()]));
                    seen += book.HasView(handles[(i * 3) % handles.size()], 3);
                    if(i % 64 == 0)
                    {
                        book.PopulateContacts(listed, VIEW_ALL, 200);
                        Contacts::Snapshot snapshot(book.GetList()); // its time is stamped in place
                        seen += uint64_t(snapshot->GetModified());
                    }
                }
                lookups += count + (seen & 1);
            });

    start.arrive_and_wait();
    for(int round = 0; round < 6; round++)
        for(size_t i = 0; i < handles.size(); i++)
        {
            uint8_t user = uint8_t(FIRST_USER + i);
            switch((i + round) % 5)
            {
            case 0: // a new record of the same person in the old one's place
                book._InsertContact(MakePerson(node, user, 0x0002, "display name " + std::to_string(round)));
                break;
            case 1:
                book.Remove(handles[i], 3);
                book.AddView(handles[i], 3);
                break;
            case 2: book.SetContactFlag(handles[i], 0x0100, round % 2 == 0); break;
            case 3: book.Remove(handles[i], VIEW_ALL); break;
            default:
                if(const ContactBase* record = book.GetContact(handles[i]))
                    book.UpdateLastSent(const_cast<Contact*>(static_cast<const Contact*>(record)), round);
                break;
            }
        }
    done = true;
    for(std::thread& reader : readers)
        reader.join();
    EXPECT_GT(lookups.load(), 0u);

    // Every person is listed again under its handle, however often it was replaced or removed.
    for(uint8_t user = FIRST_USER; user < FIRST_USER + USERS; user++)
        EXPECT_EQ(osn_contact(book._InsertContact(MakePerson(node, user))->Handle),
                  handles[user - FIRST_USER]);
    book.Term();
    os::DelayedGarbageCollection::Flush();
}
