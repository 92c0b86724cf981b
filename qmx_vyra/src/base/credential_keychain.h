#pragma once
// osn::CredentialKeychain: the application's own keychain for the credential files that sign a user
// in again without a passcode. It holds one random 32-byte key in the file "credential.key" of a
// folder outside the data directory ($XDG_CONFIG_HOME/Quorvel, or ~/.config/Quorvel), made on the
// first seal, and seals with XChaCha20-Poly1305: a sealed form is a random 24-byte nonce, the
// ciphertext and a 16-byte authenticator, SEAL_OVERHEAD bytes longer than the plain bytes.
//
// The key file is made only by this class: written to a private temporary file and linked into
// place, so no reader ever sees half a key; it is read without following links and used only while
// it is a regular file of the current user with mode 0600 and exactly 32 bytes. A key file of any
// other kind is refused, never repaired or widened: the credentials then do not open and the user
// signs in with a passcode.
//
// Threads: any number at once; each call reads the key file afresh and wipes its copy of the key.
// On failure: false; a refused seal writes nothing, a refused open leaves the output zero-filled.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <string>

namespace osn
{
class CredentialKeychain
{
public:
    static constexpr uint32_t SEAL_OVERHEAD = 24 + 16;
    static constexpr const char* KEY_FILE_NAME = "credential.key";

    explicit CredentialKeychain(const rt::String_Ref& folder);
    // $XDG_CONFIG_HOME/Quorvel, or $HOME/.config/Quorvel; empty when neither variable is set.
    static std::string DefaultFolder();

    // sealed: len + SEAL_OVERHEAD bytes. Makes the key when there is none yet.
    bool Seal(const void* plain, uint32_t len, uint8_t* sealed);
    // True only for an authentic sealed form of exactly plain_len bytes under the stored key.
    bool Open(const void* sealed, uint64_t sealed_len, uint8_t* plain, uint32_t plain_len) const;

    const std::string& GetKeyPath() const { return _key_path; }

private:
    std::string _folder;
    std::string _key_path;

    bool _LoadKey(uint8_t key[32]) const;
    bool _CreateKey() const;
};
} // namespace osn
