/*
 * Connects four application modules to the node in two ways. Static handlers turn the untyped
 * pointer from the handler table back into the module and pass the message on, returning the
 * module's own answer. The step methods register start and stop functions with the user's module
 * list, which runs them at sign-in and sign-out.
 */
#include "qmx_vyra/src/nodes/chat_modules.h"

namespace osn
{
bool ChatModules::OnChatsMessage(void* chats_app, osn_contact chat, const osn_message* message)
{
    // The cast is unchecked: the pointer must be the one FillHandlers stored in the same table
    // entry.
    return static_cast<ChatsApp*>(chats_app)->OnMessage(chat, message);
}

bool ChatModules::OnDiscoveryMessage(void* discovery_app, osn_contact contact, const osn_message* message)
{
    return static_cast<DiscoveryApp*>(discovery_app)->OnMessage(contact, message);
}

bool ChatModules::OnFeedMessage(void* feed_store, osn_contact community, const osn_message* message)
{
    return static_cast<FeedAppStore*>(feed_store)->SaveMessage(community, message);
}

bool ChatModules::OnCallMessage(void* webrtc_app, osn_contact chat, const osn_message* message)
{
    return static_cast<WebrtcApp*>(webrtc_app)->OnMessage(chat, message);
}

void ChatModules::AddChatsStep(UserModuleList& list)
{
    // The step functions capture this object, so it must outlive their use by the list.
    list.Add(
        "chats", StepCheck::MUST_SUCCEED, [this](const UserStartContext&) { return chats.Init(); },
        [this] { chats.Term(); });
}

void ChatModules::AddDiscoveryStep(UserModuleList& list)
{
    list.Add(
        "discovery", StepCheck::ANSWER_IGNORED, [this](const UserStartContext&) { return discovery.Init(); },
        [this] { discovery.Term(); });
}

void ChatModules::AddFeedStep(UserModuleList& list, std::function<void()> opened,
                              std::function<void()> closing)
{
    list.Add(
        "feed", StepCheck::MUST_SUCCEED,
        [this, opened](const UserStartContext&)
        {
            // When the store does not open, the step fails before opened is called.
            if(!feed.Init())
                return false;
            if(opened)
                opened();
            return true;
        },
        [this, closing]
        {
            // Runs before Term, so closing still finds the store open.
            if(closing)
                closing();
            feed.Term();
        });
}

void ChatModules::AddCallSessionStep(UserModuleList& list)
{
    list.Add(
        "call session", StepCheck::ANSWER_IGNORED, [this](const UserStartContext&) { return calls.Init(); },
        [this] { calls.Term(); });
}
} // namespace osn
