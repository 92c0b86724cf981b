// A contact database image as another device of the user or the user store hands it over, merged
// into a book that holds one person and one group. The first byte chooses the form: 0, the rest
// is the packed image as stored; otherwise the rest is a raw image, packed here first so that the
// merge itself is reached. A damaged image answers exactly the damage bit and changes nothing;
// any other merge leaves a book whose own image is read back without damage.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/contact_image_bytes.h"

#include <string>

namespace
{
struct Book
{
    vyra_testing::FakeSocialNode node{1};
    osn::Contacts book{node};
};

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Book* b = new Book;
    if(!size)
        return 0;
    b->book.Term();
    fuzz::Check(b->book.Init(false, 0));
    const int64_t now = b->node.GetNetworkTime();
    osn::ContactUser* person = vyra_testing::MakePerson(b->node, 2, 0x0002, "Person");
    person->SetModified(now - 1000);
    b->book._InsertContact(person);
    osn::ContactGroup* group = vyra_testing::MakeGroup(b->node, 20, {1, 2});
    group->SetModified(now - 1000);
    b->book._InsertContact(group);

    std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
    if(data[0])
        image = vyra_testing::RawContactImage::Pack(image);
    const int64_t revision = b->book.GetRevision();
    const uint32_t flags = b->book._DeserializeAndMerge(Bytes(image), unsigned(image.size()));
    fuzz::Check(flags <= 0x1F);
    if(flags & osn::IMAGE_MERGE_DAMAGED)
    {
        fuzz::Check(flags == osn::IMAGE_MERGE_DAMAGED && b->book.GetRevision() == revision);
        fuzz::Check(b->book.GetContact(vyra_testing::TestUser(2).Address()) == person);
        return 0;
    }
    std::string own;
    fuzz::Check(b->book._SerializeContactDatabase(own));
    std::string raw;
    fuzz::Check(osn::Contacts::DecompressContactsData(Bytes(own), unsigned(own.size()), raw));
    fuzz::Check(!(b->book._DeserializeAndMerge(Bytes(own), unsigned(own.size())) & osn::IMAGE_MERGE_DAMAGED));
    return 0;
}
