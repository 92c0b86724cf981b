#pragma once
// osn::ContactImageIndex: what a merge reads of a raw contact database image: its header, its view
// records, and its records indexed by kind: persons, groups and communities by address (the
// user's own skipped), deletion records by address, greeting anchors by secret. A later record of
// the same key takes the place of an earlier one.
//
// Reading checks every size against the image before the merge changes anything: a view list or
// a record that would end beyond the image, an unknown kind or a group without its tiny-group bit
// makes the image damaged.
// Threads: a value of one thread; it points into the raw image, which must outlive it.
// On failure: ReadHead and ReadRecords answer false for a damaged image.
#include "qmx_vyra/src/base/contact_image_record.h"

#include <map>

namespace osn
{
class ContactImageIndex
{
public:
    struct Less
    {
        bool operator()(const ContactAddress& a, const ContactAddress& b) const
        {
            return std::memcmp(a.Bytes, b.Bytes, sizeof(a.Bytes)) < 0;
        }
    };
    using Map = std::map<ContactAddress, ContactInStore::StoredRecord, Less>;

    // The header and the view records; false when the image is damaged so far (wrong version,
    // views beyond its end).
    bool ReadHead(const uint8_t* raw, size_t size);
    bool ReadRecords(const ContactAddress& mine);

    const ContactInStore::ImageHeader& Header() const { return _header; }
    const uint8_t* Views() const { return _raw + ContactInStore::HEADER_SIZE; }
    const Map& Contacts() const { return _contacts; }
    const Map& Deletions() const { return _deletions; }
    const Map& Anchors() const { return _anchors; }

    static ContactAddress KeyOf(const uint8_t bytes[32])
    {
        ContactAddress key;
        std::memcpy(key.Bytes, bytes, sizeof(key.Bytes));
        return key;
    }

private:
    const uint8_t* _raw = nullptr;
    size_t _size = 0;
    ContactInStore::ImageHeader _header;
    Map _contacts, _deletions, _anchors;
};
} // namespace osn
