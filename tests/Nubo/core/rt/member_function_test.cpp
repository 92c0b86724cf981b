/*
 * Stores pointers to member functions of three different shapes in one untyped holder and calls
 * them back through it. Receiver supplies the targets and records in seen what a call without a
 * return value delivered. A call under the stored signature reaches the member; under another
 * signature, or on an empty holder, it yields 0 and leaves the receiver untouched.
 */
#include "Nubo/core/rt/member_function.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct Receiver
{
    std::string seen;
    uint32_t OnThread(void* arg) { return *static_cast<uint32_t*>(arg) + 1; }
    void OnPacket(const void* data, uint32_t len, const std::string& tag)
    {
        seen = std::string(static_cast<const char*>(data), len) + "/" + tag;
    }
    int64_t Twice(int64_t x) const { return 2 * x; }
};

TEST(MemberFunctionPointer, CallsThroughTheSignatureItWasMadeFrom)
{
    Receiver r;
    rt::__ThisCallMemberFunctionPointer thread_form(&Receiver::OnThread);
    uint32_t n = 41;
    EXPECT_EQ(thread_form.Call(&r, &n), 42u);

    rt::__ThisCallMemberFunctionPointer packet_form(&Receiver::OnPacket);
    std::string tag = "ctx";
    // Length 2 cuts "abc" to "ab", so the recorded "ab/ctx" proves that pointer, length and tag
    // each arrived in their own place.
    packet_form.Invoke<void(const void*, uint32_t, const std::string&)>(&r, "abc", 2u, tag);
    EXPECT_EQ(r.seen, "ab/ctx");

    rt::__ThisCallMemberFunctionPointer const_form(&Receiver::Twice);
    EXPECT_EQ(const_form.Invoke<int64_t(int64_t)>(&r, int64_t(21)), 42);
}

TEST(MemberFunctionPointer, AnotherSignatureCallsNothing)
{
    Receiver r;
    rt::__ThisCallMemberFunctionPointer packet_form(&Receiver::OnPacket);
    EXPECT_TRUE((packet_form.Is<void(const void*, uint32_t, const std::string&)>()));
    EXPECT_FALSE(packet_form.Is<uint32_t(void*)>());
    uint32_t n = 1;
    EXPECT_EQ(packet_form.Call(&r, &n), 0u);
    EXPECT_TRUE(r.seen.empty());

    rt::__ThisCallMemberFunctionPointer empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_EQ(empty.Call(&r, &n), 0u);
    EXPECT_FALSE(empty.Is<uint32_t(void*)>());
}
} // namespace
