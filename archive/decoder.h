// The decoder's state and its inner operations. Only the decoder and its
// tests use these; the worker needs only archive.h. Stream format in
// FORMAT.md.
#pragma once

#include <cstdint>

#include "archive/archive.h"

constexpr USHORT TOKEN_BYTES_MAX = 17;  // longest match: length field 15, plus 2
constexpr USHORT WIDTH_MAX = 10;        // position field width from 513 bytes on

// The ring is not a buffer of its own. Output byte k of the entry lives at
// OutputBuffer[k mod 16384] until it is overwritten 16384 bytes later, and
// since blocks are written only when OutputBuffer is full, OutputCount is k
// mod 16384 for the next byte k. Ring position q before the token that starts
// at byte N is therefore byte N - d, d = ((N - 1 - q) mod 1024) + 1, which is
// still in OutputBuffer; for N - d < 0 (an early match reaching positions no
// byte has reached yet) it is one of the last 1024 bytes of OutputBuffer,
// which DecodeEntry fills with spaces at every entry's start and which the
// entry's own output reaches only after byte 15360, when nothing needs the
// spaces any more.
struct DecoderState {
  // The stream's next BitCount bits, the first at bit 63. The bits below
  // them are zero or the stream's own following bits, so bytes may be ORed
  // in again at BitCount.
  std::uint64_t BitBuffer;
  USHORT BitCount;
  USHORT InputPos;     // next byte of InputBuffer
  USHORT InputFill;    // bytes in InputBuffer
  UCHAR CurrentByte;   // the byte NextPackedByte delivered last
  USHORT OutputCount;  // bytes waiting in OutputBuffer; below 16384 between tokens
  UCHAR TokenLength;   // bytes in TokenBytes: 1 for a literal, L + 2 for a match
  UCHAR TokenBytes[TOKEN_BYTES_MAX];
  USHORT OffsetWidth;           // W for the next match
  std::int32_t WidthThreshold;  // WidthCounter value at which W grows next: 1, 2, 4 ... 1024
  std::int32_t WidthCounter;    // bytes produced minus one, stops at 1023
  bool LiteralRuns;             // the fast path's last batch gave under two bytes a packed byte
};
extern DecoderState Decoder;
// Whether the fast path takes runs of literals with the processor's bit
// gather instruction: set at start where it has a fast one. The tests turn
// it off to check the other way too.
extern bool DecoderGathersBits;
// Whether the fast path runs its build for x86-64-v3 processors (BMI2,
// AVX2): set at start where the processor has them. The tests turn it off
// to check the other build too.
extern bool DecoderWideInstructions;

// The next count bits (0 to 16), first bit most significant. 0 when
// the error word is set or the packed bytes run out first.
USHORT ReadBits(USHORT count, USHORT *value);
// The next packed byte into CurrentByte; reads the archive in pieces of at
// most 16384 bytes and never past the entry's last packed byte. 0 when
// the error word is set, at the entry's end, or on a short read (323).
USHORT NextPackedByte();
// Copies count ring bytes from position on (taken mod 1024, as the ring was
// before the current token) into TokenBytes.
void WindowCopy(USHORT position, USHORT count);
// Appends the first count TokenBytes to the output and so to the ring,
// writing OutputBuffer out each time it fills, and grows W as bytes arrive.
void WindowStore(USHORT count);
