/*
 * Checks three checksums, crc32c, crc32 and crc64, against known values, against zlib and against
 * themselves fed in different step sizes. A result can be passed back in as the last argument to
 * go on with the bytes that follow, and feeding one byte at a time in this way gives the reference
 * for the faster paths that take many at once. The public crc32 returns zlib's value in reverse
 * byte order, so comparisons between the two swap bytes.
 */
#include "Nubo/core/os/crc.h"

#include "Nubo/core/os/crc_folding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
const char CHECK[] = "123456789";
}

TEST(Crc, CheckValues)
{
    EXPECT_EQ(os::crc32c(CHECK, 9, 0), 0xE3069283u);
    // zlib's value for this text is 0xCBF43926; with its four bytes reversed it reads 0x2639F4CB.
    EXPECT_EQ(os::crc32(CHECK, 9, 0), 0x2639F4CBu);
    EXPECT_EQ(os::crc64(CHECK, 9, 0), 0x2B9C7EE4E2780C8Aull);
}

TEST(Crc, ContinuesFromAPreviousValue)
{
    EXPECT_EQ(os::crc32c(CHECK + 4, 5, os::crc32c(CHECK, 4, 0)), os::crc32c(CHECK, 9, 0));
    EXPECT_EQ(os::crc32(CHECK + 4, 5, os::crc32(CHECK, 4, 0)), os::crc32(CHECK, 9, 0));
    EXPECT_EQ(os::crc64(CHECK + 4, 5, os::crc64(CHECK, 4, 0)), os::crc64(CHECK, 9, 0));
}

TEST(Crc, EmptyAndZeroInput)
{
    EXPECT_EQ(os::crc64(nullptr, 0, 0x1234567890ull), 0x1234567890ull);
    // A zero byte leaves a zero crc64 unchanged, so from a start of 0, leading zero bytes do not
    // show in the result.
    EXPECT_EQ(os::crc64("\0", 1, 0), 0u);
    EXPECT_EQ(os::crc32c(nullptr, 0, 0), 0u);
    EXPECT_EQ(os::crc32(nullptr, 0, 0), 0u);
}

TEST(Crc, Crc32IsZlibsWithItsBytesReversed)
{
    unsigned char data[1000];
    for(unsigned i = 0; i < sizeof(data); i++)
        data[i] = uint8_t(i * 7 + 3);
    uint32_t expected = __builtin_bswap32(uint32_t(crc32(0, data, sizeof(data))));
    EXPECT_EQ(os::crc32(data, sizeof(data), 0), expected);
}

TEST(Crc, EightByteStepsAgreeWithByteSteps)
{
    unsigned char data[67];
    for(unsigned i = 0; i < sizeof(data); i++)
        data[i] = uint8_t(i * 151 + 7);
    // The starts shift the data against eight-byte alignment, and the lengths 0, 5, 10 up to 65
    // leave every remainder from 0 to 7 when divided by eight.
    for(unsigned start = 0; start < 3; start++)
        for(unsigned len = 0; len + start <= sizeof(data); len += 5)
        {
            uint32_t c = 0, k = 0;
            uint64_t w = 0;
            for(unsigned i = 0; i < len; i++)
            {
                c = os::crc32c(data + start + i, 1, c);
                k = os::crc32(data + start + i, 1, k);
                w = os::crc64(data + start + i, 1, w);
            }
            EXPECT_EQ(os::crc32c(data + start, len, 0), c) << start << "+" << len;
            EXPECT_EQ(os::crc32(data + start, len, 0), k) << start << "+" << len;
            EXPECT_EQ(os::crc64(data + start, len, 0), w) << start << "+" << len;
        }
}

// Every kernel this processor has, and the public CRC-32C and CRC-32, against the table code (zlib
// for CRC-32): every length from 0 to 4096 at every offset within a 64-byte line, from a fresh and
// from a running value. The reference's value for length n + 1 continues its value for n by one
// byte.
TEST(Crc, EveryKernelAgreesWithTheTableOnEveryLengthAndOffset)
{
    using os::_details::CrcKernel;
    // The largest offset, 63, plus 4096 is 4159, the last valid index; the loop reads p[len] there
    // when it moves the references on after the final length.
    std::vector<uint8_t> data(4096 + 64);
    std::mt19937_64 random(24);
    for(auto& b : data)
        b = uint8_t(random());
    for(CrcKernel kernel : {CrcKernel::CLMUL, CrcKernel::CLMUL512})
    {
        // A kernel the processor lacks is left out without a failure, so a pass says nothing about
        // it.
        if(!os::_details::CrcKernelAvailable(kernel))
            continue;
        for(unsigned offset = 0; offset < 64; offset++)
        {
            const uint8_t* p = data.data() + offset;
            uint32_t running32 = offset % 2 ? 0 : uint32_t(random()), table32 = running32;
            uint32_t zip = running32;
            uint64_t running64 = offset % 2 ? 0 : random(), table64 = running64;
            for(uint64_t len = 0; len <= 4096; len++)
            {
                ASSERT_EQ(os::_details::Crc32cWith(kernel, p, len, running32), table32)
                    << "kernel " << int(kernel) << ", offset " << offset << ", length " << len;
                ASSERT_EQ(os::_details::Crc64With(kernel, p, len, running64), table64)
                    << "kernel " << int(kernel) << ", offset " << offset << ", length " << len;
                ASSERT_EQ(os::_details::Crc32With(kernel, p, len, running32), zip)
                    << "kernel " << int(kernel) << ", offset " << offset << ", length " << len;
                if(kernel == CrcKernel::CLMUL && offset < 8) // the fallback, once
                {
                    ASSERT_EQ(os::_details::Crc32With(CrcKernel::TABLE, p, len, running32), zip)
                        << "offset " << offset << ", length " << len;
                }
                // The public form, which takes short inputs inline, then three chains, then folds
                // as Crc32cWith does.
                if(len < os::_details::CRC32C_FOLD_MINIMUM + 64)
                {
                    ASSERT_EQ(os::crc32c(p, len, running32), table32)
                        << "offset " << offset << ", length " << len;
                    // Crc32With works in zlib's byte order and the public form in the reversed
                    // one, so both the running value going in and the expected value are swapped.
                    ASSERT_EQ(os::crc32(p, len, __builtin_bswap32(running32)), __builtin_bswap32(zip))
                        << "offset " << offset << ", length " << len;
                }
                // These updates must follow the checks: until here the references cover exactly
                // len bytes, and only now do they take in the next one.
                table32 = os::_details::Crc32cWith(CrcKernel::TABLE, p + len, 1, table32);
                table64 = os::_details::Crc64With(CrcKernel::TABLE, p + len, 1, table64);
                zip = uint32_t(crc32(zip, p + len, 1));
            }
        }
    }
}
