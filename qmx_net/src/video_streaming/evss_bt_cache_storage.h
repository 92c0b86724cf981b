#pragma once
// jxq::BTCacheStorage: the pieces of one torrent, kept in memory only. It holds at most limit + 1
// pieces: a write first drops the piece written least recently when more than limit are held
// (reads do not count as use). Each piece is a block of its own, shared with whoever read it, so a
// read's bytes stay valid after the cache has dropped their piece.
//
// Threads: any; one lock covers the table.
// On failure: a piece that is not held, or a start at or past its end, answers the error "no such
// file or directory" (as a missing file would); a write that does not fit its piece, or names a
// piece outside the torrent, is dropped.
#include "Nubo/core/os/critical_section.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/span.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace jxq
{
class BTCacheStorage
{
public:
    using Piece = std::shared_ptr<std::vector<char>>;
    static constexpr int BLOCK_SIZE = 16384; // of the v2 block hashes

    BTCacheStorage(const lt::file_storage& files, uint32_t limit);
    // The answer for a piece that is not held: "no such file or directory" while reading.
    static lt::storage_error NotHeld();

    int PieceSize(int piece) const;
    void WritePiece(const char* bytes, int length, int piece, int offset);
    // The bytes from start (at most length), inside the block that holds them.
    bool ReadPiece(int piece, int start, int length, Piece& holder, char*& data, int& read,
                   lt::storage_error& error) const;
    // SHA-1 of the whole piece; blocks, when not empty, takes the SHA-256 of each 16 KiB block.
    lt::sha1_hash Hash(int piece, lt::span<lt::sha256_hash> blocks, lt::storage_error& error) const;
    // SHA-256 of the 16 KiB block at offset (shorter at the piece's end).
    lt::sha256_hash Hash2(int piece, int offset, lt::storage_error& error) const;
    void RemovePiece(int piece);
    void ClearPiece();
    size_t Count() const;
    bool Holds(int piece) const;

private:
    struct Entry
    {
        Piece bytes;
        std::list<int>::iterator order;
    };

    const lt::file_storage _files;
    const uint32_t _limit;
    mutable os::CriticalSection _lock;
    std::unordered_map<int, Entry> _pieces;
    std::list<int> _order; // least recently written first

    // The held piece, or null; under the lock.
    Piece _Find(int piece) const;
};
} // namespace jxq
