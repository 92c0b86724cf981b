// The gate in front of the contact book as the relay sees it: closed, it answers as a repository
// without a user and never reaches the book; open, it passes each call on; closing waits for a
// call under way on another thread, and a close from inside a call of the same gate does not wait
// for itself.
#include "qmx_vyra/src/nodes/node_contacts_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
// A book that answers fixed values, counts the calls that reach it, and runs a hook inside
// GetMyself.
class CountingBook final : public jxq::MrcContactsRepository
{
public:
    // Atomic because a call may arrive on a thread other than the test's.
    std::atomic<int> calls{0};
    // Empty unless a test sets it. No lock guards it, so set it before a thread starts calling and
    // change it only after those threads are joined.
    std::function<void()> inside_get_myself;
    // Two methods hand out the address of this array, so a test can compare pointers to see that
    // an answer came from the book itself.
    uint8_t secret[32] = {7};
    jxq::PublicKey key{};

    bool GetNonce(uint8_t*) override { return Reached(true); }
    void SignOnBehalfOfMe(uint8_t*, const void*, uint32_t) override { Reached(0); }
    bool DecryptAnonymousDataToMe(const void*, uint32_t, uint8_t*) override { return Reached(true); }
    // Answers true only for 5, the contact GetMyself names. A false answer counts as reached all
    // the same.
    bool IsMyself(uint64_t contact) override { return Reached(contact == 5); }
    uint64_t GetMyself() override
    {
        // The hook runs before the call is counted, and still within the gate's call, so a hook
        // that blocks holds that call open.
        if(inside_get_myself)
            inside_get_myself();
        return Reached(uint64_t(5));
    }
    bool SetMyself(const jxq::MrcRootSecretSeed&, const jxq::MrcContactProfile*) override
    {
        return Reached(true);
    }
    int32_t GetType(uint64_t) override { return Reached(int32_t(jxq::MRC_CONTACT_USER)); }
    uint32_t GetRelationship(uint64_t) override { return Reached(3u); }
    uint16_t GetSocialPreference(uint64_t) override { return Reached(uint16_t(2)); }
    uint64_t GetContact(const jxq::PublicKey&) override { return Reached(uint64_t(9)); }
    const jxq::PublicKey* GetPublicKey(uint64_t) override { return Reached(&key); }
    int64_t GetLastModified(uint64_t) override { return Reached(int64_t(44)); }
    bool GetProfile(uint64_t, jxq::MrcContactProfile&) override { return Reached(true); }
    // Answers 4 without touching the iterator, so a scan that reaches the book makes no callback.
    uint32_t ScanContacts(jxq::MrcContactIterator&, int64_t) override { return Reached(4u); }
    const uint8_t* GetSecret(uint64_t) override { return Reached(static_cast<const uint8_t*>(secret)); }
    const uint8_t* GetUserGreetingSecret(uint64_t) override
    {
        return Reached(static_cast<const uint8_t*>(secret));
    }
    bool EncryptKeyToUser(uint64_t, const uint8_t*, const uint8_t*, uint8_t*) override
    {
        return Reached(true);
    }
    bool DecryptKeyFromUser(uint64_t, const uint8_t*, const uint8_t*, uint8_t*) override
    {
        return Reached(true);
    }
    bool VerifySignature(uint64_t, const void*, uint32_t, const uint8_t*) override { return Reached(true); }
    uint64_t CreateUser(const jxq::MrcContactProfile&, bool, const uint8_t*) override
    {
        return Reached(uint64_t(11));
    }
    void RemoveContact(uint64_t) override { Reached(0); }
    uint64_t SetProfile(uint64_t, const jxq::MrcContactProfile&, jxq::NetTimestamp) override
    {
        return Reached(uint64_t(12));
    }
    uint32_t SetRelationship(uint64_t, uint32_t) override { return Reached(6u); }
    uint64_t GetGroup(const uint8_t*) override { return Reached(uint64_t(13)); }
    bool GetGroupInfo(uint64_t, jxq::MrcGroupInfo&) override { return Reached(true); }
    // Answers 8 but writes no member, so a caller with room for one is not overrun.
    uint32_t GetGroupMembers(uint64_t, jxq::MrcGroupMember*, uint32_t) override { return Reached(8u); }
    int32_t GetGroupMemberIndex(uint64_t, const jxq::PublicKey&) override { return Reached(int32_t(1)); }
    uint64_t CreateGroup(const jxq::MrcContactProfile&, const jxq::MrcGroupInfo&, const jxq::PublicKey*,
                         const jxq::PublicKey*, jxq::NetTimestamp, const jxq::MrcRootSecretSeed*) override
    {
        return Reached(uint64_t(14));
    }
    uint64_t SetGroupMembership(uint64_t, const jxq::MrcGroupInfo&, const jxq::MrcGroupMember*,
                                jxq::NetTimestamp) override
    {
        return Reached(uint64_t(15));
    }
    bool SetGroupCoJoinContacts(uint64_t, const jxq::MrcGroupMember*, const jxq::PublicKey*,
                                const rt::String_Ref*, uint32_t) override
    {
        return Reached(true);
    }
    void UnsetGroupCoJoinContacts(uint64_t, const uint64_t*, uint32_t) override { Reached(0); }
    // Neither frees nor counts: the tests keep the book as a local variable.
    void Release() override {}
    uint64_t GetRepositoryRevisionNumber() override { return Reached(uint64_t(21)); }

private:
    // Counts one call and returns the answer as it is. T comes from the argument, hence the casts
    // in the callers; the void methods pass 0 just to be counted.
    template <typename T> T Reached(T answer)
    {
        calls++;
        return answer;
    }
};

// Exists because ScanContacts needs an iterator to refer to.
struct NoIterator final : jxq::MrcContactIterator
{
    bool OnContact(uint64_t) override { return false; }
};

// Every operation once, through the repository interface, as the relay calls it.
void CallEach(jxq::MrcContactsRepository& r)
{
    NoIterator scan;
    // One buffer serves as input and output throughout, as the book ignores its arguments; the
    // lengths passed below, 4 and 60, stay within its 64 bytes.
    uint8_t bytes[64] = {};
    jxq::MrcContactProfile profile{};
    jxq::MrcGroupInfo info{};
    jxq::MrcGroupMember member{};
    jxq::PublicKey key{};
    jxq::MrcRootSecretSeed seed{};
    r.GetNonce(bytes);
    r.SignOnBehalfOfMe(bytes, bytes, 4);
    r.DecryptAnonymousDataToMe(bytes, 60, bytes);
    r.IsMyself(5);
    r.GetMyself();
    r.SetMyself(seed, nullptr);
    r.GetType(5);
    r.GetRelationship(5);
    r.GetSocialPreference(5);
    r.GetContact(key);
    r.GetPublicKey(5);
    r.GetLastModified(5);
    r.GetProfile(5, profile);
    r.ScanContacts(scan, 0);
    r.GetSecret(5);
    r.GetUserGreetingSecret(5);
    r.EncryptKeyToUser(5, bytes, bytes, bytes);
    r.DecryptKeyFromUser(5, bytes, bytes, bytes);
    r.VerifySignature(5, bytes, 4, bytes);
    r.CreateUser(profile, false, nullptr);
    r.RemoveContact(5);
    r.SetProfile(5, profile, {});
    r.SetRelationship(5, 1);
    r.GetGroup(bytes);
    r.GetGroupInfo(13, info);
    r.GetGroupMembers(13, &member, 1);
    r.GetGroupMemberIndex(13, key);
    r.CreateGroup(profile, info, &key, &key, {}, &seed);
    r.SetGroupMembership(13, info, &member, {});
    r.SetGroupCoJoinContacts(13, &member, &key, nullptr, 1);
    r.UnsetGroupCoJoinContacts(13, nullptr, 0);
    r.GetRepositoryRevisionNumber();
}
// Must equal the number of calls in CallEach, as each adds one to the book's counter. A new
// operation needs a line there and a higher number here.
constexpr int OPERATIONS = 32; // every one but Release, which the gate keeps to itself

TEST(NodeContactsGate, ClosedItAnswersAsWithoutAUserAndOpenItPassesEveryCallOn)
{
    CountingBook book;
    // Declared after the book, so it is destroyed before the book it passes calls to.
    osn::NodeContactsGate gate(book);
    // No Open has run yet: a new gate starts closed.
    CallEach(gate);
    EXPECT_EQ(book.calls.load(), 0);
    EXPECT_EQ(gate.GetMyself(), 0u);
    // The book would say true for 5, so false can only be the gate's own answer; likewise -1
    // below, where the book says 1.
    EXPECT_FALSE(gate.IsMyself(5));
    EXPECT_EQ(gate.GetType(5), jxq::MRC_CONTACT_NONE);
    EXPECT_EQ(gate.GetGroupMemberIndex(13, book.key), -1);
    EXPECT_EQ(gate.GetSecret(5), nullptr);
    EXPECT_EQ(gate.GetRepositoryRevisionNumber(), 0u);

    gate.Open();
    CallEach(gate);
    EXPECT_EQ(book.calls.load(), OPERATIONS);
    EXPECT_EQ(gate.GetMyself(), 5u);
    EXPECT_TRUE(gate.IsMyself(5));
    EXPECT_EQ(gate.GetSecret(5), book.secret);
    EXPECT_EQ(gate.GetRepositoryRevisionNumber(), 21u);

    gate.Close();
    // The 32 calls of CallEach and the four single ones above make 36; after the close the count
    // must stay there.
    const int reached = book.calls.load();
    CallEach(gate);
    EXPECT_EQ(book.calls.load(), reached);
}

TEST(NodeContactsGate, CloseWaitsForACallUnderWayOnAnotherThread)
{
    CountingBook book;
    osn::NodeContactsGate gate(book);
    gate.Open();
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are guarded by lock and share one condition variable. Each wait tests its flag,
    // so an early notification or a spurious wake-up does no harm.
    bool inside = false, release = false;
    book.inside_get_myself = [&]
    {
        std::unique_lock<std::mutex> hold(lock);
        inside = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets the test thread see inside and later set release.
        changed.wait(hold, [&] { return release; });
    };
    // Expects the book's 5 although the gate starts closing meanwhile: a call already let in keeps
    // its real answer.
    std::thread relay([&] { EXPECT_EQ(gate.GetMyself(), 5u); });
    {
        std::unique_lock<std::mutex> hold(lock);
        // Without this wait the close could come first, and the relay thread would get 0 instead
        // of 5.
        changed.wait(hold, [&] { return inside; });
    }
    std::atomic<bool> closed{false};
    // Close blocks here until the relay thread's call ends, so it needs its own thread; the test
    // thread must stay free to set release.
    std::thread closer(
        [&]
        {
            gate.Close();
            closed = true;
        });
    // The closer cannot return while the call is inside the book; a later call answers nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flag is set only after Close returns. A closer that starts late also leaves it false, so
    // a slow machine cannot fail this check.
    EXPECT_FALSE(closed.load());
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    changed.notify_all();
    relay.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    // Only now, with both threads joined, can the hook be changed without a race.
    book.inside_get_myself = nullptr;
    EXPECT_EQ(gate.GetMyself(), 0u);
}

TEST(NodeContactsGate, ACloseFromInsideItsOwnCallDoesNotWaitForItself)
{
    CountingBook book;
    osn::NodeContactsGate gate(book);
    gate.Open();
    // The close runs on the very thread whose call is under way. If it waited for that call too,
    // neither could finish and the test would hang.
    book.inside_get_myself = [&] { gate.Close(); };
    EXPECT_EQ(gate.GetMyself(), 5u); // the call under way finishes in the book
    EXPECT_FALSE(gate.IsOpen());
    // The close took effect at once for later calls: the book would have answered true.
    EXPECT_FALSE(gate.IsMyself(5));
}
} // namespace
