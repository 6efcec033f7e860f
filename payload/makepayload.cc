// Makes the demo product's files: deterministic stand-ins with the look of
// what they are named after (program images with code, strings and padding;
// help and book text; keyboard and code page tables; a REXX command file), so
// that the archive packs them as it would pack the real thing.
//
//   makepayload OUTDIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// xorshift64*: the same files on every build.
struct Random {
  // Must start at a value other than zero: shifts and XORs of zero give zero, so Next() would
  // return 0 for ever. Next() changes it in place, so every draw shifts the outcome of the ones
  // after it.
  std::uint64_t state;
  std::uint32_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The product wraps at 64 bits, and its upper half is the result.
    return static_cast<std::uint32_t>((state * 2685821657736338717ULL) >> 32);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor. Below(4) used as a condition is
  // therefore true about three times in four.
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// Each word must begin with a lower-case ASCII letter, because AppendProse makes capitals by
// arithmetic: 'h' - 'a' + 'A' is 'H'.
const char *const Words[] = {
    "host",     "session",  "screen",  "keyboard", "terminal", "field",   "cursor",   "attribute",
    "printer",  "transfer", "file",    "window",   "profile",  "macro",   "the",      "a",
    "of",       "to",       "and",     "is",       "in",       "for",     "with",     "you",
    "can",      "select",   "press",   "enter",    "display",  "connection", "logical", "unit",
    "link",     "emulator", "program", "command",  "option",   "menu",    "status",   "line",
    "character", "code",    "page",    "send",     "receive",  "workstation", "user",  "data",
};

// A literal passed here becomes a view that stops before its terminating zero, so callers that
// want a zero in the file push one themselves.
void AppendText(Bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Sentences of the vocabulary, CR LF line ends, wrapped near 72 columns.
void AppendProse(Bytes &out, Random &rng, std::size_t bytes) {
  std::size_t column = 0;
  // Counted from the present end, so prose can follow other content. The size is tested once per
  // word, and the text may run past the target by a word and its punctuation; callers cut to the
  // exact size.
  std::size_t target = out.size() + bytes;
  bool capital = true;
  while (out.size() < target) {
    std::string word = Words[rng.Below(sizeof Words / sizeof *Words)];
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    // The separating blank is not counted in this test. At column 65 a 7-letter word gives 72 and
    // stays, and with its blank the line reaches 73. A full stop is not counted at all.
    if (column + word.size() > 72) {
      AppendText(out, "\r\n");
      column = 0;
    } else if (column > 0) {
      out.push_back(' ');
      ++column;
    }
    AppendText(out, word);
    column += word.size();
    // About one word in nine ends a sentence, and about one sentence in five also ends the
    // paragraph.
    if (rng.Below(9) == 0) {
      out.push_back('.');
      capital = true;
      if (rng.Below(5) == 0) {
        AppendText(out, "\r\n\r\n");
        column = 0;
      }
    }
  }
}

// A program image: a DOS stub, a header, a code section of instruction-like
// bytes with recurring sequences, a string table and zero padding.
Bytes MakeProgram(Random &rng, std::size_t size, std::string_view name) {
  // The stub text starts at 0x40 and must end before 0x80. It has 47 bytes without its zero, so it
  // fills 0x40 to 0x6E.
  Bytes out(0x80, 0);
  out[0] = 'M';
  out[1] = 'Z';
  // The field at 0x3C of a DOS header holds the file offset of the new header. The buffer is
  // exactly 0x80 bytes long when "LX" is appended, so the two agree; change them together.
  out[0x3C] = 0x80;
  const char stub[] = "This program cannot be run in a DOS session.\r\n$";
  std::memcpy(out.data() + 0x40, stub, sizeof stub - 1);
  AppendText(out, "LX");
  out.resize(0x200, 0);
  std::vector<Bytes> idioms;
  for (int i = 0; i < 64; ++i) {
    // Sequences are 4 to 15 bytes long. About three bytes in four come from 0x50 to 0x8F, which
    // keeps the distribution uneven and so compressible.
    Bytes idiom(4 + rng.Below(12));
    for (auto &b : idiom) b = static_cast<unsigned char>(rng.Below(4) ? 0x50 + rng.Below(64) : rng.Below(256));
    idioms.push_back(idiom);
  }
  std::size_t codeEnd = size * 3 / 4;
  while (out.size() < codeEnd) {
    if (rng.Below(3)) {
      // The product of two draws is at most 15 * 3 = 45 and is often 0, so a few sequences recur
      // far more than the others.
      const Bytes &idiom = idioms[rng.Below(16) * rng.Below(4)];
      out.insert(out.end(), idiom.begin(), idiom.end());
    } else {
      out.push_back(static_cast<unsigned char>(rng.Below(256)));
    }
  }
  AppendText(out, name);
  out.push_back(0);
  // With code up to three quarters and prose of one eighth, about one eighth is left for zeros.
  // For 64 KB that is 49152 + 8192 bytes, then roughly 8000 of padding.
  AppendProse(out, rng, size / 8);
  out.resize(size, 0);
  return out;
}

// A table of fixed records: key tables and code page maps.
Bytes MakeTable(Random &rng, std::size_t records, std::size_t recordSize) {
  Bytes out;
  AppendText(out, "TVLTABLE");
  // Each record begins with its index, low byte first: record 0x0123 starts 23 01. Of the
  // remaining bytes about three in four follow a slow ramp from index and position, and the others
  // are random. The size is 8 + records * recordSize, for example 8 + 2048 * 12 = 24584.
  for (std::size_t i = 0; i < records; ++i)
    for (std::size_t j = 0; j < recordSize; ++j)
      out.push_back(static_cast<unsigned char>(j < 2 ? i >> (8 * j) : (rng.Below(4) ? (i + j) & 0x7F : rng.Below(256))));
  return out;
}

Bytes MakeBook(Random &rng, std::string_view title, std::size_t size) {
  Bytes out;
  AppendText(out, "HSP\x10");
  AppendText(out, title);
  AppendText(out, "\r\n\r\n");
  // Whole chapters of 4000 to 15999 bytes of prose are added until the size is reached, so the
  // last one usually overshoots.
  for (int chapter = 1; out.size() < size; ++chapter) {
    AppendText(out, "Chapter " + std::to_string(chapter) + "\r\n\r\n");
    AppendProse(out, rng, 4000 + rng.Below(12000));
    AppendText(out, "\r\n\r\n");
  }
  // Cuts the overshoot, possibly in the middle of a word, to give exactly the size asked for.
  out.resize(size);
  return out;
}

const char DemoCommand[] =
    "/* HLLDEMO.CMD: reads the first line of the host screen through HLLAPI */\r\n"
    "call RxFuncAdd 'HllapiInit', 'HLLAPI32', 'HllapiInit'\r\n"
    "call HllapiInit\r\n"
    "rc = Hllapi('Connect', 'A')\r\n"
    "if rc <> 0 then do\r\n"
    "  say 'Session A is not available (rc' rc')'\r\n"
    "  exit rc\r\n"
    "end\r\n"
    "screen = Hllapi('Copy_PS_to_str', 1, 80)\r\n"
    "say 'Host says:' strip(screen)\r\n"
    "call Hllapi 'Disconnect'\r\n"
    "exit 0\r\n";

bool WriteFile(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and the close counts too, since buffered bytes
  // may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makepayload OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  // One generator serves the whole list below, and the initializers run in the order written.
  // Adding, moving or resizing a generated entry therefore changes the bytes of those after it.
  // HLLDEMO.CMD draws nothing.
  Random rng{0x54564C32ULL};
  struct Output {
    const char *name;
    Bytes bytes;
  } outputs[] = {
      {"TVL.EXE", MakeProgram(rng, 640 * 1024, "TVL.EXE")},
      {"TVL.HLP", MakeBook(rng, "Tervalo/2 Help", 300 * 1024)},
      {"TVLKEYB.DAT", MakeTable(rng, 2048, 12)},
      {"TVLCPG.DAT", MakeTable(rng, 256 * 16, 4)},
      {"TVLGUIDE.INF", MakeBook(rng, "Tervalo/2 User's Guide", 1100 * 1024)},
      {"HLLAPI32.DLL", MakeProgram(rng, 180 * 1024, "HLLAPI32.DLL")},
      {"HLLPM.DLL", MakeProgram(rng, 96 * 1024, "HLLPM.DLL")},
      {"HLLDEMO.CMD", Bytes(DemoCommand, DemoCommand + sizeof DemoCommand - 1)},
      {"SEND.EXE", MakeProgram(rng, 72 * 1024, "SEND.EXE")},
      {"RECEIVE.EXE", MakeProgram(rng, 76 * 1024, "RECEIVE.EXE")},
      {"DAS2REXX.EXE", MakeProgram(rng, 120 * 1024, "DAS2REXX.EXE")},
      {"DASVERBS.DAT", MakeTable(rng, 900, 24)},
      {"KEYSHOW.EXE", MakeProgram(rng, 64 * 1024, "KEYSHOW.EXE")},
  };
  // All contents are already in memory here. OUTDIR must exist, as fopen makes no folders; the
  // first failure stops the run and leaves earlier files in place.
  for (const Output &output : outputs) {
    if (!WriteFile(dir + "/" + output.name, output.bytes)) {
      std::fprintf(stderr, "makepayload: cannot write %s/%s\n", dir.c_str(), output.name);
      return 1;
    }
  }
  return 0;
}
