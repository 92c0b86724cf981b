/*
 * Turns a contact into a greeting and puts greetings into text: Base64 of the whole for a user, or
 * the two keys in Base32 as an open address. FillGreeting produces the packed form that
 * CreateContactUserGreeting encodes, and AppendJsonKV stores a string value in a JSON object.
 */
#include "qmx_vyra/src/base/contact_greeting.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"

namespace osn
{
void FillGreeting(const Contact& contact, uint8_t type, jxq::MrcAttachmentGreeting& out)
{
    // Cleared first so that bytes the name does not fill are zero, not leftovers of the caller's
    // memory.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(out.PublicKey, contact.Address, 32);
    std::memcpy(out.DataKey, contact.DataKey, 32);
    const rt::String_Ref name = contact.GetName();
    // Size counts only the name bytes in use; GetName gives at most 64 of them.
    out.Size = uint8_t(jxq::MrcAttachmentGreeting::NAMED_SIZE + name.GetLength());
    out.SocialPreference = type;
    out.Gender = uint8_t(contact.Info.gender);
    out.Geolocation = contact.Info.location;
    if(name.GetLength())
        std::memcpy(out.Name, name.Begin(), name.GetLength());
}

namespace __details
{
bool CreateContactUserGreeting(const ContactUser* user, rt::String& out)
{
    if(!user)
        return false;
    jxq::MrcAttachmentGreeting greeting;
    FillGreeting(*user, GREETING_TYPE_USER, greeting);
    // Only the first Size bytes are encoded, so the unused end of the name field stays out.
    const rt::String_Ref bytes(reinterpret_cast<const char*>(&greeting), greeting.Size);
    if(!out.SetLength(os::Base64EncodeLength(greeting.Size)))
        return false;
    os::Base64Encode(out.Begin(), bytes.Begin(), bytes.GetLength());
    return true;
}

rt::String AppendJsonKV(const rt::String_Ref& json, const rt::String_Ref& key, const rt::String_Ref& value,
                        bool keep_owned)
{
    const rt::JsonObject object(json);
    // A non-empty "owner_greeting" returns the JSON unchanged, whichever key was to be set.
    if(keep_owned && !object.GetValue("owner_greeting").IsEmpty())
        return rt::String(json);
    rt::String out;
    rt::JsonObject::Override(object.GetString(), key, rt::JsonEscapeString(value, true), out);
    return out;
}
} // namespace __details

namespace _details
{
bool GreetingToOpenAddrStr(const jxq::MrcAttachmentGreeting& greeting, rt::String& out)
{
    constexpr uint32_t HALF = OPEN_ADDRESS_LENGTH / 2;
    // The two keys alone take 64 bytes, so a Size of 65 is the least accepted. Each key needs 52
    // characters (256 bits at five each, rounded up), the data key's starting at HALF.
    if(greeting.Size <= 64 || !out.SetLength(OPEN_ADDRESS_LENGTH))
        return false;
    os::Base32CrockfordEncodeLowercase(out.Begin(), greeting.PublicKey, 32);
    os::Base32CrockfordEncodeLowercase(out.Begin() + HALF, greeting.DataKey, 32);
    return true;
}
} // namespace _details
} // namespace osn
