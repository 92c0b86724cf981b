/*
 * Converts between the bridge's JSON and the message fields, and supplies the contact record,
 * profile and pictures of one built-in chat. An incoming message is read in two layers: the outer
 * object must be complete, then its "content" text is tried as an inner object. If that fails, the
 * text itself becomes the content and a placeholder greeting is built from the sender's name. An
 * outgoing request is checked and rewritten with the user's greeting added.
 */
#include "qmx_vyra/src/base/pelmixo.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/crc.h"
#include "qmx_vyra/src/base/pelmixo_pictures.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <simple/json.h>

#include <cstring>

namespace osn
{
namespace
{
constexpr char ADDRESS[] = "Quorvel-Pelmixo--Quorvel-Pelmixo";
constexpr char NAME[] = "Quorvel x Pelmixo";
constexpr uint16_t JOINED_COMMUNITY = 0x0180;
constexpr int8_t COMMUNITY_GENDER = -3;
// Offset of the byte in a greeting block that holds the length of the whole block, itself
// included.
constexpr uint32_t GREETING_LENGTH_BYTE = 32;

bool DecodeBase64(const std::string& text, rt::String& out)
{
    return os::Base64Decode(rt::String_Ref(text.data(), text.size()), out);
}

// The inner JSON another device of this system wrote: its time, content and a greeting that
// keeps to its bounds.
bool ReadInner(const std::string& text, uint64_t& timestamp, rt::String& content, rt::String& greeting)
{
    simple::json inner(text);
    std::string content64, greeting64;
    uint64_t time = 0;
    rt::String bytes, block;
    if(!inner.is_object() || !inner.get_kv("timestamp", time) || !inner.get_kv("content", content64) ||
       !inner.get_kv("greeting", greeting64) || !DecodeBase64(content64, bytes) ||
       !DecodeBase64(greeting64, block))
        return false;
    const uint64_t size = block.GetLength();
    // The range test must come first: 33 bytes is the smallest block that has a byte at offset 32.
    // The cast matters for long blocks, as 133 in a signed char would read as -123 and never
    // match.
    if(size < 33 || size > 133 || uint8_t(block.Begin()[GREETING_LENGTH_BYTE]) != size)
        return false;
    // The outputs are assigned only after every check has passed, so ParseMessage can fall back to
    // the plain reading without clearing anything.
    timestamp = time, content = bytes, greeting = block;
    return true;
}

osn_cdata CopyOf(const void* data, size_t size)
{
    auto* copy = static_cast<uint8_t*>(osn_alloc(uint32_t(size)));
    // A failed allocation is answered as an empty osn_cdata, so callers have to expect a null
    // pointer.
    if(!copy)
        return {0, nullptr};
    std::memcpy(copy, data, size);
    return {uint32_t(size), copy};
}

osn_cdata CopyOfBlob(uint32_t index)
{
    const std::vector<uint8_t>& blob = _details::Blobs::Pelmixo()[index];
    return CopyOf(blob.data(), blob.size());
}
} // namespace

const osn_contact_info& Pelmixo::Get()
{
    static const osn_contact_info record = []
    {
        osn_contact_info r = {};
        // sizeof counts the terminating zero, which is not part of the text, hence the 1 taken off
        // here and for the name.
        r.address = {uint32_t(sizeof(ADDRESS) - 1), ADDRESS};
        r.name = {uint32_t(sizeof(NAME) - 1), NAME};
        r.display_name = r.name;
        r.gender = COMMUNITY_GENDER;
        r.location = 0;
        r.relationship = JOINED_COMMUNITY;
        r.social_flag = 0;
        return r;
    }();
    return record;
}

// Builds 32 bytes of 0xFF, the length byte, 32 more bytes of 0xFF, four zero bytes and then the
// name from offset 69. A sender "Alice" gives 74 bytes with 74 in the length byte; the longest
// name gives 69 + 64 = 133, the upper bound ReadInner accepts.
std::string Pelmixo::SenderOnlyGreeting(const std::string& sender)
{
    const size_t n = std::min<size_t>(sender.size(), SENDER_NAME_MAX);
    std::string greeting(SENDER_GREETING_FIXED + n, '\0');
    std::memset(greeting.data(), 0xFF, 32);
    greeting[GREETING_LENGTH_BYTE] = char(SENDER_GREETING_FIXED + n);
    std::memset(greeting.data() + 33, 0xFF, 32);
    std::memcpy(greeting.data() + SENDER_GREETING_FIXED, sender.data(), n);
    return greeting;
}

// Checks only the first 65 bytes and skips the length byte, which varies with the name, so a block
// from SenderOnlyGreeting is recognised whatever name it carries.
bool Pelmixo::IsPlaceholderGreeting(const uint8_t* greeting, size_t size)
{
    if(size < 65)
        return false;
    for(uint32_t i = 0; i < 65; i++)
        if(i != GREETING_LENGTH_BYTE && greeting[i] != 0xFF)
            return false;
    return true;
}

bool Pelmixo::ParseMessage(rt::String_Ref json, uint32_t& checksum, uint64_t& timestamp, rt::String& content,
                           rt::String& greeting)
{
    simple::json outer(std::string_view(json.Begin(), size_t(json.GetLength())));
    std::string text, sender, peer, id;
    uint64_t time = 0;
    if(!outer.get_kv("content", text) || !outer.get_kv("timestamp", time) ||
       !outer.get_kv("sender", sender) || !outer.get_kv("senderPeerID", peer) || !outer.get_kv("id", id))
        return false;
    if(!ReadInner(text, timestamp, content, greeting))
    {
        // The outer time is used only for a plain message; otherwise the time from the inner JSON
        // stands.
        timestamp = time;
        content = rt::String_Ref(text.data(), text.size());
        const std::string placeholder = SenderOnlyGreeting(sender);
        greeting = rt::String_Ref(placeholder.data(), placeholder.size());
    }
    // The checksum covers the eight timestamp bytes in memory order followed by the peer id. It
    // has to be computed after the choice above, because that decides which timestamp counts.
    std::string summed(8, '\0');
    std::memcpy(summed.data(), &timestamp, 8);
    summed += peer;
    checksum = os::crc32(summed.data(), summed.size(), 0);
    return true;
}

rt::String Pelmixo::NewContent(rt::String_Ref json, const std::vector<uint8_t>& greeting)
{
    simple::json request(std::string_view(json.Begin(), size_t(json.GetLength())));
    uint8_t version, type, ttl;
    uint64_t timestamp;
    std::string sender, payload;
    rt::String decoded, greeting64;
    // Decoding the payload only proves that it is Base64; the original text is what goes out as
    // "content". The version, type and ttl must be present but are not passed on.
    if(!request.get_kv("version", version) || !request.get_kv("type", type) || !request.get_kv("ttl", ttl) ||
       !request.get_kv("timestamp", timestamp) || !request.get_kv("senderID", sender) ||
       !request.get_kv("payload", payload) || !DecodeBase64(payload, decoded) ||
       !os::Base64Encode(rt::String_Ref(reinterpret_cast<const char*>(greeting.data()), greeting.size()),
                         greeting64))
        return {};
    nlohmann::ordered_json out;
    out["content"] = payload;
    out["senderID"] = sender;
    out["greeting"] = std::string(greeting64.Begin(), size_t(greeting64.GetLength()));
    out["timestamp"] = timestamp;
    // With the replace handler, invalid UTF-8 in the sender id becomes a replacement character,
    // where the default handler would throw.
    const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return rt::String(rt::String_Ref(text.data(), text.size()));
}

const std::string& PelmixoProfile::ProfileJson()
{
    static const std::string profile =
        R"({"name":"Quorvel x Pelmixo","gender":-3,"announcement":"","description":"","community_flag":2})";
    return profile;
}

osn_cdata PelmixoProfile::Profile() { return CopyOf(ProfileJson().data(), ProfileJson().size()); }
osn_cdata PelmixoProfile::Avatar() { return CopyOfBlob(1); }
osn_cdata PelmixoProfile::Wallpaper() { return CopyOfBlob(1); }
osn_cdata PelmixoProfile::PeerAvatar() { return CopyOfBlob(0); }

rt::String PelmixoProfile::LoadImage(uint32_t index)
{
    const auto& blobs = _details::Blobs::Pelmixo();
    // The index comes from the caller and is checked here, unlike in CopyOfBlob, which is called
    // only with 0 and 1.
    if(index >= blobs.size())
        return {};
    return rt::String(
        rt::String_Ref(reinterpret_cast<const char*>(blobs[index].data()), blobs[index].size()));
}
} // namespace osn
