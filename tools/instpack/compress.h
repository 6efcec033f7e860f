// The archive tool's compressor: packs one entry into the installer's packed
// stream (literal and match tokens over a 1024-byte ring; see
// archive/FORMAT.md) with the fewest packed bytes the stream can hold.
//
// Why the minimum is reachable: a token's cost in bits depends only on where
// it starts (a literal is 9 bits, a match 1 + W + 4 with W fixed by the count
// of bytes produced before it), so the cheapest stream is a shortest path over
// output positions. At each position every match length from 2 up to the
// longest match there is available (a prefix of a match is a match), so the
// longest match per position is all the path search needs.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

constexpr std::size_t RING_SIZE = 1024;   // the decoder's ring
constexpr unsigned MATCH_MIN = 2;         // match lengths 2..17 (field L + 2)
constexpr unsigned MATCH_MAX = 17;
constexpr unsigned LITERAL_BITS = 9;      // flag + byte
constexpr unsigned RING_FILL = 0x20;      // every ring position at an entry's start

// W: the width of a match's position field when `produced` bytes of the entry
// have been produced before the token: 0 for 0 and 1, else the bit length of
// produced - 1, at most 10.
constexpr unsigned PositionWidth(std::uint64_t produced) {
  return produced <= 1 ? 0 : std::min(10u, static_cast<unsigned>(std::bit_width(produced - 1)));
}

// Bits of one match token starting after `produced` bytes.
constexpr unsigned MatchBits(std::uint64_t produced) { return 1 + PositionWidth(produced) + 4; }

// Packs input into the stream with the fewest bits there are, and so the
// fewest bytes; replaces `packed` with the bytes (the last one zero-filled).
// Returns the number of token bits, or PACK_NO_MEMORY (packed left empty) when
// the workspace cannot be had. An empty input packs into no bytes.
std::uint64_t PackStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &packed);

// What PackInPieces hands the packed stream to.
class PackSink {
 public:
  virtual ~PackSink() = default;
  // Once, before the first piece, with the stream's size in bytes; false
  // stops the packing.
  virtual bool Begin(std::uint64_t bytes) = 0;
  // The next piece of the stream, at most 64 KiB; false stops the packing.
  virtual bool Write(std::span<const std::uint8_t> piece) = 0;
};

// PackInPieces's result when fill, Begin or Write returned false.
constexpr std::uint64_t PACK_ABORTED = ~std::uint64_t{0} - 1;
// PackStream's and PackInPieces's result when the workspace of
// PackWorkspaceBytes(size), about 4 bytes a byte of input, cannot be
// allocated. There is no other limit on the size.
constexpr std::uint64_t PACK_NO_MEMORY = ~std::uint64_t{0};

// PackStream for an input of `size` bytes that fill writes, once, into the
// span it is given (exactly `size` bytes): the input is read straight into
// the compressor's own copy of it, and the stream goes to out in pieces as
// it is written, so that nothing but PackWorkspaceBytes(size) is held. The
// stream and its bits are PackStream's for the same input. `searched`, when
// given, counts the input bytes whose search is done (from several threads).
// Returns the bits, PACK_NO_MEMORY (nothing filled or written), or
// PACK_ABORTED.
std::uint64_t PackInPieces(std::size_t size, const std::function<bool(std::span<std::uint8_t>)> &fill, PackSink &out,
                           std::atomic<std::uint64_t> *searched = nullptr);

// For every output position k of input, the longest match the stream allows
// there (0 when not even 2 bytes match), capped at 17 and at the bytes left,
// and one ring position that gives it (0 when there is none). Both spans must
// hold input.size() entries. This is the search PackStream runs.
void FindLongestMatches(std::span<const std::uint8_t> input, std::span<std::uint8_t> length,
                        std::span<std::uint16_t> position);

// Bytes PackInPieces allocates for an input of `size` bytes: the padded copy
// of the input and the longest match and its ring position per byte (4 bytes
// a byte), the piece of stream being written, plus what each searching
// thread allocates at most (one bitmap per byte value over a block of
// positions, and the match sets of one position; for size 0, about 300 KB).
// PackStream holds the packed stream beside it.
std::size_t PackWorkspaceBytes(std::size_t size);
