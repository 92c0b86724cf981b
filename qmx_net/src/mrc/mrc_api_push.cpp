/*
 * Keeps the selectors of clients that follow received messages and finds the push topics an
 * envelope must go to. Subscribe changes the list through an updater, either raising the count of
 * an equal selector or publishing a changed copy. ForEachMatch and GetAll read from snapshots. A
 * subscriber count of 0 marks a slot as free, and both matching and reuse depend on it.
 */
#include "qmx_net/src/mrc/mrc_api_push.h"

namespace jxq
{
// Written by hand because an atomic cannot be copied; the list needs copies when it is cloned or
// grows.
MrcApiMessagePushSelect& MrcApiMessagePushSelect::operator=(const MrcApiMessagePushSelect& x)
{
    Flags = x.Flags;
    App = x.App;
    Recipient = x.Recipient;
    Topic = x.Topic;
    Subscribers = x.Subscribers.load();
    return *this;
}

bool MrcApiMessagePushSelect::IsMatch(const MrcEnvelope& envelope, const PublicKey* recipient) const
{
    if((Flags & MATCH_APP) && envelope.App != App)
        return false;
    // A null recipient fails a selector that asks for one, but passes when the flag is not set.
    return !(Flags & MATCH_RECIPIENT) || (recipient && *recipient == Recipient);
}

bool MrcApiMessagePushSelect::IsEqual(const MrcApiMessagePushSelect& x) const
{
    return Flags == x.Flags && (!(Flags & MATCH_APP) || App == x.App) &&
           (!(Flags & MATCH_RECIPIENT) || Recipient == x.Recipient);
}

bool MrcApiPushSelects::Subscribe(const MrcApiMessagePushSelect& wanted, const Topics& next_topic)
{
    using List = os::ThreadSafeMutable<std::vector<MrcApiMessagePushSelect>>;
    List::Updater update(_list);
    for(const MrcApiMessagePushSelect& s : update._ConstObject())
        if(s.Subscribers.load() && s.IsEqual(wanted))
        {
            // Raised in place, which the mutable atomic allows on the const list. No copy is
            // needed, so the update is reverted.
            s.Subscribers.fetch_add(1);
            update.Revert();
            return true;
        }
    std::vector<MrcApiMessagePushSelect>* list = update._Clone();
    if(!list)
    {
        update.Revert();
        return false;
    }
    MrcApiMessagePushSelect added = wanted;
    // Asked for only after the clone has succeeded, so a failure uses up no topic.
    added.Topic = uint32_t(next_topic());
    added.Subscribers = 1;
    // Free slots are filled first, so the list grows only when each entry is in use.
    for(MrcApiMessagePushSelect& slot : *list)
        if(slot.Subscribers.load() == 0)
        {
            slot = added;
            return true;
        }
    list->push_back(added);
    return true;
}

void MrcApiPushSelects::ForEachMatch(const MrcEnvelope& envelope, const PublicKey* recipient,
                                     const std::function<void(uint32_t topic)>& matched) const
{
    // The snapshot keeps this version of the list alive while the callbacks run, even if Subscribe
    // publishes a new one.
    os::ThreadSafeMutable<std::vector<MrcApiMessagePushSelect>>::Snapshot list(_list);
    for(const MrcApiMessagePushSelect& s : *list)
        if(s.Subscribers.load() && s.IsMatch(envelope, recipient))
            matched(s.Topic);
}

std::vector<MrcApiMessagePushSelect> MrcApiPushSelects::GetAll() const
{
    os::ThreadSafeMutable<std::vector<MrcApiMessagePushSelect>>::Snapshot list(_list);
    return *list;
}
} // namespace jxq
