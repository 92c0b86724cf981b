#pragma once
// osn::Pelmixo: the partner chat, one built-in pseudo contact (handle 15, a joined community)
// whose messages reach the pages through a bridge outside the node, never through the relay. It
// reads a message the bridge delivered and wraps an outgoing one with the user's greeting; its
// profile and pictures come from osn::PelmixoProfile.
//
// A bridge message carries the sender's name and, when it came from another device of this
// system, an inner JSON with the content and the sender's greeting in Base64. Neither can be
// verified: the greeting is a label of the message only, never resolved to a contact. A greeting
// that does not hold exactly its length byte's 33 to 133 bytes is no greeting, and the message is
// read as a plain one.
//
// Threads: any; the static record and profile are made once and then only read.
// On failure: ParseMessage false, NewContent an empty text; nothing is logged.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osn
{
class Pelmixo
{
public:
    static constexpr uint32_t SENDER_NAME_MAX = 64;
    static constexpr uint32_t SENDER_GREETING_FIXED = 69;

    static const osn_contact_info& Get();
    // The message's checksum, time, content bytes and greeting block; false unless the outer
    // object holds "content", "timestamp", "sender", "senderPeerID" and "id" of their kinds.
    static bool ParseMessage(rt::String_Ref json, uint32_t& checksum, uint64_t& timestamp,
                             rt::String& content, rt::String& greeting);
    // The JSON for the bridge: the payload, sender id, greeting and time; empty when the request
    // lacks a field or its payload is no Base64.
    static rt::String NewContent(rt::String_Ref json, const std::vector<uint8_t>& greeting);
    // A placeholder greeting naming only the sender: 0xFF addresses, the name cut to 64 bytes.
    static std::string SenderOnlyGreeting(const std::string& sender);
    static bool IsPlaceholderGreeting(const uint8_t* greeting, size_t size);
};

class PelmixoProfile
{
public:
    // Copies for the caller (osn_free).
    static osn_cdata Profile();
    static osn_cdata Avatar();
    static osn_cdata Wallpaper();
    static osn_cdata PeerAvatar();
    static rt::String LoadImage(uint32_t index);
    static const std::string& ProfileJson();
};
} // namespace osn
