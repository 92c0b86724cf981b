#pragma once
// osn::ContactInStore: the sizes of the records of the contact database image, read from a
// record's first bytes (its kind, and for a group its flags and member count), so that a reader
// can walk the image record by record.
// Threads: pure functions.
// On failure: 0xFFFFFFFF for an unknown kind, or when fewer bytes are given than the size needs to
// be told; 0 for a group without its tiny-group bit, which readers treat as damage.
#include <cstdint>

namespace osn::ContactInStore
{
constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;

// record: the bytes from the kind byte on; available: how many of them there are.
uint32_t GetSize(const uint8_t* record, uint64_t available);

namespace ContactGroup
{
// The group's size without its kind byte, from the bytes after it.
uint32_t GetSize(const uint8_t* group, uint64_t available);
} // namespace ContactGroup
} // namespace osn::ContactInStore
