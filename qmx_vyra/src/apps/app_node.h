#pragma once
// osn::AppNode: what the chats app and call signalling take from the social node: the signed-in
// user's store, contact book and address, the network and wall clocks, the view filter, the
// mentions a content makes, the node's sender and its dispatch of a decoded message by
// application id, and the one-shot threads that send automatic replies. The node implements it;
// tests give a fake that sends through the message assembler and the relay.
//
// Threads: every member may be called from any thread at once.
// On failure: as each member says.
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <functional>

namespace osn
{
class Contacts;
class UserStorage;

class AppNode
{
public:
    virtual UserStorage& GetUserStorage() = 0;
    virtual Contacts& GetContacts() = 0;
    virtual const ContactAddress& GetMyAddress() const = 0;
    // Network milliseconds: every time the stores keep and compare.
    virtual int64_t GetNetworkTime() const = 0;
    // Wall-clock milliseconds of the core's clock: the call session's times and ids.
    virtual int64_t GetWallClockTime() const = 0;

    // False for no record or no view selected; true when every view shows, else when the
    // record's bit for the selected view is set.
    virtual bool IsInCurrentView(const ContactBase* record) const = 0;
    // Whether the text of a text, file or complex content mentions the address, or with null,
    // everybody.
    virtual bool ContentMentions(const osn_content& content, const ContactAddress* address) const = 0;

    // Seals the variant to the recipients and sends it; the number of messages sent, -1 for a
    // variant type outside 1 to 10, 0 when nothing could be sent.
    virtual int osn_message_send_variant(const osn_contact* recipients, uint32_t count, osn_scenario scenario,
                                         uint16_t action, uint32_t argument, const osn_variant& variant,
                                         const void* extra) = 0;
    // Hands a decoded message to the module of its application id and, when that answers true
    // and deliver is set, to the pages.
    virtual void _OnMessageRecv(osn_contact chat, const osn_message* message, bool deliver) = 0;
    // Runs the job on a one-shot thread of its own.
    virtual void RunOneShot(std::function<void()> job) = 0;

protected:
    ~AppNode() = default;
};
} // namespace osn
