#include <gtest/gtest.h>

#include "qmx_net/src/storage/kv_store.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "tests/qmx_net/src/storage/storage_fixture.h"
#include "tests/qmx_net/src/storage/stores_under_test.h"
#include "tests/support/temp_folder.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

using namespace storage_testing;

namespace
{
// Whether the thread sits in a futex wait, as a thread blocked on a lock does.
bool BlockedInFutex(pid_t tid)
{
    std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return syscall_file >> number && number == SYS_futex;
}
// Runs body(t) for t = 0 .. count - 1 on as many threads, started together, and waits for them.
template <typename BODY> void OnThreadsAtOnce(int count, BODY&& body)
{
    std::latch start(count);
    std::vector<std::thread> threads;
    for(int t = 0; t < count; t++)
        threads.emplace_back(
            [&, t]
            {
                start.arrive_and_wait();
                body(t);
            });
    for(std::thread& thread : threads)
        thread.join();
}
} // namespace

TEST(InMemoryStoreLocking, AnOpenIteratorHoldsAnotherThreadsSetUntilItsRelease)
{
    for(StoreKind kind : {StoreKind::MEMORY, StoreKind::MEMORY_PAGED})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        const jxq::HashValue hash = Hash(1);
        const KVStoreKey key = KVStoreKey::Of(hash);
        auto put = [&](const char* value)
        { return IsPaged(kind) ? s->SaveAllPages(key, value) : s->Set(key, value); };
        ASSERT_TRUE(put("before"));

        jxq::itfc::KVStoreIterator* it = s->First();
        ASSERT_TRUE(it->IsValid());
        ASSERT_TRUE(put("same thread")) << "the lock is re-entrant";

        std::atomic<pid_t> writer_tid{0};
        std::atomic<bool> written{false};
        std::latch about_to_write(1);
        std::thread writer(
            [&]
            {
                writer_tid = pid_t(syscall(SYS_gettid));
                about_to_write.count_down();
                put("other thread");
                written = true;
            });
        about_to_write.wait();
        // Bounded only against a hang; the writer is seen blocked long before.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(!written && !BlockedInFutex(writer_tid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_FALSE(written) << "the other thread's write went past the open iterator";
        EXPECT_EQ(Text(it->GetValue()), "same thread");

        it->Release();
        writer.join();
        EXPECT_TRUE(written);
        std::string buffer;
        EXPECT_EQ(Text(IsPaged(kind) ? s->LoadAllPages(key, buffer) : s->Get(key, buffer)), "other thread");
    }
}

// The per-thread buffer of GetAs and the paged store's loads keep concurrent readers of values of
// different sizes apart.
TEST(StoreThreads, ConcurrentReadersEachGetTheirOwnValue)
{
    StoreUnderTest plain(StoreKind::ROCKS), paged(StoreKind::ROCKS_PAGED);
    jxq::KVStore owner(plain.Take());
    constexpr int THREADS = 4;
    for(int t = 0; t < THREADS; t++)
    {
        ASSERT_TRUE(owner->Set("key" + std::to_string(t), std::string(sizeof(uint64_t), char('a' + t))));
        const jxq::HashValue hash = Hash(uint8_t(t));
        ASSERT_TRUE(paged->SaveAllPages(KVStoreKey::Of(hash), Pattern(300000 + t * 1000, t)));
    }
    std::atomic<int> wrong{0};
    OnThreadsAtOnce(THREADS,
                    [&](int t)
                    {
                        const std::string key = "key" + std::to_string(t);
                        const jxq::HashValue hash = Hash(uint8_t(t));
                        const std::string expected = Pattern(300000 + t * 1000, t);
                        std::string buffer;
                        for(int i = 0; i < 200; i++)
                        {
                            uint64_t value = 0;
                            if(!owner.GetAs(key, &value) || value != 0x0101010101010101ull * uint8_t('a' + t))
                                wrong++;
                            if(i % 20 == 0 &&
                               Text(paged->LoadAllPages(KVStoreKey::Of(hash), buffer)) != expected)
                                wrong++;
                        }
                    });
    EXPECT_EQ(wrong, 0);
}

// Stores of one shared database taken and released on many threads at once: the database is
// opened on demand and closed exactly once, with no store left behind. The threads do not write:
// RocksDB is not built for ThreadSanitizer, which cannot see how its write groups hand batches
// between writer threads and reports them as races.
TEST(StoreThreads, SharedDatabaseStoresComeAndGoFromManyThreads)
{
    testing_support::TempFolder tmp;
    jxq::itfc::StorageFactory* factory = jxq::AllocateUnifiedStorageFactory(
        tmp / "relay", jxq::ROCKS_MERGE_BUT_MAIN, "", "", jxq::ROCKS_MERGE_ALL);
    constexpr int THREADS = 6, ROUNDS = 10;
    std::atomic<int> failures{0};
    OnThreadsAtOnce(THREADS,
                    [&](int t)
                    {
                        const jxq::DhtAddress swarm = Swarm(uint8_t(0x10 * t));
                        for(int round = 0; round < ROUNDS; round++)
                        {
                            jxq::itfc::MrcMessageRelayStorage r =
                                factory->CreateMessageRelayStorage(&swarm, false);
                            if(!r.Packets || !r.TimeIndex)
                            {
                                failures++;
                                ReleaseAll(r);
                                continue;
                            }
                            // Release in either order, from this thread.
                            (round % 2 ? r.Packets : r.TimeIndex)->Release();
                            (round % 2 ? r.TimeIndex : r.Packets)->Release();
                        }
                    });
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(OpensElsewhere(tmp / "relay/mrc_non_default"));
    EXPECT_EQ(Families(tmp / "relay/mrc_non_default").size(), 1u + 2 * THREADS);
    factory->Release();
}
