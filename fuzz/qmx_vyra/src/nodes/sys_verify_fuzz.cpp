// Key and signature texts handed to the verification call: the input cut at "\x00\xff" into the
// message, the key text and the signature text. Whatever they hold the call answers; a true
// answer means libsodium accepts the decoded bytes too.
#include "Nubo/core/os/sec/data_block.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/input_parts.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"

#include <sodium.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts = fuzz::InputParts(data, size, 3);
    parts.resize(3);
    const osn_cstr message = {uint32_t(parts[0].size()), parts[0].data()};
    const osn_cstr key = {uint32_t(parts[1].size()), parts[1].data()};
    const osn_cstr signature = {uint32_t(parts[2].size()), parts[2].data()};
    if(!osn_sys_verify(&message, &key, &signature))
        return 0;
    sec::DataBlock<32> k;
    sec::DataBlock<64> s;
    fuzz::Check(k.FromString(rt::String_Ref(parts[1])) && s.FromString(rt::String_Ref(parts[2])));
    fuzz::Check(crypto_sign_ed25519_verify_detached(s.Bytes,
                                                    reinterpret_cast<const uint8_t*>(parts[0].data()),
                                                    parts[0].size(), k.Bytes) == 0);
    return 0;
}
