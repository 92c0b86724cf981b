// The system helpers of the C interface that need no node, and the retired address calls.
#include "Nubo/core/os/sec/data_block.h"
#include "Nubo/core/rt/tos_file_size.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

#include <sodium.h>

#include <cstring>

extern "C"
{
    int32_t osn_sys_format_large_number(uint64_t n, char* out, uint32_t capacity)
    {
        const rt::tos::FileSize<false, true, ' '> text(n);
        const uint32_t length = uint32_t(text.GetLength()) - 1; // without the blank unit
        // A length equal to the capacity is refused as well, because the closing zero needs a
        // byte: five characters need a capacity of 6. The buffer is then left untouched.
        if(length >= capacity)
            return -1;
        std::memcpy(out, text.Begin(), length);
        out[length] = '\0';
        return int32_t(length);
    }

    bool osn_sys_verify(const osn_cstr* message, const osn_cstr* public_key, const osn_cstr* signature)
    {
        sec::DataBlock<crypto_sign_PUBLICKEYBYTES> key;
        sec::DataBlock<crypto_sign_BYTES> signed_bytes;
        // Both texts must decode to their full block before anything is verified; a malformed key
        // or signature answers false, just like a signature that does not match.
        if(!key.FromString(osn::ArgumentText(public_key)) ||
           !signed_bytes.FromString(osn::ArgumentText(signature)))
            return false;
        const rt::String_Ref text = osn::ArgumentText(message);
        // The library answers 0 for a valid signature, hence the comparison. The message is
        // checked as raw bytes with its length, so it may contain zeros.
        return crypto_sign_ed25519_verify_detached(signed_bytes.Bytes,
                                                   reinterpret_cast<const unsigned char*>(text.Begin()),
                                                   text.GetLength(), key.Bytes) == 0;
    }

    osn_cstr jrpc_address_resolve(...) { return {0, nullptr}; }
    osn_cstr jrpc_address_discard(...) { return {0, nullptr}; }
    osn_cstr jrpc_address_undiscard(...) { return {0, nullptr}; }
}
