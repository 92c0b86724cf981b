/*
 * Works out whether the user is barred from a community and keeps the device's memory of that in
 * step. A request is resolved to an address and a handle; the handle leads to the creator's block
 * list and the banned list, gathered into one set, while the request's blob yields the set the
 * device remembers. Comparing the two sets gives both the answer and any changed blob. Nothing is
 * kept between calls: what changes goes back in the answer.
 */
#include "qmx_vyra/src/base/community_acl.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_extern_libs/include/simple/json.h"
#include "qmx_vyra/src/base/address_bytes.h"
#include "qmx_vyra/src/base/osn_error.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
// Offset of the length byte. The address fills bytes 0 to 31 before it and the data key bytes 33
// to 64 after it, which makes 65 the least length.
constexpr uint32_t GREETING_LENGTH_BYTE = 32;
// A greeting attachment: address, its length byte, data key; what a shorter one claims to hold
// beyond its end is not read.
constexpr uint32_t GREETING_ATTACHMENT_MIN = 65;
// Of these characters the first 52 are decoded: at 5 bits each they carry 260 bits, enough for the
// 256 of an address.
constexpr uint32_t OPEN_ADDRESS_LENGTH = 104;

ContactAddress FromBytes(const uint8_t* bytes)
{
    ContactAddress a;
    std::memcpy(a.Bytes, bytes, 32);
    return a;
}

std::string ToBase64(const ContactAddress& a)
{
    AddressBytes bytes;
    std::memcpy(bytes.data(), a.Bytes, 32);
    return AddressToBase64(bytes);
}

bool FromBase64(const std::string& text, ContactAddress& out)
{
    AddressBytes bytes;
    if(!AddressFromBase64(text, bytes))
        return false;
    std::memcpy(out.Bytes, bytes.data(), 32);
    return true;
}

// A greeting attachment in Base64 whose length byte is its length.
bool DecodeGreeting(const std::string& text, std::string& greeting)
{
    rt::String bytes;
    // The minimum is tested before the length byte is read, so that byte 32 exists. Being one
    // byte, it also limits a greeting to 255 bytes.
    if(!os::Base64Decode(rt::String_Ref(text), bytes) || bytes.GetLength() < GREETING_ATTACHMENT_MIN ||
       uint8_t(bytes[GREETING_LENGTH_BYTE]) != bytes.GetLength())
        return false;
    greeting.assign(bytes.Begin(), bytes.GetLength());
    return true;
}

// A value that is no object, a missing key and a member of another type all answer false with out
// unchanged.
bool Text(const nlohmann::json& object, const char* key, std::string& out)
{
    const auto found = object.is_object() ? object.find(key) : object.end();
    if(found == object.end() || !found->is_string())
        return false;
    out = found->get<std::string>();
    return true;
}

std::error_code Error(OsnErrc code) { return make_error_code(code); }

// The creator's block list entries not lifted, through the community's "owner_greeting".
void AddCreatorsBlockList(const CommunityAclHost& host, osn_contact community, AddressSet& barred)
{
    std::string profile_text, owner, greeting, creator_text;
    if(!host.LoadCommunityProfile(community, profile_text))
        return;
    const simple::json profile(profile_text);
    if(!Text(profile, "owner_greeting", owner) || !DecodeGreeting(owner, greeting))
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(greeting.data());
    if(!host.LoadProfile(FromBytes(bytes), FromBytes(bytes + GREETING_LENGTH_BYTE + 1), creator_text))
        return;
    const simple::json creator(creator_text);
    const auto list = creator.is_object() ? creator.find("blocklist") : creator.end();
    if(list == creator.end() || !list->is_array())
        return;
    for(const auto& entry : *list)
    {
        simple::json item;
        item = entry;
        std::string address;
        int64_t tm = 0;
        ContactAddress barred_address;
        // A negative tm is a lifted block and is passed over; 0, which stands for no time, still
        // bars. An entry without a readable tm or address is skipped alone.
        if(item.get_kv("address", address) && item.get_kv("tm", tm) && tm >= 0 &&
           FromBase64(address, barred_address))
            barred.insert(barred_address);
    }
}
} // namespace

namespace _details
{
// list is emptied before anything can fail, so a caller that ignores the error still holds an
// object. A request without a blob is no error, nor is a blob holding, say, an array.
std::error_code parse_device_side_acl(const nlohmann::json& request, nlohmann::json& list)
{
    list = nlohmann::json::object();
    std::string blob;
    if(!Text(request, "aclblob", blob))
        return {};
    rt::String text;
    if(!os::Base64Decode(rt::String_Ref(blob), text))
        return Error(OsnErrc::invalid_base64);
    simple::json parsed;
    if(!parsed.parse(std::string_view(text.Begin(), text.GetLength())))
        return Error(OsnErrc::invalid_base64_json);
    if(parsed.is_object())
        list = std::move(static_cast<nlohmann::json&>(parsed));
    return {};
}

// Adds to out without clearing it, so the result joins what the creator's list put there.
// Unreadable elements are skipped one by one.
bool parse_community_banned_list(const std::string& text, AddressSet& out)
{
    const simple::json list(text);
    if(!list.is_array())
        return false;
    for(const auto& entry : list)
    {
        AddressBytes address;
        if(entry.is_string() && entry.get_ref<const std::string&>().size() == OPEN_ADDRESS_LENGTH &&
           AddressFromBase32(entry.get_ref<const std::string&>().substr(0, 52), address))
            out.insert(FromBytes(address.data()));
    }
    return true;
}

bool get_device_banned_list(const std::string& community_key, const nlohmann::json& list, AddressSet& out)
{
    const auto found = list.is_object() ? list.find(community_key) : list.end();
    if(found == list.end() || !found->is_array())
        return false;
    for(const auto& entry : *found)
    {
        ContactAddress address;
        if(entry.is_string() && FromBase64(entry.get<std::string>(), address))
            out.insert(address);
    }
    return true;
}
} // namespace _details

// Tries the text as an address first and as JSON only when that fails. A plain address leaves
// handle as the caller set it.
std::error_code ResolveAddress(const CommunityAclHost& host, const rt::String_Ref& text,
                               ContactAddress& address, osn_contact* handle, ContactAddress* second)
{
    ContactAddress direct;
    if(direct.FromString(text))
    {
        address = direct;
        return {};
    }
    simple::json request;
    if(!request.parse(std::string_view(text.Begin(), text.GetLength())))
        return Error(OsnErrc::invalid_json);
    return ResolveAddress(host, request, address, handle, second);
}

// Members are tried in a fixed order: address, link, greeting, id. The first one present with the
// right type decides, and a bad value there is an error, not a reason to try the next. handle is
// written by the id branch alone, so a caller that presets it can tell whether an id was used.
std::error_code ResolveAddress(const CommunityAclHost& host, const nlohmann::json& request,
                               ContactAddress& address, osn_contact* handle, ContactAddress* second)
{
    if(second)
        *second = ContactAddress{};
    std::string text;
    for(const char* key : {"addr", "address"})
        if(Text(request, key, text))
            return address.FromString(rt::String_Ref(text)) ? std::error_code()
                                                            : Error(OsnErrc::invalid_contact_value);
    for(const char* key : {"link", "open_id", "openid", "open_address"})
        if(Text(request, key, text))
        {
            uint8_t greeting[GREETING_RECORD_SIZE];
            if(!host.GreetingFromLink(text, greeting))
                return Error(OsnErrc::invalid_contact_value);
            address = FromBytes(greeting);
            if(second)
                *second = FromBytes(greeting + GREETING_LENGTH_BYTE + 1);
            return {};
        }
    if(Text(request, "greeting", text))
    {
        std::string greeting;
        if(!DecodeGreeting(text, greeting))
            return Error(OsnErrc::invalid_contact_value);
        address = FromBytes(reinterpret_cast<const uint8_t*>(greeting.data()));
        if(second)
            *second = FromBytes(reinterpret_cast<const uint8_t*>(greeting.data()) + GREETING_LENGTH_BYTE + 1);
        return {};
    }
    const auto id = request.is_object() ? request.find("id") : request.end();
    if(id != request.end() && id->is_number_integer())
    {
        ContactType kind;
        ContactAddress found, data_key;
        const int64_t value = id->get<int64_t>();
        // The range is tested before the cast, so 4294967296 is refused and not cut down to some
        // other handle.
        if(value < INT32_MIN || value > INT32_MAX ||
           !host.FindHandle(osn_contact(value), kind, found, data_key))
            return Error(OsnErrc::invalid_contact_value);
        if(kind < CONTACT_USER)
            return Error(OsnErrc::invalid_contact_type);
        address = found;
        if(handle)
            *handle = osn_contact(value);
        if(second)
            *second = data_key;
        return {};
    }
    return Error(OsnErrc::missing_field);
}

std::string RefreshCommunityACL(const CommunityAclHost& host, const rt::String_Ref& request_text)
{
    simple::json request;
    if(!request.parse(std::string_view(request_text.Begin(), request_text.GetLength())))
        return JsonResponseError(Error(OsnErrc::invalid_json));
    ContactAddress community;
    osn_contact handle = CONTACT_UNASSIGNED;
    if(const std::error_code error = ResolveAddress(host, request, community, &handle))
        return JsonResponseError(error);
    const std::string key = ToBase64(community);
    ContactType kind = CONTACT_DELETED;
    // A handle still unassigned means the request gave no id, so the contact is looked up by
    // address, which also yields its kind.
    if(handle == CONTACT_UNASSIGNED && !host.FindAddress(community, handle, kind))
        return JsonResponseError(Error(OsnErrc::invalid_contact_value));
    // With an id no lookup has filled kind yet; without this step it would stay CONTACT_DELETED
    // and the creator's list would be left out.
    if(kind == CONTACT_DELETED)
    {
        ContactAddress unused_address, unused_key;
        host.FindHandle(handle, kind, unused_address, unused_key);
    }
    // A broken blob is not reported to the caller: the comparison then starts from an empty list.
    nlohmann::json device_list;
    (void)_details::parse_device_side_acl(request, device_list);

    AddressSet barred;
    if(kind == CONTACT_COMMUNITY)
        AddCreatorsBlockList(host, handle, barred);
    std::string banned;
    if(host.LoadBannedList(handle, banned))
        _details::parse_community_banned_list(banned, barred);

    const ContactAddress me = host.GetMyAddress();
    AddressSet device;
    _details::get_device_banned_list(key, device_list, device);
    // True when the user is barred and the device does not know it yet. Adding the user to device
    // before the intersection makes the new bar count in this answer.
    const bool grows = barred.count(me) && !device.count(me);
    if(grows)
        device.insert(me);
    // set_intersection needs both ranges in the same order, which the sets give. One barred
    // address in the device's array is enough, even if it is not the user's: device {A} and barred
    // {A} answer true for user B.
    AddressSet both;
    std::set_intersection(device.begin(), device.end(), barred.begin(), barred.end(),
                          std::inserter(both, both.end()));

    nlohmann::json answer = {{"is_banned", false}};
    if(!both.empty())
    {
        answer["is_banned"] = true;
        if(grows)
        {
            nlohmann::json& entry = device_list[key];
            if(!entry.is_array())
                entry = nlohmann::json::array();
            entry.push_back(ToBase64(me));
        }
    }
    else if(!device.empty())
        device_list.erase(key);
    // A blob is sent only when the list changed: the user was added, or no remembered address is
    // barred any more and the key was erased. With device {A, B} and barred {A} the array stays
    // whole, B included.
    if(grows || (both.empty() && !device.empty()))
    {
        const std::string text = device_list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        rt::String blob;
        if(os::Base64Encode(rt::String_Ref(text), blob))
            answer["updated_aclblob"] = std::string(blob.Begin(), blob.GetLength());
    }
    return JsonResponseData(answer);
}
} // namespace osn
