/*
 * Converts a file record between its stored bytes and its fields, and decides from a record's
 * contact entries who may fetch the file. Parse and Compose mirror each other field by field, so a
 * change of layout must be made in both. The flags byte picks which of the two entry lists is
 * stored, and the permission test and the peer search work on the contact list alone.
 */
#include "qmx_vyra/src/replica/peer_tunnels/file_record.h"

#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contacts.h"

#include <cstring>

namespace osn
{
namespace
{
// Copies instead of casting the pointer because fields may be unaligned: after a path of 5 bytes
// and no hint the entries start at offset 37.
template <typename T> T Take(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
// The type of the argument sets the width written, which is why Compose casts its counts and
// lengths to uint16_t.
template <typename T> void Put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}
// Handles below this are the negated handles of groups; -1 to -16 name no record.
constexpr osn_contact LOWEST_SPECIAL_ENTRY = -16;
} // namespace

std::string FileRecord::GetFileName() const
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool FileRecord::Parse(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if(length < HEADER_SIZE)
        return false;
    size = Take<uint64_t>(bytes);
    time = Take<int64_t>(bytes + 8);
    modified = Take<int64_t>(bytes + 16);
    state = bytes[24];
    flags = bytes[25];
    const uint32_t count = Take<uint16_t>(bytes + 26);
    const uint32_t path_length = Take<uint16_t>(bytes + 28);
    const uint32_t hint_length = Take<uint16_t>(bytes + 30);
    // Needs flags, read just above, since IsServed tests them.
    const uint32_t entry_size = IsServed() ? 4 : SOURCE_SIZE;
    // A path of 10 bytes, no hint and 2 entries must give 32 + 10 + 2 * 4 = 50 bytes in a served
    // record and 32 + 10 + 2 * 24 = 90 in a download. The exact match also keeps the reads below
    // inside the data.
    if(length != size_t(HEADER_SIZE) + path_length + hint_length + size_t(count) * entry_size)
        return false;
    const uint8_t* at = bytes + HEADER_SIZE;
    path.assign(reinterpret_cast<const char*>(at), path_length);
    hint.assign(reinterpret_cast<const char*>(at + path_length), hint_length);
    at += path_length + hint_length;
    // Both lists are emptied so that a reused record keeps no entries of its former content.
    contacts.clear();
    sources.clear();
    for(uint32_t i = 0; i < count; i++, at += entry_size)
        if(IsServed())
            contacts.push_back(Take<osn_contact>(at));
        else
        {
            FileSource source;
            source.contact = Take<osn_contact>(at);
            std::memcpy(source.device.Bytes, at + 4, jxq::DhtAddress::LEN);
            sources.push_back(source);
        }
    return true;
}

bool FileRecord::Compose(std::string& out) const
{
    const uint32_t count = GetEntryCount();
    // Checked before out is cleared, so a refusal leaves the caller's string unchanged.
    if(count > UINT16_MAX || path.size() > UINT16_MAX || hint.size() > UINT16_MAX)
        return false;
    out.clear();
    Put(out, size);
    Put(out, time);
    Put(out, modified);
    Put(out, state);
    Put(out, flags);
    Put(out, uint16_t(count));
    Put(out, uint16_t(path.size()));
    Put(out, uint16_t(hint.size()));
    out += path;
    out += hint;
    if(IsServed())
        for(osn_contact contact : contacts)
            Put(out, contact);
    else
        for(const FileSource& source : sources)
        {
            Put(out, source.contact);
            out.append(reinterpret_cast<const char*>(source.device.Bytes), jxq::DhtAddress::LEN);
        }
    return true;
}

bool FileRecord::IsPeerAllowed(const Contacts& book, osn_contact requester) const
{
    if(requester == CONTACT_MYSELF)
        return true;
    for(osn_contact entry : contacts)
    {
        if(entry == requester || entry == ANY_REQUESTER)
            return true;
        // Plain handles of other contacts and the special values stop here; an entry of -40 goes
        // on and stands for group 40.
        if(entry >= LOWEST_SPECIAL_ENTRY)
            continue;
        // A group's entry: only a user may be its member, and only a group that keeps its list
        // (bit 0 of its flags) names its members.
        const ContactBase* person = book.GetContact(requester);
        if(!person || person->GetKind() != CONTACT_USER)
            return false;
        const ContactBase* group = book.GetContact(-entry);
        if(group && group->GetKind() == CONTACT_GROUP &&
           (static_cast<const ContactGroup*>(group)->GroupFlags & GROUP_FLAG_TINY) &&
           static_cast<const ContactGroup*>(group)->FindMember(
               static_cast<const Contact*>(person)->GetAddress()) >= 0)
            return true;
    }
    return false;
}

// With entries {7, -40}, contact 40 gives 1, contact 0 gives 0 whatever that entry holds, and
// contact 9 gives -1.
int FileRecord::FindPeer(osn_contact contact) const
{
    if(contact == CONTACT_MYSELF)
        return contacts.empty() ? -1 : 0;
    for(size_t i = 0; i < contacts.size(); i++)
        if(contacts[i] == contact || contacts[i] == -contact)
            return int(i);
    return -1;
}

bool FileRecord::RemovePeer(osn_contact contact)
{
    const int found = FindPeer(contact);
    if(found < 0)
        return false;
    // Erases a single entry; a duplicate further on stays and still counts.
    contacts.erase(contacts.begin() + found);
    return true;
}
} // namespace osn
