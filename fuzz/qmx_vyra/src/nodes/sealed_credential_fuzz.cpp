// The bytes of a credential file, opened under a fixed keychain key. Only the 74-byte plain form
// or an authentic seal of exactly 74 bytes opens; a 74-byte file is taken as it lies.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/local_user_files.h"
#include "tests/support/temp_folder.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The key every seed of the corpus was sealed under: bytes 0, 1, ..., 31.
const osn::CredentialKeychain& Keychain()
{
    static testing_support::TempFolder folder;
    static osn::CredentialKeychain keychain = []
    {
        osn::CredentialKeychain made(rt::String_Ref(folder.path));
        uint8_t key[32];
        for(int i = 0; i < 32; i++)
            key[i] = uint8_t(i);
        int fd = open(made.GetKeyPath().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        fuzz::Check(fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, key, 32) == 32);
        close(fd);
        return made;
    }();
    return keychain;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osn::LocalUserCredential record;
    bool ok = osn::OpenCredential(Keychain(), data, size, record);
    fuzz::Check(!ok || size == sizeof(record) ||
                size == sizeof(record) + osn::CredentialKeychain::SEAL_OVERHEAD);
    if(ok && size == sizeof(record))
        fuzz::Check(std::memcmp(&record, data, size) == 0);
    return 0;
}
