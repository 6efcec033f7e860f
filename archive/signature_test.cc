// The signature: the worked example of FORMAT.md, section 6, replayed
// through the installer's own check with every bit of it flipped in turn,
// and the key and signature texts the parsers take or refuse.
#include "archive/signature.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/record.h"
#include "os2/sanitized.h"

namespace {

// FORMAT.md, section 6.4: the installer of section 5.4 signed with the
// example key (seed 00 01 .. 1F, key id EFCDAB8967452301).
const char *const EXAMPLE_HEX =
    "535455425a49505a49505a4950002d2d5349474e45442d2d5a49505a49505a49500030302e41000400002090a0840049"
    "524543010030002f000000000000000e00000000000000092a14b76356642499dd5a1f0f6d269c010000000000000022"
    "0000000000000008000000000000009bff180c64b469e2ee48b0d8ee04c28b5800000049524543756e74727573746564"
    "20636f6d6d656e743a207369676e61747572652066726f6d20696e73747061636b20736563726574206b65790a525551"
    "424930566e6961764e37365a714c4b7764434779453137662b56714635573471467373416c627a4e694b396f2b365033"
    "614c38644a2b6d79594e456235597a55596e39423845767a6558394c476e4f4871466b37344f574d56766a744d376734"
    "3d0a7472757374656420636f6d6d656e743a2070726f647563743a4558414d504c452076657273696f6e3a31206b6579"
    "3a454643444142383936373435323330310a30666952346d6731543968662f534a5270642f59434a5a4570485367594c"
    "5559536668644153682b5a3151766b74337941564e78776a374352775858304f65472f6438723246436958556f67344b"
    "6557716a724b41673d3d0a756e7472757374656420636f6d6d656e743a206d696e697369676e207075626c6963206b65"
    "7920454643444142383936373435323330310a525751424930566e6961764e37774f6842372f7a7a68432b4858446447"
    "4f644c774a6c6e354e59776d36554e58783363686d5153565447340aa501000049534947"    ;
const std::string EXAMPLE_PUBLIC_KEY =
    "untrusted comment: minisign public key EFCDAB8967452301\n"
    "RWQBI0VniavN7wOhB7/zzhC+HXDdGOdLwJln5NYwm6UNXx3chmQSVTG4\n";
constexpr std::size_t SIGNED_BYTES = 135;  // the file of section 5.4, its lead made --SIGNED--

std::string FromHex(const char *hex) {
  std::string bytes;
  for (const char *p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

// The worker's first step on a program file: 0 when it would go on to
// install, else the string id it stores.
USHORT Check(const std::string &file) {
  std::string copy = file;
  ArchiveStream = fmemopen(copy.data(), copy.size(), "rb");
  EXPECT_NE(ArchiveStream, nullptr);
  ResetArchiveReader();
  ArchiveError = 0;
  USHORT result = 0;
  if (FindArchive() == 0)
    result = RecordClosesFile() ? ARCHIVE_ERR_DAMAGED : ARCHIVE_ERR_NO_HEADER;
  else if (CheckArchiveRecord() == 0)
    result = ArchiveError.load();
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  ArchiveError = 0;
  return result;
}

TEST(SignatureCheck, TakesTheWorkedExampleAndRefusesEveryBitOfItFlipped) {
  const std::string example = FromHex(EXAMPLE_HEX);
  ASSERT_EQ(example.size(), 564u);
  ASSERT_EQ(Check(example), 0);
  EXPECT_EQ(SignaturePresent, 1);
  EXPECT_EQ(RecordPresent, 1);
  char id[KEY_ID_TEXT_SIZE];
  KeyIdText(ArchiveSignature.signer.id, id);
  EXPECT_STREQ(id, "EFCDAB8967452301");
  EXPECT_STREQ(ArchiveSignature.signature.comment, "product:EXAMPLE version:1 key:EFCDAB8967452301");
  PublicKey documented;
  ASSERT_EQ(ParsePublicKey(EXAMPLE_PUBLIC_KEY, documented), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&documented), sizeof documented),
            std::string(reinterpret_cast<const char *>(&ArchiveSignature.signer), sizeof documented));

  // The two untrusted comments' texts are signed by nobody, as in minisign;
  // every other bit counts.
  std::vector<bool> free(example.size(), false);
  for (std::size_t at = example.find("untrusted comment: "); at != std::string::npos;
       at = example.find("untrusted comment: ", at + 1))
    for (std::size_t k = at + 19; example[k] != '\n'; ++k) free[k] = true;
  int accepted = 0;
  for (std::size_t at = 0; at < example.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = example;
      bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
      const USHORT result = Check(bad);
      if (free[at]) {
        ++accepted;
        EXPECT_EQ(result, 0) << "offset " << at << " bit " << bit;
      } else {
        EXPECT_EQ(result, ARCHIVE_ERR_DAMAGED) << "offset " << at << " bit " << bit;
      }
    }
  EXPECT_GT(accepted, 0);
  // Cut at every length: never installed. Bytes behind the signature block
  // (a transfer's padding, a second block) are no part of it: passed over,
  // the block in front of them checked as ever.
  for (std::size_t length = SIGNED_BYTES; length < example.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Check(example.substr(0, length)), ARCHIVE_ERR_DAMAGED);
  }
  EXPECT_EQ(Check(example + "\n"), 0);
  EXPECT_EQ(RecordTrailing, 1u);
  EXPECT_EQ(Check(example + example.substr(SIGNED_BYTES)), 0) << "a second signature block";
  EXPECT_EQ(RecordTrailing, example.size() - SIGNED_BYTES);
  std::string padded = example + std::string(100, '\x1A');
  padded[example.size() - 30] ^= 0x01;  // inside the block in front of the padding
  EXPECT_EQ(Check(padded), ARCHIVE_ERR_DAMAGED);
}

// The unpack worker runs the check on its 16 KiB stack (DosCreateThread with
// OS/2's size). The check of a signed installer, run on a stack of that
// size painted beforehand, must leave room for the worker's own frames
// above it: it may use at most 12 KiB (10.1 KiB measured, the thread's own
// descriptor and TLS at the stack's top included; 7.1 KiB for an unsigned
// installer's check). Sanitizer builds use several times the stack and are
// left out.
#ifndef SANITIZED_BUILD
constexpr std::size_t WORKER_STACK = 16384;
constexpr unsigned char PAINT = 0xA5;

void *CheckOnThisStack(void *file) {
  static USHORT result;
  result = Check(*static_cast<const std::string *>(file));
  return &result;
}
#endif

TEST(SignatureCheck, FitsTheWorkersStack) {
#ifdef SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer build's frames are larger than the shipped stub's";
#else
  const std::string example = FromHex(EXAMPLE_HEX);
  std::vector<unsigned char> stack(WORKER_STACK);
  std::memset(stack.data(), PAINT, stack.size());
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, CheckOnThisStack, const_cast<std::string *>(&example)), 0);
  void *result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(*static_cast<USHORT *>(result), 0);
  EXPECT_EQ(SignaturePresent, 1);
  // The stack grows down: the lowest byte no longer painted is its deepest use.
  std::size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == PAINT) ++untouched;
  const std::size_t used = stack.size() - untouched;
  std::printf("the check of a signed installer used %zu bytes of a %zu-byte stack\n", used, stack.size());
  EXPECT_LE(used, 12288u);
#endif
}

TEST(SignatureText, PublicKeysInTheFormsMinisignWritesAndNothingElse) {
  const std::string line = "RWQBI0VniavN7wOhB7/zzhC+HXDdGOdLwJln5NYwm6UNXx3chmQSVTG4";
  const std::string comment = "untrusted comment: minisign public key EFCDAB8967452301\n";
  struct Case {
    const char *what;
    std::string text;
    bool good;
  } cases[] = {
      {"a public key file", comment + line + "\n", true},
      {"the line alone", line, true},
      {"the line and its end", line + "\n", true},
      {"CR LF line ends", "untrusted comment: x\r\n" + line + "\r\n", true},
      {"no line end at the end", comment + line, true},
      {"a comment and no key", comment, false},
      {"two keys", comment + line + "\n" + line + "\n", false},
      {"a key cut short", line.substr(0, 50), false},
      {"not base64", comment + "RWQ*I0VniavN7wOhB7/zzhC+HXDdGOdLwJln5NYwm6UNXx3chmQSVTG4\n", false},
      {"another algorithm", comment + "RXQBI0VniavN7wOhB7/zzhC+HXDdGOdLwJln5NYwm6UNXx3chmQSVTG4\n", false},
      {"empty", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PublicKey key;
    EXPECT_EQ(ParsePublicKey(c.text, key) == nullptr, c.good);
  }

  struct ListCase {
    const char *what;
    std::string text;
    std::size_t keys;  // 0: refused
  } lists[] = {
      {"one file", comment + line + "\n", 1},
      {"two files", comment + line + "\n" + comment + line + "\n", 2},
      {"lines, blanks and remarks", "# the release keys\n\n" + line + "\n\n# the next one\n" + line, 2},
      {"only remarks", "# nothing\n\n", 0},
      {"a line that is no key", line + "\nhello\n", 0},
  };
  for (const ListCase &c : lists) {
    SCOPED_TRACE(c.what);
    PublicKey keys[4];
    std::size_t count = 99;
    const char *why = ParsePublicKeys(c.text, keys, 4, count);
    EXPECT_EQ(why == nullptr, c.keys > 0) << (why ? why : "");
    if (c.keys > 0) {
      EXPECT_EQ(count, c.keys);
    }
  }
  PublicKey one[1];
  std::size_t count = 0;
  EXPECT_NE(ParsePublicKeys(line + "\n" + line + "\n", one, 1, count), nullptr) << "more keys than there is room for";
}

}  // namespace
