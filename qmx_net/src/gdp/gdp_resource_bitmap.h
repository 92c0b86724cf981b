#pragma once
// jxq::GDP_ResourceBitmap: which 1024-byte pieces of an item are present, with the count and the
// bytes of those set. Piece i covers bytes [1024·i, 1024·i + 1024); the last piece is shorter
// unless the total is a multiple of 1024.
//
// Threads: none of its own; its owner's lock guards it.
// On failure: Init answers false when the words cannot be allocated (the bitmap stays empty);
// pieces out of range are neither set nor present.
#include <cstdint>
#include <vector>

namespace jxq
{
class GDP_ResourceBitmap
{
public:
    bool Init(int32_t total);
    // False when the piece is out of range or already set.
    bool SetBit(int32_t piece);
    bool GetBit(int32_t piece) const;
    // 1024, the last piece's length for the last piece, -1 out of range.
    int32_t GetPieceDataLength(int32_t piece) const;
    bool IsFull() const { return _count_set == _piece_count; }
    bool IsEmpty() const { return _words.empty(); }
    int32_t GetPieceCount() const { return _piece_count; }
    int32_t GetBytesSet() const { return _bytes_set; }
    int32_t GetCountSet() const { return _count_set; }
    // The first piece not set, -1 when all are.
    int32_t FirstMissing() const;

private:
    int32_t _total = 0;
    int32_t _piece_count = 0;
    int32_t _last_piece_length = 0;
    int32_t _bytes_set = 0;
    int32_t _count_set = 0;
    std::vector<uint32_t> _words;
};
} // namespace jxq
