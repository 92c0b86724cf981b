// The send road's answers for what cannot be sealed (-3) and for a body the relay's media store
// refuses (-4); neither sends anything.
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace road_testing;
using SendAnswersOnFabric = TwoUsersOnFabric;

TEST_F(SendAnswersOnFabric, WhatCannotBeSealedOrStoredIsNotSent)
{
    SignInBoth();
    const osn::SmartContent text{rt::String_Ref("nobody")};
    osn_variant content = {};
    content.type = osne_variant_content;
    content.content = &text.Get();
    const osn_contact unknown = 9999;
    EXPECT_EQ(a.node->MessageSendVariant(&unknown, 1, 1, ACTION_CHAT, -1, content), -3);

    // One byte over what the media store keeps.
    const std::string body(25'165'825, 'x'), description = R"({"name":"big.bin"})";
    osn_variant blob = {};
    blob.type = osne_variant_blob;
    blob.blob.blob = {uint32_t(body.size()), reinterpret_cast<const uint8_t*>(body.data())};
    blob.blob.description = {uint32_t(description.size()), description.data()};
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, blob), -4);
    net.Run(2000);
    EXPECT_TRUE(pages.Take().empty());
}
} // namespace
