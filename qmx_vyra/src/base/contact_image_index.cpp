/*
 * Checks a raw image and sorts its records into maps that point back into it. ReadHead must have
 * answered true before ReadRecords runs, since the records start behind the views whose extent it
 * checked. After a false answer the maps may hold the records read so far.
 */
#include "qmx_vyra/src/base/contact_image_index.h"

#include "qmx_vyra/src/base/contact_in_store.h"

namespace osn
{
using ContactInStore::StoredRecord;

bool ContactImageIndex::ReadHead(const uint8_t* raw, size_t size)
{
    _raw = raw;
    _size = size;
    if(size < ContactInStore::HEADER_SIZE)
        return false;
    _header = ContactInStore::ReadHeader(raw);
    // The product is taken in 64 bits so that a large view count cannot wrap and pass.
    return _header.version == ContactInStore::IMAGE_VERSION &&
           ContactInStore::HEADER_SIZE + uint64_t(_header.view_count) * ContactInStore::VIEW_RECORD_SIZE <=
               size;
}

bool ContactImageIndex::ReadRecords(const ContactAddress& mine)
{
    size_t at = ContactInStore::HEADER_SIZE + size_t(_header.view_count) * ContactInStore::VIEW_RECORD_SIZE;
    for(uint32_t i = 0; i < _header.record_count; i++)
    {
        const uint8_t* bytes = _raw + at;
        uint32_t size = ContactInStore::GetSize(bytes, _size - at);
        // Keeps at <= _size, so the subtraction for the next record cannot wrap below zero.
        if(size == 0 || size == ContactInStore::UNKNOWN_SIZE || size > _size - at)
            return false;
        at += size;
        StoredRecord record(bytes);
        switch(record.Kind())
        {
        case CONTACT_GREETING_ANCHOR: _anchors.insert_or_assign(KeyOf(record.AnchorSecret()), record); break;
        case CONTACT_DELETED: _deletions.insert_or_assign(record.DeletedAddress(), record); break;
        default:
            if(!(record.Address() == mine))
                _contacts.insert_or_assign(record.Address(), record);
        }
    }
    return true;
}
} // namespace osn
