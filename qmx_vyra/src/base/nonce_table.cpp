#include "qmx_vyra/src/base/nonce_table.h"

#include "qmx_net/src/dht/mwc_generator.h"

#include <utility>

namespace osn
{
namespace
{
// Each column is 0 to 255 shuffled (Fisher-Yates) by the multiply-with-carry pair seeded with a
// fixed word and the column's index.
struct Table
{
    NonceTable t;
    Table()
    {
        constexpr uint32_t SEED = 0x6E6F6E63; // fixed for good: nonces of every node use it
        for(uint32_t column = 0; column < 256; column++)
        {
            jxq::_details::MwcGenerator random;
            random.Seed(SEED + column);
            for(uint32_t row = 0; row < 256; row++)
                t[row][column] = uint8_t(row);
            for(uint32_t row = 255; row > 0; row--)
                std::swap(t[row][column], t[random.Next() % (row + 1)][column]);
        }
    }
};
} // namespace

const NonceTable& GetNonceTable()
{
    static const Table table;
    return table.t;
}
} // namespace osn
