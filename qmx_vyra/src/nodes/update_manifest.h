#pragma once
// The update manifest and its detached signature: what the maker's update server publishes, read
// and judged without side effects so that the node, the C interface and the fuzzers share it.
//
// A manifest is the JSON object from its first "{" on. Its "macos" section (the server's format
// names the platform so) gives "latest", "minimum", "deprecated" and "coverage"; the top-level
// "release" gives release notes that the section's own "release" replaces when not empty.
//
// Threads: the functions keep no state; any thread may call any of them at once.
// On failure: a manifest without a usable section is judged UPGRADE_UNKNOWN; a signature that does
// not parse, names a key that is not trusted or does not verify answers false.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>
#include <functional>
#include <string>

namespace osn
{
enum UpgradeStatus : int32_t
{
    UPGRADE_UNKNOWN = -1,
    UPGRADE_CURRENT = 0,
    UPGRADE_NEWER_MAJOR = 1,
    UPGRADE_NEWER_MINOR = 2,
    UPGRADE_REQUIRED = 3,
};

// Up to three numbers; a part that is absent is `missing` (0 for versions compared whole, -1 for
// the deprecated entries, where it means "any").
struct VersionNumbers
{
    int32_t major = 0, minor = 0, patch = 0;
    int count = 0; // the leading parts that are numbers

    static VersionNumbers Parse(const rt::String_Ref& text, int32_t missing);
    // (major << 16) | (minor << 8) | patch as a signed 32-bit value.
    int32_t Combined() const
    {
        return int32_t((uint32_t(major) << 16) | (uint32_t(minor) << 8) | uint32_t(patch));
    }
};

struct UpgradeJudgement
{
    int32_t status = UPGRADE_UNKNOWN;
    std::string latest_version; // "major.minor.patch", empty when "latest" gives no version
    std::string release_info;
    // The minimum or a deprecated entry excludes the client: the network core must halt.
    bool halt = false;
};

// The judgement of a manifest for a client of that version on the node with that DHT address
// (the address spreads a partial roll-out over the nodes).
UpgradeJudgement JudgeUpgradeManifest(const rt::String_Ref& manifest, const VersionNumbers& client,
                                      const jxq::DhtAddress& node_id);

// The signature file: the key after the first ":" up to its line's end, the signature after the
// last ":" up to its line's end; a text without ":" is the whole text for each.
struct ManifestSignature
{
    uint8_t public_key[32];
    uint8_t signature[64];

    // False unless the key is 32 bytes of Crockford Base32 and the signature 64 bytes of Base64.
    bool Parse(const rt::String_Ref& file);
};

// Whether a 32-byte Ed25519 key is one the node trusts to sign manifests.
using TrustedSignerLookup = std::function<bool(const uint8_t public_key[32])>;

// True when the signature file parses, names a trusted key, and its Ed25519 detached signature
// verifies over the manifest's bytes.
bool VerifyUpgradeManifest(const rt::String_Ref& manifest, const rt::String_Ref& signature_file,
                           const TrustedSignerLookup& trusted);
} // namespace osn
