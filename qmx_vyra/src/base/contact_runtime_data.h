#pragma once
// The per-contact values of the "contact_data" family: the network time of the write (signed
// 64-bit little-endian) followed by the data, under the contact's address and the 16-bit key. The
// book's own runtime data of a person (key 1) is 18 bytes: last sent, last received, a zero byte and
// the social flag's high byte.
// Threads: pure functions; the record's fields are set through their in-place accessors.
// On failure: a stored value shorter than its time holds no data.
#include "Nubo/core/rt/string_ref.h"
#include "qmx_vyra/src/base/contact.h"

#include <string>

namespace osn
{
constexpr uint32_t CONTACT_DATA_TIME_SIZE = 8;
// The book's own per-contact data.
constexpr osn_contact_data_key CONTACT_DATA_RUNTIME = 1;
constexpr uint32_t RUNTIME_DATA_SIZE = 18;

// The family's key: the address, then the data key little-endian.
std::string ContactDataKey(const ContactAddress& address, osn_contact_data_key key);
std::string ContactDataValue(int64_t time, const void* data, uint32_t length);
// The data of a stored value without its time; false for a value shorter than the time.
bool ContactDataOf(const rt::String_Ref& stored, rt::String_Ref& data);

void ComposeRuntimeData(const Contact& contact, uint8_t out[RUNTIME_DATA_SIZE]);
// Sets the times and the flag's high byte from data of exactly 18 bytes; false, leaving the record,
// for any other length.
bool ApplyRuntimeData(const rt::String_Ref& data, Contact& contact);
} // namespace osn
