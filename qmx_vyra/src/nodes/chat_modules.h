#pragma once
// osn::ChatModules: the signed-in user's chats app, discovery app, feed store and call session as
// the node holds them. They fill entries 1 (chats), 2 (discovery), 3 (feed) and 4 (call
// signalling) of the node's handler table, and give the sign-in its "chats" step (after the
// devices; it must succeed), its "discovery" step (forgets what was discovered and reads the
// remote settings again, its answer ignored), its "feed" step (it must succeed) and its "call
// session" step (after the feed; the session is cleaned and opened, its answer ignored). A
// sign-out stops them in reverse order: the call session first, so no call outlives the user, the
// chats app after the discovery app.
//
// Threads: the handlers run on the node's receive threads; the steps on the thread that signs in
// or out.
// On failure: a handler answers false for a message its module does not take; the "chats" step
// false when the chat store does not open.
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "qmx_vyra/src/apps/discovery/discovery_app.h"
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"
#include "qmx_vyra/src/nodes/user_modules.h"

#include <functional>

namespace osn
{
class ChatModules
{
public:
    static constexpr uint32_t CHATS_APPLICATION = 1;
    static constexpr uint32_t DISCOVERY_APPLICATION = DiscoveryApp::SCENARIO;
    static constexpr uint32_t FEED_APPLICATION = 3;
    static constexpr uint32_t CALLS_APPLICATION = WebrtcApp::SCENARIO;

    // The discovery app reads the replicated records through the social node.
    ChatModules(AppNode& node, SocialNode& records)
        : chats(node), discovery(node, records), feed(node, chats), calls(node)
    {
    }
    ChatModules(const ChatModules&) = delete;
    ChatModules& operator=(const ChatModules&) = delete;

    // Sets entries 1 to 4 of the node's handler table (QuorvelFullNode::MessageHandler, of
    // QuorvelFullNode::APPLICATION_COUNT entries).
    template <typename HANDLER> void FillHandlers(HANDLER* table)
    {
        table[CHATS_APPLICATION] = {&OnChatsMessage, &chats};
        table[DISCOVERY_APPLICATION] = {&OnDiscoveryMessage, &discovery};
        table[FEED_APPLICATION] = {&OnFeedMessage, &feed};
        table[CALLS_APPLICATION] = {&OnCallMessage, &calls};
    }
    static bool OnChatsMessage(void* chats_app, osn_contact chat, const osn_message* message);
    static bool OnDiscoveryMessage(void* discovery_app, osn_contact contact, const osn_message* message);
    static bool OnFeedMessage(void* feed_store, osn_contact community, const osn_message* message);
    static bool OnCallMessage(void* webrtc_app, osn_contact chat, const osn_message* message);
    // The sign-in steps, each added where the list has reached its place.
    void AddChatsStep(UserModuleList& list);
    void AddDiscoveryStep(UserModuleList& list);
    // `opened` runs once the feed store has opened, `closing` before it closes.
    void AddFeedStep(UserModuleList& list, std::function<void()> opened = {},
                     std::function<void()> closing = {});
    void AddCallSessionStep(UserModuleList& list);

    ChatsApp chats;
    DiscoveryApp discovery;
    FeedAppStore feed;
    WebrtcApp calls;
};
} // namespace osn
