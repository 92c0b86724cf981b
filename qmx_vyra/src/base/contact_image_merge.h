#pragma once
// osn::ContactImageMerge: merges the records of a contact database image into a private copy of
// the book's snapshot, so that devices that changed the book apart converge. Each record carries
// its own modified time; a record one side lacks is settled against the image's time:
//   - an image record missing locally is created; a local one is replaced when the image's is
//     newer (an owned group or community keeps its keys against an image that says nothing of its
//     relationship; one the user does not own takes the image's word whatever the times);
//   - a local record the image lacks becomes a deletion record when the image is more than 48
//     hours newer than the book, or when the image carries a deletion of it later than its adding;
//   - deletion records of the image younger than 48 hours delete older local records;
//   - greeting anchors follow the same rule by their creation time.
// A record whose display name no longer fits, or a group whose member count changed, is replaced
// by a new record with the same handle; otherwise it is updated in place.
//
// Threads: under the book's writer lock, on the clone the caller publishes when IMAGE_MERGE_CHANGED
// is set and drops otherwise.
// On failure: a record that cannot be allocated is left out, as if the image lacked it.
#include "qmx_vyra/src/base/contact_image_index.h"
#include "qmx_vyra/src/base/contact_list.h"

namespace osn
{
class Contacts;
class SocialNode;

class ContactImageMerge
{
public:
    ContactImageMerge(Contacts& book, SocialNode& node, ContactList& list, const ContactImageIndex& image)
        : _book(book), _node(node), _list(list), _image(image)
    {
    }
    // The IMAGE_MERGE_ bits of the changes made to the list.
    uint32_t Run();

private:
    Contacts& _book;
    SocialNode& _node;
    ContactList& _list;
    const ContactImageIndex& _image;
    uint32_t _flags = 0;

    void _MergeContact(const ContactInStore::StoredRecord& stored);
    void _MergeExisting(Contact& local, const ContactInStore::StoredRecord& stored);
    void _MergeMissingLocals();
    void _MergeDeletions();
    void _MergeAnchors();

    void _Update(Contact& local, const ContactInStore::StoredRecord& stored);
    bool _CanUpdateInPlace(const Contact& local, const ContactInStore::StoredRecord& stored) const;
    void _Create(const ContactInStore::StoredRecord& stored);
    Contact* _Allocate(const ContactInStore::StoredRecord& stored) const;
    void _ApplyFields(Contact& contact, const ContactInStore::StoredRecord& stored) const;
    // Takes a record out of every map and frees it once readers are done.
    void _Drop(ContactBase& record);
    void _MarkDeleted(Contact& contact, int64_t time);
};
} // namespace osn
