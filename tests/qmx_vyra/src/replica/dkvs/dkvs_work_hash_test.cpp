// The work hash loop gives the work values of the plain definition, for any fields and nonces, on
// both paths (the SHA extensions' where the processor has them, and OpenSSL's).
#include "qmx_vyra/src/replica/dkvs/dkvs_work_hash.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
TEST(DkvsWorkHash, TheValuesOfThePlainDefinition)
{
    std::mt19937_64 rng(5);
    for(int task = 0; task < 20; task++)
    {
        osn::HashValue id;
        for(uint8_t& b : id.Bytes)
            b = uint8_t(rng());
        const int64_t timestamp = int64_t(rng()), work_time = int64_t(rng());
        const uint32_t size = uint32_t(rng());
        const osn::DkvsWorkHash fast(timestamp, size, id, work_time),
            plain(timestamp, size, id, work_time, false);
        const uint64_t start = task == 0 ? 0xFFFFFFFFull - 50 : rng(); // across the nonce's word boundary
        for(uint64_t nonce = start; nonce != start + 100; nonce++)
        {
            const uint64_t expected = osn::DkvsWork::GetWorkValue(nonce, timestamp, size, id, work_time);
            ASSERT_EQ(fast.ValueOf(nonce), expected) << "task " << task << " nonce " << nonce;
            ASSERT_EQ(plain.ValueOf(nonce), expected) << "task " << task << " nonce " << nonce;
        }
    }
    RecordProperty("sha_extensions", osn::DkvsWorkHash::HasShaExtensions() ? "yes" : "no");
}
} // namespace
