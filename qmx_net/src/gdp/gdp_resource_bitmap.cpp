/*
 * Holds one bit per piece in 32-bit words and updates the piece and byte counts as each bit is
 * set, so progress and fullness need no scan. Before a successful Init there are no pieces, and
 * every index is out of range.
 */
#include "qmx_net/src/gdp/gdp_resource_bitmap.h"

#include "qmx_net/src/gdp/gdp_base.h"

#include <bit>
#include <new>

namespace jxq
{
bool GDP_ResourceBitmap::Init(int32_t total)
{
    *this = GDP_ResourceBitmap();
    if(total < 0)
        return false;
    // Rounded up in 64 bits, since the sum can pass the 32-bit range: 2500 bytes give 3 pieces,
    // the last of 452.
    const int32_t pieces = int32_t((int64_t(total) + GDP_PIECE_SIZE - 1) / GDP_PIECE_SIZE);
    try
    {
        _words.assign(size_t(pieces + 31) / 32, 0);
    }
    catch(const std::bad_alloc&)
    {
        return false;
    }
    _total = total;
    _piece_count = pieces;
    _last_piece_length = total % int32_t(GDP_PIECE_SIZE) ? total % int32_t(GDP_PIECE_SIZE) : GDP_PIECE_SIZE;
    return true;
}

bool GDP_ResourceBitmap::SetBit(int32_t piece)
{
    // Refusing a set bit keeps duplicates out of both counts.
    if(piece < 0 || piece >= _piece_count || GetBit(piece))
        return false;
    _words[piece / 32] |= 1u << (piece % 32);
    _count_set++;
    _bytes_set += GetPieceDataLength(piece);
    return true;
}

bool GDP_ResourceBitmap::GetBit(int32_t piece) const
{
    return piece >= 0 && piece < _piece_count && (_words[piece / 32] >> (piece % 32) & 1);
}

int32_t GDP_ResourceBitmap::GetPieceDataLength(int32_t piece) const
{
    if(piece < 0 || piece >= _piece_count)
        return -1;
    return piece == _piece_count - 1 ? _last_piece_length : int32_t(GDP_PIECE_SIZE);
}

int32_t GDP_ResourceBitmap::FirstMissing() const
{
    for(size_t w = 0; w < _words.size(); w++)
        if(~_words[w])
        {
            // Bits past the last piece stay 0, so with 3 pieces all set this finds 3, which is out
            // of range and becomes -1.
            int32_t piece = int32_t(w * 32) + std::countr_one(_words[w]);
            return piece < _piece_count ? piece : -1;
        }
    return -1;
}
} // namespace jxq
