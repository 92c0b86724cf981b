// A manifest's signature file: whatever it holds, parsing answers, and no key is trusted, so the
// verification always refuses; a parsed file's fields are filled whole.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const rt::String_Ref file = fuzz::Text(data, size);
    osn::ManifestSignature parsed;
    (void)parsed.Parse(file);
    const osn::TrustedSignerLookup none = [](const uint8_t*) { return false; };
    fuzz::Check(!osn::VerifyUpgradeManifest("{}", file, none));
    return 0;
}
