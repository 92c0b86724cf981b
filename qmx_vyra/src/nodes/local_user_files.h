#pragma once
// The protected files of a local user's directory and the node's cache:
// - "views": one sealed chunk per passcode (osn::HeavyEncrypt of the osn::ProtectedView under the
//   passcode hash, 32 passes, 256 KiB), in table order; nothing in it shows which chunk is whose;
// - "creds": the passcode records, padded with spaces to a multiple of 16 bytes and encrypted with
//   AES-256-CBC under SHA-256(seed bytes 0..26, padded length as u32, seed bytes 0..26), the
//   initialisation vector seeded with the padded length;
// - "latest.cred": the credential record, sealed by the credential keychain. A file of exactly 74
//   bytes is an unsealed record of an older build and is read as it lies; it is never written so;
// - "intro": the 48-byte intro record.
// Views and creds are replaced durably (durable_file.h), the views first, so a crash leaves the old
// pair, or the new views with the old creds, and the account always opens.
//
// Threads: any; two writers of one user directory at once are the callers' concern.
// On failure: false, and the files keep their previous content.
#include "qmx_vyra/src/base/credential_keychain.h"
#include "qmx_vyra/src/nodes/local_user_records.h"

#include <string>
#include <vector>

namespace osn
{
constexpr uint32_t VIEW_CHUNK_SIZE = 262144;
constexpr uint32_t VIEW_CHUNK_ROUNDS = 32;

using ViewsTable = std::vector<LocalViewPasscode>;

bool SealCreds(const uint8_t seed[ROOT_SEED_SIZE], const ViewsTable& table, std::vector<uint8_t>& out);
// Every whole 42-byte record of the plain text (the padding never makes one). False for a length
// that is no multiple of 16.
bool OpenCreds(const uint8_t seed[ROOT_SEED_SIZE], const uint8_t* bytes, uint64_t len, ViewsTable& out);
// False for a missing file too.
bool LoadCredsFile(const std::string& path, const uint8_t seed[ROOT_SEED_SIZE], ViewsTable& out);

// Seals the seed under every entry of the table into directory/views, then writes directory/creds.
bool WriteViewsAndCreds(const std::string& directory, const uint8_t seed[ROOT_SEED_SIZE],
                        const ViewsTable& table);
// The creds file alone, for a table whose views file is already in place.
bool WriteCreds(const std::string& directory, const uint8_t seed[ROOT_SEED_SIZE], const ViewsTable& table);
// The first chunk of the views file that the hash opens to a record of a valid view.
bool DecryptViews(const std::string& path, const HashValue& hash, ProtectedView& out);
// Drops from the views file the chunks that the hash opens to the view; the rest keep their order.
bool EraseViewChunks(const std::string& path, const HashValue& hash, osn_view view);

bool SaveCredentialFile(CredentialKeychain& keychain, const std::string& path,
                        const LocalUserCredential& record);
bool OpenCredential(const CredentialKeychain& keychain, const uint8_t* bytes, uint64_t len,
                    LocalUserCredential& out);
bool LoadCredentialFile(const CredentialKeychain& keychain, const std::string& path,
                        LocalUserCredential& out);

// Exactly 48 bytes, or false.
bool ReadIntro(const std::string& path, LocalUserIntro& out);
bool WriteIntro(const std::string& path, const LocalUserIntro& intro);
} // namespace osn
