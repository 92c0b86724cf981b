#include "qmx_vyra/src/base/credential_keychain.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "qmx_vyra/src/base/fd_io.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osn
{
namespace
{
constexpr uint32_t KEY_SIZE = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr uint32_t NONCE_SIZE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static_assert(KEY_SIZE == 32 &&
              NONCE_SIZE + crypto_aead_xchacha20poly1305_ietf_ABYTES == CredentialKeychain::SEAL_OVERHEAD);

// Bound into every seal, so these sealed forms open nowhere else that might share the key.
constexpr char PURPOSE[] = "Quorvel credential record";

// A key copy on the stack that is wiped whatever path leaves the scope.
struct KeyCopy
{
    uint8_t bytes[KEY_SIZE] = {};
    ~KeyCopy() { ext::ipp::SecureWipe(bytes, sizeof(bytes)); }
};

// Makes the folder and its missing parents, private to the user where this call makes them.
bool MakeFolder(const std::string& folder)
{
    for(size_t at = 1; at <= folder.size(); at++)
    {
        if(at < folder.size() && folder[at] != '/')
            continue;
        std::string part = folder.substr(0, at);
        if(mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

CredentialKeychain::CredentialKeychain(const rt::String_Ref& folder)
    : _folder(folder.Begin(), folder.GetLength())
{
    while(_folder.size() > 1 && _folder.back() == '/')
        _folder.pop_back();
    _key_path = _folder + "/" + KEY_FILE_NAME;
}

std::string CredentialKeychain::DefaultFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if(config && *config == '/')
        return std::string(config) + "/Quorvel";
    const char* home = std::getenv("HOME");
    if(home && *home == '/')
        return std::string(home) + "/.config/Quorvel";
    return std::string();
}

bool CredentialKeychain::_LoadKey(uint8_t key[32]) const
{
    int fd = open(_key_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if(fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 07777) == 0600 && st.st_size == KEY_SIZE && ReadAllBytes(fd, key, KEY_SIZE);
    close(fd);
    if(!ok)
        ext::ipp::SecureWipe(key, KEY_SIZE);
    return ok;
}

bool CredentialKeychain::_CreateKey() const
{
    if(_folder.empty() || !MakeFolder(_folder))
        return false;
    KeyCopy key;
    uint32_t tag = 0;
    if(!ext::ipp::SecureRandomBytes(key.bytes, KEY_SIZE) || !ext::ipp::SecureRandomWord(tag))
        return false;
    std::string temp = _key_path + "." + std::to_string(getpid()) + "." + std::to_string(tag);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if(fd < 0)
        return false;
    // The mode is set exactly: a umask may narrow what open made, and 0600 is what readers demand.
    bool written = fchmod(fd, 0600) == 0 && WriteAllBytes(fd, key.bytes, KEY_SIZE) && fsync(fd) == 0;
    close(fd);
    // link() never replaces: when another process linked its key first, that key is the one.
    bool linked = written && (link(temp.c_str(), _key_path.c_str()) == 0 || errno == EEXIST);
    unlink(temp.c_str());
    return linked;
}

bool CredentialKeychain::Seal(const void* plain, uint32_t len, uint8_t* sealed)
{
    KeyCopy key;
    if(!_LoadKey(key.bytes))
    {
        struct stat st;
        // Only a missing key is made; a key file that is there but refused stays refused.
        if(lstat(_key_path.c_str(), &st) == 0 || errno != ENOENT || !_CreateKey() || !_LoadKey(key.bytes))
            return false;
    }
    uint8_t nonce[NONCE_SIZE];
    if(!ext::ipp::SecureRandomBytes(nonce, NONCE_SIZE))
        return false;
    std::memcpy(sealed, nonce, NONCE_SIZE);
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        sealed + NONCE_SIZE, nullptr, static_cast<const uint8_t*>(plain), len,
        reinterpret_cast<const uint8_t*>(PURPOSE), sizeof(PURPOSE) - 1, nullptr, nonce, key.bytes);
    return true;
}

bool CredentialKeychain::Open(const void* sealed, uint64_t sealed_len, uint8_t* plain,
                              uint32_t plain_len) const
{
    std::memset(plain, 0, plain_len);
    KeyCopy key;
    if(sealed_len != uint64_t(plain_len) + SEAL_OVERHEAD || !_LoadKey(key.bytes))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(sealed);
    unsigned long long opened = 0;
    if(crypto_aead_xchacha20poly1305_ietf_decrypt(
           plain, &opened, nullptr, bytes + NONCE_SIZE, sealed_len - NONCE_SIZE,
           reinterpret_cast<const uint8_t*>(PURPOSE), sizeof(PURPOSE) - 1, bytes, key.bytes) == 0 &&
       opened == plain_len)
        return true;
    ext::ipp::SecureWipe(plain, plain_len);
    return false;
}
} // namespace osn
