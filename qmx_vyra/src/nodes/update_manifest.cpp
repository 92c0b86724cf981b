/*
 * Judges an update manifest for one client, and separately checks a manifest's signature; neither
 * path calls the other. Judging keeps a fixed order: release notes and the latest version are read
 * first, so that the later outcomes carry them, then the minimum and the deprecated list may halt
 * the client, then the roll-out's coverage is weighed, and the plain version comparison comes
 * last. Checking parses the signature file, asks the caller's lookup about the key and only then
 * verifies the bytes.
 */
#include "qmx_vyra/src/nodes/update_manifest.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/crc.h"
#include "Nubo/core/rt/json_reader.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace osn
{
namespace
{
constexpr int MAX_DEPRECATED_ENTRIES = 100;

std::string_view View(const rt::String_Ref& text) { return {text.Begin(), size_t(text.GetLength())}; }
rt::String_Ref Ref(std::string_view text) { return rt::String_Ref(text.data(), text.size()); }

std::string_view Trimmed(std::string_view text)
{
    // The number parser accepts no leading blanks, so without this the second entry of "1.2, 1.3"
    // would not be read.
    while(!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while(!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string Unescaped(const rt::String_Ref& value)
{
    rt::String out;
    rt::JsonObject::UnescapeStringValue(value, out);
    return std::string(out.Begin(), size_t(out.GetLength()));
}

// The text up to the first carriage return or line feed.
std::string_view LineOf(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// A deprecated entry names the client: exactly, or every patch (patch -1) or every minor (-1) of a
// major.
bool Matches(const VersionNumbers& entry, const VersionNumbers& client)
{
    // Parse refuses negative numbers, so -1 can only mean a missing part. Entry "1.2" matches
    // 1.2.0 and 1.2.9, "1" matches 1.7.3, and "1.2.3" matches that version alone.
    if(entry.patch != -1)
        return entry.Combined() == client.Combined();
    return entry.major == client.major && (entry.minor == -1 || entry.minor == client.minor);
}

bool AnyDeprecatedMatch(std::string_view list, const VersionNumbers& client)
{
    for(int entries = 0; entries < MAX_DEPRECATED_ENTRIES; entries++)
    {
        size_t cut = list.find_first_of(",;");
        VersionNumbers entry = VersionNumbers::Parse(Ref(Trimmed(list.substr(0, cut))), -1);
        // An entry with no leading number has count 0 and is passed over, so an empty list or a
        // stray separator matches nobody. It still uses up one of the 100 turns.
        if(entry.count >= 1 && Matches(entry, client))
            return true;
        if(cut == std::string_view::npos)
            break;
        list.remove_prefix(cut + 1);
    }
    return false;
}

// The roll-out's share: this node is outside it when the checksum of the latest version and its
// DHT address lies above coverage of the 32-bit range.
bool OutsideCoverage(double coverage, const VersionNumbers& latest, const jxq::DhtAddress& node_id)
{
    // Twelve bytes of version, each number low byte first whatever the machine, then the address.
    // A node therefore gets the same answer each time for one release, while another version
    // spreads the nodes afresh.
    uint8_t data[12 + sizeof(node_id.Bytes)];
    const int32_t numbers[3] = {latest.major, latest.minor, latest.patch};
    for(int i = 0; i < 3; i++)
        for(int b = 0; b < 4; b++)
            data[i * 4 + b] = uint8_t(uint32_t(numbers[i]) >> (8 * b));
    std::memcpy(data + 12, node_id.Bytes, sizeof(node_id.Bytes));
    uint32_t spread = os::crc32(data, sizeof(data), 0);
    // A coverage of 0.25 puts the limit at 1073741823, so about a quarter of the checksums lie at
    // or below it. At 1.0 the limit is the largest 32-bit value and no node is outside.
    return spread > uint32_t(int64_t(coverage * 4294967295.0));
}

// The first differing part decides: against 2.0.0, client 1.9.9 has a newer major; against 1.5.0,
// client 1.4.9 has a newer minor. A newer patch is reported as a newer minor too, having no status
// of its own.
int32_t CompareWithLatest(const VersionNumbers& client, const VersionNumbers& latest)
{
    if(client.major != latest.major)
        return client.major > latest.major ? UPGRADE_CURRENT : UPGRADE_NEWER_MAJOR;
    if(client.minor != latest.minor)
        return client.minor > latest.minor ? UPGRADE_CURRENT : UPGRADE_NEWER_MINOR;
    return client.patch >= latest.patch ? UPGRADE_CURRENT : UPGRADE_NEWER_MINOR;
}
} // namespace

VersionNumbers VersionNumbers::Parse(const rt::String_Ref& text, int32_t missing)
{
    VersionNumbers version;
    int32_t* parts[3] = {&version.major, &version.minor, &version.patch};
    for(int32_t* part : parts)
        *part = missing;
    std::string_view rest = View(text);
    for(int32_t* part : parts)
    {
        size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        int32_t value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The whole piece must be a number that fits 32 bits. "2.5" read with -1 gives 2, 5, -1
        // and count 2; "2..7" stops at the empty piece with count 1, and the 7 is not read.
        if(piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value < 0)
            break; // this part and those after it are missing
        *part = value;
        version.count++;
        if(dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return version;
}

UpgradeJudgement JudgeUpgradeManifest(const rt::String_Ref& manifest, const VersionNumbers& client,
                                      const jxq::DhtAddress& node_id)
{
    UpgradeJudgement judgement;
    rt::JsonObject document(manifest);
    judgement.release_info = Unescaped(document.GetValue("release"));
    rt::JsonObject platform(document.GetValueRaw("macos"));
    // Without a section the status stays UPGRADE_UNKNOWN, but the top-level release notes read
    // above are still returned.
    if(platform.GetString().IsEmpty() || platform.IsEmptyObject())
        return judgement;
    std::string release = Unescaped(platform.GetValue("release"));
    if(!release.empty())
        judgement.release_info = release;
    VersionNumbers latest = VersionNumbers::Parse(platform.GetValue("latest"), 0);
    // Major and minor are both needed: "2.1" becomes "2.1.0", while "2" alone is put back to
    // 0.0.0. The text then stays empty and the comparison at the end finds nothing newer.
    if(latest.count >= 2)
        judgement.latest_version = std::to_string(latest.major) + "." + std::to_string(latest.minor) + "." +
                                   std::to_string(latest.patch);
    else
        latest = VersionNumbers();
    VersionNumbers minimum = VersionNumbers::Parse(platform.GetValue("minimum"), 0);
    // A minimum needs two parts as well, or it is ignored. Minimum "1.4" packs to 0x010400 and
    // client 1.3.9 to 0x010309, which is lower, so that client is halted.
    if((minimum.count >= 2 && client.Combined() < minimum.Combined()) ||
       AnyDeprecatedMatch(View(platform.GetValue("deprecated")), client))
    {
        judgement.halt = true;
        judgement.status = UPGRADE_REQUIRED;
        return judgement;
    }
    // The default of -1 makes a manifest without coverage skip this step and go straight to the
    // comparison.
    double coverage = platform.GetValueAs<double>("coverage", -1.0);
    if(coverage > 0 && OutsideCoverage(coverage, latest, node_id))
    {
        judgement.status = UPGRADE_REQUIRED;
        return judgement;
    }
    judgement.status = CompareWithLatest(client, latest);
    return judgement;
}

bool ManifestSignature::Parse(const rt::String_Ref& file)
{
    std::string_view text = View(file);
    size_t first = text.find(':'), last = text.rfind(':');
    std::string_view key = LineOf(first == std::string_view::npos ? text : text.substr(first + 1));
    std::string_view signature = LineOf(last == std::string_view::npos ? text : text.substr(last + 1));
    // The decoded length is tested before decoding, so that the signature fits its 64-byte array.
    // The key is already written by then, so the members may be used only after true.
    if(!os::Base32CrockfordDecode(public_key, sizeof(public_key), key.data(), key.size()) ||
       os::Base64DecodeLength(signature.data(), signature.size()) != sizeof(this->signature))
        return false;
    uint64_t length = sizeof(this->signature);
    return os::Base64Decode(this->signature, &length, signature.data(), signature.size()) &&
           length == sizeof(this->signature);
}

bool VerifyUpgradeManifest(const rt::String_Ref& manifest, const rt::String_Ref& signature_file,
                           const TrustedSignerLookup& trusted)
{
    ManifestSignature parsed;
    // An empty std::function throws when called, so it is tested before the lookup runs; with no
    // lookup, no key is accepted.
    if(!parsed.Parse(signature_file) || !trusted || !trusted(parsed.public_key))
        return false;
    // The signature covers the manifest's exact bytes, so even a changed space makes it fail.
    // libsodium answers 0 for a match.
    return crypto_sign_ed25519_verify_detached(parsed.signature,
                                               reinterpret_cast<const unsigned char*>(manifest.Begin()),
                                               manifest.GetLength(), parsed.public_key) == 0;
}
} // namespace osn
