/*
 * Creates person records on top of Contact::Allocate, copies one onto another, and derives from a
 * record's fields the secret and the route for sending to that person.
 */
#include "qmx_vyra/src/base/contact_user.h"

#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_random.h"

namespace osn
{
ContactUser* ContactUser::Allocate(const rt::String_Ref& name, const rt::String_Ref& display_name,
                                   int64_t added)
{
    const void* nul = name.GetLength() ? std::memchr(name.Begin(), 0, name.GetLength()) : nullptr;
    rt::String_Ref cut =
        nul ? rt::String_Ref(name.Begin(), static_cast<const char*>(nul) - name.Begin()) : name;
    return static_cast<ContactUser*>(
        Contact::Allocate(CONTACT_USER, sizeof(ContactUser), cut, display_name, added));
}

void ContactUser::CopyExcludingNames(const ContactUser& source)
{
    // Read before CopyContact and set again after it, so this record keeps its own views whatever
    // the copy does to them.
    uint32_t views[2] = {OSN_LOAD_IN_PLACE(_views[0]), OSN_LOAD_IN_PLACE(_views[1])};
    CopyContact(source);
    SetAllViews(views[0], views[1]);
    std::memcpy(BoxKey, source.BoxKey, sizeof(BoxKey));
    SendingRoute = source.SendingRoute;
    RouteWord = source.RouteWord;
    std::memcpy(GreetingSecret, source.GreetingSecret, sizeof(GreetingSecret));
}

void ContactUser::SetupCipherSecret(uint8_t out[32], int64_t time) const
{
    constexpr uint16_t MET = jxq::MRC_RELATION_MUTUAL | jxq::MRC_RELATION_GROUP_CONTACT;
    // With neither bit set and Added = 1000, a message of time 1000 gets the greeting secret, one
    // of time 1001 random bytes.
    if(!(GetRelationship() & MET) && Added >= time)
        std::memcpy(out, GreetingSecret, sizeof(GreetingSecret));
    else
        (void)jxq::MrcRandomBytes(out, 32);
}

void ContactUser::SetupSendingRoute(const ContactAddress& mine)
{
    SendingRoute = 0;
    for(uint32_t i = 0; i < 32; i += 4)
    {
        uint32_t own, theirs;
        std::memcpy(&own, mine.Bytes + i, 4);
        std::memcpy(&theirs, Address + i, 4);
        // The first differing word decides. On a little-endian machine own bytes 00 01 00 00 read
        // 256 and theirs 01 00 00 00 read 1, so the route is 0 although own is lower byte by byte.
        // Equal addresses also leave 0.
        if(own != theirs)
        {
            SendingRoute = own < theirs;
            break;
        }
    }
    RouteWord = 0;
}
} // namespace osn
