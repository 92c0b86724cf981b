/*
 * Keeps a user on disk in four formats: a views file with one chunk per passcode hash, each
 * holding the root seed and a view number; a creds file with the whole passcode table under a key
 * made from that seed; a credential record sealed by the keychain; and a plain intro record.
 * Opening runs from a passcode hash through a views chunk to the seed, and from the seed to the
 * creds. The functions hold no state between calls. Records are stored as raw struct bytes, so
 * changing a struct's layout changes its file format.
 */
#include "qmx_vyra/src/nodes/local_user_files.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_vyra/src/base/durable_file.h"
#include "qmx_vyra/src/nodes/heavy_cipher.h"
#include "qmx_vyra/src/nodes/sec_chunked_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace osn
{
namespace
{
constexpr uint32_t SEED_KEY_BYTES = 27; // the check byte takes part in no key
// 1,048,576 bytes, a file of exactly that size included. The views file is read through
// SecChunkedFile and does not meet this limit.
constexpr uint64_t READ_LIMIT = 1 << 20;

// Wipes a byte buffer that held plain secrets when it goes.
struct WipedBytes : std::vector<uint8_t>
{
    using std::vector<uint8_t>::vector;
    // Only the buffer held at the end is wiped, so size it before filling: growing it later can
    // free an old block with its contents. The base has no virtual destructor, so never delete one
    // through a plain vector pointer.
    ~WipedBytes() { ext::ipp::SecureWipe(data(), size()); }
};

// Key and IV for one creds image. Both depend on the padded length, so the reader rebuilds them
// from the seed and the file size and nothing else has to be stored.
struct CredsCipher
{
    uint8_t key[32];
    sec::_details::CipherInitVec<16> iv;
    bool ok;

    CredsCipher(const uint8_t seed[ROOT_SEED_SIZE], uint32_t padded)
    {
        ext::ipp::Sha256Stream digest;
        // Byte by byte, so the key is the same on any endianness: 80 gives 50 00 00 00 in hex.
        uint8_t le[4] = {uint8_t(padded), uint8_t(padded >> 8), uint8_t(padded >> 16), uint8_t(padded >> 24)};
        digest.Update(seed, SEED_KEY_BYTES);
        digest.Update(le, 4);
        digest.Update(seed, SEED_KEY_BYTES);
        ok = digest.Finalize(key);
        iv.Init(padded);
    }
    ~CredsCipher() { ext::ipp::SecureWipe(key, sizeof(key)); }
    const uint8_t* Iv() const { return reinterpret_cast<const uint8_t*>(iv.DWords); }
};

// A small file read whole; false when missing, unreadable or larger than the limit.
bool ReadSmallFile(const std::string& path, WipedBytes& out)
{
    // Opened at the end so that tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if(!in)
        return false;
    std::streamoff size = in.tellg();
    if(size < 0 || uint64_t(size) > READ_LIMIT)
        return false;
    out.resize(size_t(size));
    in.seekg(0);
    // An empty file counts as read, which lets the creds of an empty table load.
    return in.read(reinterpret_cast<char*>(out.data()), size) || size == 0;
}

// A false answer may still leave bytes in out, because the view number is checked after the copy;
// callers must not use out then.
bool OpensToValidView(const uint8_t* chunk, uint64_t len, const HashValue& hash, ProtectedView& out)
{
    WipedBytes plain;
    if(len > UINT32_MAX ||
       !HeavyDecrypt(hash.Bytes, sizeof(hash.Bytes), plain, chunk, uint32_t(len), VIEW_CHUNK_ROUNDS) ||
       plain.size() < sizeof(ProtectedView))
        return false;
    std::memcpy(static_cast<void*>(&out), plain.data(), sizeof(out));
    return uint16_t(out.view) != PROTECTED_VIEW_INVALID;
}
} // namespace

bool SealCreds(const uint8_t seed[ROOT_SEED_SIZE], const ViewsTable& table, std::vector<uint8_t>& out)
{
    uint64_t len = table.size() * sizeof(LocalViewPasscode);
    // Rounds up to whole AES blocks: 72 bytes of records give (72 + 15) / 16 * 16 = 80, the last 8
    // being spaces.
    uint32_t padded = uint32_t((len + 15) / 16 * 16);
    WipedBytes plain(padded, ' ');
    if(len)
        std::memcpy(plain.data(), table.data(), len);
    CredsCipher cipher(seed, padded);
    out.resize(padded);
    return cipher.ok && (padded == 0 || ext::ipp::Aes256CbcEncrypt(cipher.key, cipher.Iv(), plain.data(),
                                                                   out.data(), padded));
}

bool OpenCreds(const uint8_t seed[ROOT_SEED_SIZE], const uint8_t* bytes, uint64_t len, ViewsTable& out)
{
    out.clear();
    if(len % 16 != 0 || len > UINT32_MAX)
        return false;
    CredsCipher cipher(seed, uint32_t(len));
    WipedBytes plain(len);
    if(!cipher.ok ||
       (len && !ext::ipp::Aes256CbcDecrypt(cipher.key, cipher.Iv(), bytes, plain.data(), uint32_t(len))))
        return false;
    // The division drops the padding, at most 15 bytes, which holds as long as a record is larger
    // than that.
    out.resize(len / sizeof(LocalViewPasscode));
    if(!out.empty())
        std::memcpy(out.data(), plain.data(), out.size() * sizeof(LocalViewPasscode));
    return true;
}

bool LoadCredsFile(const std::string& path, const uint8_t seed[ROOT_SEED_SIZE], ViewsTable& out)
{
    WipedBytes bytes;
    // Cleared here too, since OpenCreds does not run when the read fails.
    out.clear();
    return ReadSmallFile(path, bytes) && OpenCreds(seed, bytes.data(), bytes.size(), out);
}

bool WriteViewsAndCreds(const std::string& directory, const uint8_t seed[ROOT_SEED_SIZE],
                        const ViewsTable& table)
{
    SecChunkedFile chunks;
    ProtectedView view;
    std::memcpy(view.seed, seed, ROOT_SEED_SIZE);
    for(const LocalViewPasscode& entry : table)
    {
        // The seed is the same in every chunk; only the view number and the hash that encrypts it
        // differ.
        view.view = entry.view;
        std::vector<uint8_t> sealed;
        if(!HeavyEncrypt(entry.hash.Bytes, sizeof(entry.hash.Bytes), sealed, &view, sizeof(view),
                         VIEW_CHUNK_ROUNDS, VIEW_CHUNK_SIZE))
            return false;
        chunks.Append(std::move(sealed));
    }
    // The views go first: new views with old creds still open (the creds only list the hashes).
    return chunks.Save(directory + "/views") && WriteCreds(directory, seed, table);
}

bool WriteCreds(const std::string& directory, const uint8_t seed[ROOT_SEED_SIZE], const ViewsTable& table)
{
    // Sealed in memory first, so a cipher failure does not touch the file. An empty table writes a
    // file of zero bytes.
    std::vector<uint8_t> creds;
    return SealCreds(seed, table, creds) &&
           ReplaceFileDurably(directory + "/creds", creds.data(), creds.size());
}

bool DecryptViews(const std::string& path, const HashValue& hash, ProtectedView& out)
{
    // The chunks are opened where they lie in the file's bytes: a sign-in copies no 256 KiB block.
    std::vector<uint8_t> bytes;
    if(SecChunkedFile::ReadFile(path, bytes) &&
       SecChunkedFile::FindChunk(bytes.data(), bytes.size(),
                                 [&](const uint8_t* chunk, uint64_t len)
                                 { return OpensToValidView(chunk, len, hash, out); }))
        return true;
    // A refused chunk may have left a seed in out.
    ext::ipp::SecureWipe(static_cast<void*>(&out), sizeof(out));
    return false;
}

bool EraseViewChunks(const std::string& path, const HashValue& hash, osn_view view)
{
    SecChunkedFile chunks, kept;
    chunks.Load(path);
    for(uint32_t i = 0; i < chunks.GetCount(); i++)
    {
        ProtectedView opened;
        const std::vector<uint8_t>& chunk = chunks.GetChunk(i);
        // Drops a chunk only when the hash opens it and it names this view; chunks of other
        // passcodes do not open and are carried over still encrypted, in their order.
        if(!OpensToValidView(chunk.data(), chunk.size(), hash, opened) || opened.view != view)
            kept.Append(chunks.GetChunk(i));
    }
    return kept.Save(path);
}

bool SaveCredentialFile(CredentialKeychain& keychain, const std::string& path,
                        const LocalUserCredential& record)
{
    uint8_t sealed[sizeof(LocalUserCredential) + CredentialKeychain::SEAL_OVERHEAD];
    return keychain.Seal(&record, sizeof(record), sealed) && ReplaceFileDurably(path, sealed, sizeof(sealed));
}

bool OpenCredential(const CredentialKeychain& keychain, const uint8_t* bytes, uint64_t len,
                    LocalUserCredential& out)
{
    // The length alone tells the forms apart: a record of exactly the struct's size is taken as
    // plain, while a sealed one is longer by SEAL_OVERHEAD.
    if(len == sizeof(LocalUserCredential))
    {
        std::memcpy(static_cast<void*>(&out), bytes, sizeof(out));
        return true;
    }
    return keychain.Open(bytes, len, reinterpret_cast<uint8_t*>(&out), sizeof(out));
}

bool LoadCredentialFile(const CredentialKeychain& keychain, const std::string& path, LocalUserCredential& out)
{
    // Wiped on return because the bytes may be a plain record.
    WipedBytes bytes;
    return ReadSmallFile(path, bytes) && OpenCredential(keychain, bytes.data(), bytes.size(), out);
}

bool ReadIntro(const std::string& path, LocalUserIntro& out)
{
    WipedBytes bytes;
    // The size must match exactly, so an intro written with a struct of another size is refused
    // rather than read in part.
    if(!ReadSmallFile(path, bytes) || bytes.size() != sizeof(LocalUserIntro))
        return false;
    std::memcpy(static_cast<void*>(&out), bytes.data(), sizeof(out));
    return true;
}

bool WriteIntro(const std::string& path, const LocalUserIntro& intro)
{
    return ReplaceFileDurably(path, &intro, sizeof(intro));
}
} // namespace osn
