/*
 * Loads the whole file into memory, hashes it, encodes the digest and then rewrites the two Base64
 * characters that do not suit URLs; '/' would also split a file name.
 */
#include "qmx_vyra/src/base/file_hash_name.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/file.h"

namespace osn::_details
{
rt::String urlsafe_base64_sha1_hash_file(const char* path)
{
    rt::String data, name;
    uint8_t digest[ext::ipp::SHA1_SIZE];
    if(!os::File::LoadBinary(path, data) || !ext::ipp::Sha1(data.Begin(), data.GetLength(), digest) ||
       !os::Base64Encode(rt::String_Ref(reinterpret_cast<const char*>(digest), sizeof(digest)), name))
        return rt::String();
    for(uint64_t i = 0; i < name.GetLength(); i++)
        if(name[i] == '+')
            name.Begin()[i] = '-';
        else if(name[i] == '/')
            name.Begin()[i] = '_';
    // A 20-byte digest encodes to 28 characters, the last being one '='.
    while(name.Last() == '=')
        name.SetLength(name.GetLength() - 1);
    return name;
}
} // namespace osn::_details
