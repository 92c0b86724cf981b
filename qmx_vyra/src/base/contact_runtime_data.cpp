/*
 * Builds and reads the keys and values of per-contact data, and packs a person's runtime fields
 * into such data. ComposeRuntimeData and ApplyRuntimeData handle only the data part;
 * ContactDataValue puts the time in front and ContactDataOf takes it off again.
 */
#include "qmx_vyra/src/base/contact_runtime_data.h"

#include <cstring>

namespace osn
{
std::string ContactDataKey(const ContactAddress& address, osn_contact_data_key key)
{
    std::string bytes(reinterpret_cast<const char*>(address.Bytes), sizeof(address.Bytes));
    // Low byte first: key 0x0102 is appended as 02 01.
    bytes.push_back(char(key & 0xFF));
    bytes.push_back(char(key >> 8));
    return bytes;
}

std::string ContactDataValue(int64_t time, const void* data, uint32_t length)
{
    std::string value(reinterpret_cast<const char*>(&time), CONTACT_DATA_TIME_SIZE);
    // With length 0, data is not touched and may be null; the value is then the 8 time bytes,
    // which ContactDataOf reads as empty data and true.
    if(length)
        value.append(static_cast<const char*>(data), length);
    return value;
}

bool ContactDataOf(const rt::String_Ref& stored, rt::String_Ref& data)
{
    if(stored.GetLength() < CONTACT_DATA_TIME_SIZE)
        return false;
    data =
        rt::String_Ref(stored.Begin() + CONTACT_DATA_TIME_SIZE, stored.GetLength() - CONTACT_DATA_TIME_SIZE);
    return true;
}

void ComposeRuntimeData(const Contact& contact, uint8_t out[RUNTIME_DATA_SIZE])
{
    int64_t sent = contact.GetLastSent(), received = contact.GetLastReceived();
    std::memcpy(out, &sent, 8);
    std::memcpy(out + 8, &received, 8);
    out[16] = 0;
    // Only the high byte is kept; ApplyRuntimeData leaves the low byte as the record has it.
    out[17] = uint8_t(contact.GetSocialFlag() >> 8);
}

bool ApplyRuntimeData(const rt::String_Ref& data, Contact& contact)
{
    if(data.GetLength() != RUNTIME_DATA_SIZE)
        return false;
    int64_t sent, received;
    std::memcpy(&sent, data.Begin(), 8);
    std::memcpy(&received, data.Begin() + 8, 8);
    contact.SetLastSent(sent);
    contact.SetLastReceived(received);
    // The unsigned cast keeps a byte such as 0x80 from turning negative before the shift. A flag
    // of 0x1234 with a stored byte of 0x56 becomes 0x5634.
    uint8_t local = uint8_t(data.Begin()[17]);
    contact.SetSocialFlag(osn_social_flag((contact.GetSocialFlag() & 0x00FF) | (local << 8)));
    return true;
}
} // namespace osn
