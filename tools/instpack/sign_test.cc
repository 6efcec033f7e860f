// instpack keygen, sign and verify --key, run in-process, against the real
// minisign where one is installed: its keys sign with instpack, instpack's
// signatures verify with it, and its signatures verify with instpack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os2/dos/testprefix.h"
#include "tools/instpack/tool.h"

namespace {

namespace fs = std::filesystem;

// The length is given because the marker ends in a zero byte, at which a plain literal would stop
// after nine characters.
const std::string MARKER("ZIPZIPZIP\0", 10);
constexpr const char *MINISIGN = "/usr/bin/minisign";

// Every test starts with a folder of its own holding a stub, a manifest and the key pairs "one"
// and "two". Run keeps the output of the last command only, in out and err, which the expectations
// then read.
class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The literal is split behind \x7f because the E would otherwise be read as a further hex
    // digit. The stub carries a marker of its own, so the archive's has to be found as the second
    // one.
    Write("stub", "\x7f" "ELF image " + MARKER + " rest of the image");
    chmod(Path("stub").c_str(), 0755);
    std::string text;
    // Gives varied text that is the same on every run: the first lines are numbered 0, 919, 838
    // and 757.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the product\n";
    Write("a.txt", text);
    // Both entries take their content from the same source file.
    Write("manifest", "0 0 A.TXT a.txt\n1 0 B.TXT a.txt\n");
    // A fatal failure here keeps the test body from running, so no test works with missing keys.
    ASSERT_EQ(Run({"keygen", Path("one")}), INSTPACK_OK) << err;
    ASSERT_EQ(Run({"keygen", Path("two")}), INSTPACK_OK) << err;
  }
  std::string Path(const std::string &name) const { return scratch.Path(name); }
  void Write(const std::string &name, const std::string &content) const { ScratchFolder::Write(Path(name), content); }
  std::string Read(const std::string &name) const { return ScratchFolder::Read(Path(name)); }
  // Clears both strings first, so that no message of an earlier command can satisfy a later
  // expectation.
  int Run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    return RunInstpack(args, out, err);
  }
  // The extra arguments go behind the fixed ones; without any, the installer comes out unsigned.
  int Build(const std::string &output, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o", Path(output)};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
  // Product and version are fixed, so that two builds differ only by output name and key.
  int BuildSigned(const std::string &output, const std::string &key) {
    return Build(output, {"--sign", Path(key), "--product", "Tervalo/2", "--version", "1.1l"});
  }
  // The exit code of a shell command, its output kept out of the log.
  static int Shell(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A command ended by a signal gives -1, which matches neither the 0 nor the 1 the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string KeyId(const std::string &pub) const {
    const std::string text = Read(pub);
    // The first line of a public key file ends in the key's id, 16 characters in front of the line
    // break.
    return text.substr(text.find('\n') - 16, 16);
  }
  // The signed installer's block: the signature file's four lines and the
  // public key file's two, then the length and the magic.
  struct Block {
    std::string signedPart, signature, publicKey;
  };
  // Works from the end of the file, so it needs a signed installer with nothing behind its block.
  Block Split(const std::string &file) const {
    // The length is stored low byte first: 0x90 0x01 gives 400, and the block's text then starts
    // 408 bytes from the end. The casts keep a byte such as 0x90 from turning negative where char
    // is signed.
    const std::size_t length = static_cast<unsigned char>(file[file.size() - 8]) |
                               static_cast<unsigned char>(file[file.size() - 7]) << 8;
    const std::size_t at = file.size() - 8 - length;
    const std::string text = file.substr(at, length);
    std::size_t cut = 0;
    // Each round moves cut behind the next line break, so after four it stands where the public
    // key's two lines begin.
    for (int line = 0; line < 4; ++line) cut = text.find('\n', cut) + 1;
    return {file.substr(0, at), text.substr(0, cut), text.substr(cut)};
  }

  ScratchFolder scratch{"sign_test"};
  std::string out, err;
};

TEST_F(SignTest, KeygenWritesASecretKeyOnlyItsOwnerReadsAndNeverReplacesOne) {
  struct stat status;
  ASSERT_EQ(stat(Path("one.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Path("one.pub").c_str(), &status), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // With a umask of 022 this expects 0644.
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask) << "the public key is a file like any other";
  EXPECT_NE(KeyId("one.pub"), KeyId("two.pub"));
  const std::string secret = Read("one.key"), pub = Read("one.pub");
  struct Case {
    const char *what;
    const char *remove;  // a file taken away first, or null
  } cases[] = {{"both there", nullptr}, {"the public key there", "one.key"}, {"the secret key there", "one.pub"}};
  // Both files are put back at the start of each round, so a case does not depend on the one
  // before it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("one.key", secret);
    Write("one.pub", pub);
    if (c.remove) fs::remove(Path(c.remove));
    EXPECT_EQ(Run({"keygen", Path("one")}), INSTPACK_FAILED);
    EXPECT_NE(err.find("exists already; keygen never replaces a key"), std::string::npos) << err;
    const std::string removed = c.remove ? c.remove : "";
    if (removed != "one.key") {
      EXPECT_EQ(Read("one.key"), secret);
    }
    if (removed != "one.pub") {
      EXPECT_EQ(Read("one.pub"), pub);
    }
    // The file taken away must stay away. With only one.pub there, the secret key's path is free,
    // and a tool that checked each path just before creating it would leave a new one.key behind.
    EXPECT_EQ(fs::exists(Path("one.key")), removed != "one.key") << "nothing is made where it refuses";
    EXPECT_EQ(fs::exists(Path("one.pub")), removed != "one.pub");
  }
}

// Compares whole files, so anything that varies between runs, such as a time or a random value in
// the signature, would fail here.
TEST_F(SignTest, SignedBuildsAreByteIdenticalAndSignInPlaceGivesTheSameBytes) {
  ASSERT_EQ(BuildSigned("a.exe", "one.key"), INSTPACK_OK) << err;
  ASSERT_EQ(BuildSigned("b.exe", "one.key"), INSTPACK_OK) << err;
  EXPECT_EQ(Read("a.exe"), Read("b.exe"));
  ASSERT_EQ(Build("c.exe"), INSTPACK_OK) << err;
  // An unusual mode, so that keeping it cannot be confused with getting a default one.
  chmod(Path("c.exe").c_str(), 0751);
  ASSERT_EQ(Run({"sign", "--key", Path("one.key"), "--product", "Tervalo/2", "--version", "1.1l", Path("c.exe")}),
            INSTPACK_OK)
      << err;
  // c.exe was built unsigned and signed afterwards, and must end up equal to the build signed in
  // one go.
  EXPECT_EQ(Read("c.exe"), Read("a.exe"));
  struct stat status;
  ASSERT_EQ(stat(Path("c.exe").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u) << "the file signed in place keeps its mode";
  // Signing again with another key replaces the signature: the bytes of a
  // build signed with that key alone.
  ASSERT_EQ(Run({"sign", "--key", Path("two.key"), "--product", "Tervalo/2", "--version", "1.1l", Path("c.exe")}),
            INSTPACK_OK)
      << err;
  EXPECT_NE(out.find("the signature by " + KeyId("one.pub") + " replaced"), std::string::npos) << out;
  ASSERT_EQ(BuildSigned("d.exe", "two.key"), INSTPACK_OK) << err;
  // Nothing of the first signature may remain, neither in the block nor in the record's checksums.
  EXPECT_EQ(Read("c.exe"), Read("d.exe"));
  EXPECT_EQ(Run({"verify", "--key", Path("two.pub"), Path("c.exe")}), INSTPACK_OK) << err;
  // The signature is intact but somebody else's, so the code is INSTPACK_FAILED and not
  // INSTPACK_DAMAGED.
  EXPECT_EQ(Run({"verify", "--key", Path("one.pub"), Path("c.exe")}), INSTPACK_FAILED) << err;
  EXPECT_NE(err.find("signed by " + KeyId("two.pub") + ", not by the key given (" + KeyId("one.pub") + ")"),
            std::string::npos)
      << err;
}

TEST_F(SignTest, VerifyAndListNameTheSignerAndRefuseEveryDamage) {
  ASSERT_EQ(Build("plain.exe"), INSTPACK_OK) << err;
  ASSERT_EQ(BuildSigned("signed.exe", "one.key"), INSTPACK_OK) << err;
  const std::string good = Read("signed.exe");
  const Block block = Split(good);
  const std::string comment = "product:Tervalo/2 version:1.1l key:" + KeyId("one.pub");
  ASSERT_NE(block.signature.find("trusted comment: " + comment + "\n"), std::string::npos) << block.signature;
  // The signed lead stands directly behind the stub, in place of the plain one.
  EXPECT_EQ(good.substr(Read("stub").size(), 10), "--SIGNED--");

  ASSERT_EQ(Run({"list", Path("signed.exe")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("signature: by " + KeyId("one.pub") + ", \"" + comment + "\", the signature holds"),
            std::string::npos)
      << out;
  ASSERT_EQ(Run({"list", Path("plain.exe")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("signature: none"), std::string::npos) << out;

  // Returns a copy with one bit turned over; good itself stays as it is for the next case.
  auto flip = [&](std::size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x04);
    return bad;
  };
  // The signed part ends where the block begins, so its size is the block's offset in the file.
  const std::size_t blockAt = block.signedPart.size();
  // One behind the line break is the first character of the second line, so ten behind it is the
  // tenth.
  const std::size_t signatureLine = blockAt + block.signature.find('\n') + 10;
  // Three behind the start of "product:" is its d, which becomes a backquote.
  const std::size_t commentAt = blockAt + block.signature.find("product:") + 3;
  // The search starts in front of the final line break and so finds the one that ends the third
  // line; five behind it is the fifth character of the fourth line.
  const std::size_t commentSignature = blockAt + block.signature.rfind('\n', block.signature.size() - 2) + 5;
  // A second signature block behind the first, and a transfer's padding:
  // bytes behind the signature block are no part of the archive, passed over
  // with a warning, the block in front of them checked as ever.
  const std::string twice = good + block.signature + block.publicKey + good.substr(good.size() - 8);
  struct Case {
    std::string what, file;
    int verify;
  } cases[] = {
      {"as built", good, INSTPACK_OK},
      {"a bit of the signature", flip(signatureLine), INSTPACK_DAMAGED},
      {"a bit of the trusted comment", flip(commentAt), INSTPACK_DAMAGED},
      {"a bit of the comment's signature", flip(commentSignature), INSTPACK_DAMAGED},
      {"a bit of the signer's public key", flip(good.size() - 8 - 20), INSTPACK_DAMAGED},
      {"a bit of the stub", flip(5), INSTPACK_DAMAGED},
      {"the signature cut", good.substr(0, good.size() - 30), INSTPACK_DAMAGED},
      {"the block's magic only cut", good.substr(0, good.size() - 1), INSTPACK_DAMAGED},
      {"the signature block taken away", block.signedPart, INSTPACK_DAMAGED},
      {"two signatures", twice, INSTPACK_OK},
      {"bytes behind the signature", good + "\x1a\x1a", INSTPACK_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("case.exe", c.file);
    // Verified with the key and without one: damage must show even when no key is given.
    EXPECT_EQ(Run({"verify", "--key", Path("one.pub"), Path("case.exe")}), c.verify) << err;
    EXPECT_EQ(Run({"verify", Path("case.exe")}), c.verify) << err;
    // Only the two cases longer than the good file carry bytes behind the block, and exactly those
    // must bring the warning.
    EXPECT_EQ(err.find("warning: ") != std::string::npos, c.file.size() > good.size()) << err;
  }
  // Another key's signature over these very bytes is refused for the key given.
  EXPECT_EQ(Run({"verify", "--key", Path("two.pub"), Path("signed.exe")}), INSTPACK_FAILED);
  // An installer without a signature is not damaged, but it cannot satisfy a request for a certain
  // signer.
  EXPECT_EQ(Run({"verify", "--key", Path("one.pub"), Path("plain.exe")}), INSTPACK_FAILED);
  EXPECT_NE(err.find("not signed, so not by the key given"), std::string::npos) << err;
}

// Each case checks the exit code and the reason, since several causes share a code; at the end the
// installers must still hold their old bytes.
TEST_F(SignTest, SignRefusesWhatItCannotSignSoundly) {
  Write("not-an-installer", "some text\n");
  ASSERT_EQ(Build("plain.exe"), INSTPACK_OK) << err;
  std::string damaged = Read("plain.exe");
  // One bit changed and the length kept, so only the checks of the content can notice.
  damaged[damaged.size() - 100] ^= 1;
  Write("damaged.exe", damaged);
  std::string encrypted = Read("one.key");
  // An encrypted key's algorithms: "Ed", "Sc" (scrypt), "B2"; the first six
  // bytes are the first eight base64 characters.
  const std::size_t line = encrypted.find('\n') + 1;
  // Makes sure the key file starts as the replacement presumes. Eight base64 characters are six
  // whole bytes, so changing them leaves the rest of the key as it was.
  ASSERT_EQ(encrypted.substr(line, 8), "RWQAAEIy");
  encrypted.replace(line, 8, "RWRTY0Iy");
  Write("encrypted.key", encrypted);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"no archive", {"--key", Path("one.key"), "--product", "P", "--version", "1", Path("not-an-installer")},
       INSTPACK_DAMAGED, "no archive"},
      {"a damaged installer", {"--key", Path("one.key"), "--product", "P", "--version", "1", Path("damaged.exe")},
       INSTPACK_DAMAGED, "only a sound installer is signed"},
      {"an encrypted key", {"--key", Path("encrypted.key"), "--product", "P", "--version", "1", Path("plain.exe")},
       INSTPACK_FAILED, "an encrypted secret key"},
      {"a public key for a secret one", {"--key", Path("one.pub"), "--product", "P", "--version", "1", Path("plain.exe")},
       INSTPACK_FAILED, "not a secret key file"},
      {"no product", {"--key", Path("one.key"), "--version", "1", Path("plain.exe")}, INSTPACK_USAGE,
       "--product and --version are needed"},
      {"a blank in the product", {"--key", Path("one.key"), "--product", "A B", "--version", "1", Path("plain.exe")},
       INSTPACK_USAGE, "holds a blank"},
  };
  const std::string before = Read("plain.exe");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"sign"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.code) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Sign works in place, so a refusal that came too late would show as a changed file.
  EXPECT_EQ(Read("plain.exe"), before);
  EXPECT_EQ(Read("damaged.exe"), damaged);
}

TEST_F(SignTest, MinisignKeysAndSignaturesWorkBothWays) {
  // Without minisign the test counts as skipped, not as passed.
  if (access(MINISIGN, X_OK) != 0) GTEST_SKIP() << MINISIGN << " is not installed";
  // -W makes a key without a password; instpack refuses encrypted ones.
  ASSERT_EQ(Shell(std::string(MINISIGN) + " -G -W -p " + Path("m.pub") + " -s " + Path("m.key")), 0);
  // A key of minisign's signs an installer with instpack.
  ASSERT_EQ(BuildSigned("m.exe", "m.key"), INSTPACK_OK) << err;
  EXPECT_EQ(Run({"verify", "--key", Path("m.pub"), Path("m.exe")}), INSTPACK_OK) << err;
  // The embedded signature is a minisign signature of the bytes in front
  // of the block, and minisign itself accepts it.
  const Block block = Split(Read("m.exe"));
  // minisign -V looks for the signature under the file's own name with .minisig added, hence the
  // two names.
  Write("signed-part", block.signedPart);
  Write("signed-part.minisig", block.signature);
  EXPECT_EQ(Shell(std::string(MINISIGN) + " -V -m " + Path("signed-part") + " -p " + Path("m.pub")), 0);
  // Expects exactly 1: a shell that cannot find the command gives 127, which must not pass for a
  // refusal.
  EXPECT_EQ(Shell(std::string(MINISIGN) + " -V -m " + Path("signed-part") + " -p " + Path("one.pub")), 1);

  // instpack's detached signature of an installer and of a plain file, with
  // an instpack key and with minisign's.
  for (const char *key : {"one", "m"}) {
    SCOPED_TRACE(key);
    for (const char *file : {"m.exe", "a.txt"}) {
      SCOPED_TRACE(file);
      // With --detached m.exe is signed as a plain file, its embedded signature block included,
      // and without product or version the comment names the file.
      ASSERT_EQ(Run({"sign", "--detached", "--key", Path(std::string(key) + ".key"), Path(file)}), INSTPACK_OK) << err;
      EXPECT_EQ(Shell(std::string(MINISIGN) + " -V -m " + Path(file) + " -p " + Path(std::string(key) + ".pub")), 0);
      EXPECT_EQ(Shell(std::string(MINISIGN) + " -V -m " + Path(file) + " -p " + Path("two.pub")), 1);
    }
  }

  // minisign's signature of a file, checked by instpack.
  Write("plain.txt", "a file minisign signs\n");
  ASSERT_EQ(Shell(std::string(MINISIGN) + " -S -W -s " + Path("m.key") + " -m " + Path("plain.txt") +
                  " -t 'made by minisign'"),
            0);
  // instpack takes the signature from plain.txt.minisig, which minisign has just written.
  EXPECT_EQ(Run({"verify", "--key", Path("m.pub"), Path("plain.txt")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("\"made by minisign\": the signature holds"), std::string::npos) << out;
  EXPECT_EQ(Run({"verify", "--key", Path("one.pub"), Path("plain.txt")}), INSTPACK_FAILED) << err;
  Write("plain.txt", "a file minisign signed, changed\n");
  // The signature file is still the old one, so the right key meets changed content. That is
  // damage, while the wrong key two lines up was only a failure.
  EXPECT_EQ(Run({"verify", "--key", Path("m.pub"), Path("plain.txt")}), INSTPACK_DAMAGED) << err;
}

}  // namespace

namespace {

// A stand-in stub with room for built-in keys: the slot's magic, then zeros.
TEST_F(SignTest, TrustBuildsKeysIntoTheStubAndNeverAnInstallerThatRefusesItself) {
  // 14 letters and dashes, 0x1a and a zero byte; the length is given so that the zero is kept.
  const std::string magic("INSTALL-TRUST-\x1a\0", 16);
  // The magic is followed by 4 + 16 * 40 = 644 zero bytes, with other text on both sides, so the
  // slot has to be searched for inside the stub.
  Write("slot-stub", "\x7f" "ELF image " + MARKER + " code " + magic + std::string(4 + 16 * 40, '\0') + " more code");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"trust without a signature", {"--stub", Path("slot-stub"), "--trust", Path("one.pub")}, INSTPACK_USAGE,
       "--trust needs --sign"},
      {"a signer it does not trust",
       {"--stub", Path("slot-stub"), "--sign", Path("two.key"), "--trust", Path("one.pub")}, INSTPACK_FAILED,
       "the signing key " + KeyId("two.pub") + " is not among the keys to --trust"},
      {"a stub without the slot", {"--stub", Path("stub"), "--sign", Path("one.key"), "--trust", Path("one.pub")},
       INSTPACK_FAILED, "has no place for built-in keys"},
      {"a secret key to trust", {"--stub", Path("slot-stub"), "--sign", Path("one.key"), "--trust", Path("one.key")},
       INSTPACK_FAILED, "public key"},
      {"two trusted keys",
       {"--stub", Path("slot-stub"), "--sign", Path("one.key"), "--trust", Path("two.pub"), "--trust", Path("one.pub")},
       INSTPACK_OK, ": trusts " + KeyId("one.pub")},
  };
  // The one case that succeeds comes last, and the checks behind the loop use the t.exe it leaves.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"build", "--manifest", Path("manifest"), "-o", Path("t.exe"), "--product", "P",
                                     "--version", "1"};
    // Picks out the case with --trust but no --sign and cuts product and version off, keeping the
    // first five arguments. --trust is then the only signing option left to complain about.
    if (c.args.size() == 4 && c.args[2] == "--trust") args.erase(args.begin() + 5, args.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.code) << err;
    // The summary of a success is in out, the reason of a refusal in err.
    EXPECT_NE((c.code == INSTPACK_OK ? out : err).find(c.message), std::string::npos) << out << err;
  }
  ASSERT_TRUE(fs::exists(Path("t.exe")));
  ASSERT_EQ(Run({"list", Path("t.exe")}), INSTPACK_OK) << err;
  // The keys are listed in the order the --trust options gave them, two before one.
  EXPECT_NE(out.find("built-in trusted keys: " + KeyId("two.pub") + ", " + KeyId("one.pub") + "\n"), std::string::npos)
      << out;
  EXPECT_EQ(Run({"verify", "--key", Path("one.pub"), Path("t.exe")}), INSTPACK_OK) << err;
  // Signed again by a key the stub trusts, and refused for one it does not.
  EXPECT_EQ(Run({"sign", "--key", Path("two.key"), "--product", "P", "--version", "2", Path("t.exe")}), INSTPACK_OK)
      << err;
  ASSERT_EQ(Run({"keygen", Path("three")}), INSTPACK_OK) << err;
  // Read after the second signing, because that one rightly changed the file.
  const std::string before = Read("t.exe");
  EXPECT_EQ(Run({"sign", "--key", Path("three.key"), "--product", "P", "--version", "3", Path("t.exe")}),
            INSTPACK_FAILED);
  EXPECT_NE(err.find("the installer would refuse itself"), std::string::npos) << err;
  EXPECT_EQ(Read("t.exe"), before);
}

}  // namespace
