#pragma once
// The one-shot digest that the SHA wrappers share. Threads: any number at once. On failure: false,
// and the digest's `size` bytes are all zero.
#include <cstdint>

struct evp_md_st;

namespace ext::ipp::_details
{
bool EvpDigest(const evp_md_st* md, const void* data, uint64_t len, uint8_t* digest, uint32_t size);
} // namespace ext::ipp::_details
