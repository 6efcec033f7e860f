// Signed installers end to end: the demo installer signed with instpack,
// damaged and re-signed in the ways an attacker or a download would, run for
// real unattended and through the main dialog, with and without trusted
// keys. Nothing is written where the signature or its signer is refused.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/install/machine.h"

namespace fs = std::filesystem;

namespace {

const fs::path Demo = DEMO_INSTALLER;
const fs::path Payload = PAYLOAD_FILES_DIR;

int Shell(const std::string &command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SignedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = machine.Prefix() / "keys";
    fs::create_directories(keys);
    for (const char *name : {"one", "two", "three"})
      ASSERT_EQ(Shell(std::string(INSTPACK) + " keygen " + (keys / name).string()), 0);
    // Two keys trusted at once, as while a key is rotated.
    WriteFile(keys / "both.pub", ReadFile(keys / "one.pub") + "\n# the key after it\n" + ReadFile(keys / "two.pub"));
  }
  std::string Id(const char *name) const {
    const std::string text = ReadFile(keys / (std::string(name) + ".pub"));
    return text.substr(text.find('\n') - 16, 16);
  }
  // The demo installer signed with a key, as a file of the machine's.
  std::string Signed(const char *key) const {
    const fs::path file = machine.Prefix() / "signing.exe";
    fs::copy_file(Demo, file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Shell(std::string(INSTPACK) + " sign --key " + (keys / (std::string(key) + ".key")).string() +
                    " --product Tervalo/2 --version 1.1l " + file.string()),
              0);
    return ReadFile(file);
  }
  InstallerRun RunFile(const std::string &bytes, const std::map<std::string, std::string> &env,
                       const std::vector<std::string> &script = {}) {
    fs::remove_all(machine.DriveC() / "TVL2");
    installer = machine.Prefix() / "INSTALL.EXE";
    WriteFile(installer, bytes);
    fs::permissions(installer, fs::perms::owner_all);
    return machine.Run(installer, script.empty() ? std::vector<std::string>{"C:\\TVL2"} : std::vector<std::string>{},
                       script, env);
  }

  Machine machine;
  fs::path keys, installer;
};

// The signature block's text: its length sits in the file's last eight bytes.
std::size_t BlockAt(const std::string &file) {
  const std::size_t length = static_cast<unsigned char>(file[file.size() - 8]) |
                             static_cast<unsigned char>(file[file.size() - 7]) << 8;
  return file.size() - 8 - length;
}

TEST_F(SignedInstaller, AGoodSignatureInstallsAndSaysWhoSignedIt) {
  const std::string one = Signed("one");
  const std::string notChecked = "INSTALL: signed by " + Id("one") + " (not checked against a trusted key)";
  struct Case {
    std::string what, file;
    std::map<std::string, std::string> env;
    bool saysNotChecked;
  } cases[] = {
      {"no trust set", one, {}, true},
      {"trusted, one of two keys", one, {{"OS2_TRUSTED_KEYS", (keys / "both.pub").string()}}, false},
      {"trusted, the other of two keys", Signed("two"), {{"OS2_TRUSTED_KEYS", (keys / "both.pub").string()}}, false},
      {"trusted alone", one, {{"OS2_TRUSTED_KEYS", (keys / "one.pub").string()}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const InstallerRun run = RunFile(c.file, c.env);
    ASSERT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    const std::string signer = c.file == one ? "one" : "two";
    EXPECT_TRUE(run.HasLine("archive signature " + Id(signer.c_str()) + " " +
                            Quoted("product:Tervalo/2 version:1.1l key:" + Id(signer.c_str()))))
        << run.trace;
    EXPECT_EQ(run.standardError.find("(not checked against a trusted key)") != std::string::npos, c.saysNotChecked)
        << run.standardError;
    if (c.saysNotChecked) {
      EXPECT_NE(run.standardError.find(notChecked + "\n"), std::string::npos) << run.standardError;
    }
    for (const auto &file : fs::directory_iterator(Payload)) {
      SCOPED_TRACE(file.path().filename().string());
      EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / file.path().filename()), ReadFile(file.path()));
    }
  }
}

TEST_F(SignedInstaller, ABadSignatureOrAnUntrustedSignerWritesNothing) {
  const std::string one = Signed("one");
  const std::size_t block = BlockAt(one);
  auto flip = [&](std::size_t at) {
    std::string bad = one;
    bad[at] = static_cast<char>(bad[at] ^ 0x02);
    return bad;
  };
  // A signature line stays base64: one character another.
  const std::size_t signatureAt = one.find('\n', block) + 60;  // behind the key id
  std::string badSignature = one;
  badSignature[signatureAt] = badSignature[signatureAt] == 'A' ? 'B' : 'A';
  const std::size_t comment = one.find("\ntrusted comment: product:", block) + 20;
  // Other signed bytes whose record holds: another installer of one file,
  // signed by another key, then given the first key's signature block.
  WriteFile(keys / "MANIFEST", "0 0 TVL.ICO " + (Payload / "TVL.ICO").string() + "\n");
  ASSERT_EQ(Shell(std::string(INSTPACK) + " build --stub " + STUB_INSTALLER + " --manifest " +
                  (keys / "MANIFEST").string() + " -o " + (keys / "other.exe").string() + " --sign " +
                  (keys / "three.key").string() + " --product Tervalo/2 --version 1.1l"),
            0);
  const std::string three = ReadFile(keys / "other.exe");
  const std::string grafted = three.substr(0, BlockAt(three)) + one.substr(block);
  // The record too must stand where the signature says: the first key's
  // block behind the demo's own unsigned record.
  const std::string demo = ReadFile(Demo);
  const std::string unsignedGraft = demo + one.substr(block);
  const std::string twice = one + one.substr(block);
  const std::string trustOne = (keys / "one.pub").string(), trustTwo = (keys / "two.pub").string();
  const std::string refusedSignature = "the signature is refused: ";
  struct Case {
    std::string what, file;
    std::map<std::string, std::string> env;
    std::string line;  // on standard error
    std::vector<std::string> script = {};
  } cases[] = {
      {"a bit of the signature", badSignature, {}, refusedSignature + "the signature does not match"},
      {"a bit of the trusted comment", flip(comment), {}, refusedSignature + "the trusted comment does not match"},
      {"a bit of the trusted comment, with trust", flip(comment), {{"OS2_TRUSTED_KEYS", trustOne}},
       refusedSignature + "the trusted comment does not match"},
      {"other signed bytes, their record rebuilt", grafted, {}, refusedSignature + "the signature does not match"},
      {"a signature behind an unsigned installer", unsignedGraft, {}, refusedSignature},
      {"the signature cut", one.substr(0, one.size() - 40), {}, refusedSignature},
      {"a bit of the signed bytes", flip(block - 5000), {}, refusedSignature},
      {"another key where one is trusted", one, {{"OS2_TRUSTED_KEYS", trustTwo}},
       "is signed by " + Id("one") + ", not by a trusted key (OS2_TRUSTED_KEYS: " + Id("two") + ")"},
      {"unsigned where two are trusted", demo, {{"OS2_TRUSTED_KEYS", (keys / "both.pub").string()}},
       "is not signed, and OS2_TRUSTED_KEYS trusts only signed installers (" + Id("one") + ", " + Id("two") + ")"},
      {"another key, through the main dialog", one, {{"OS2_TRUSTED_KEYS", trustTwo}}, "not by a trusted key",
       {"click 604"}},
      {"a bit of the signature, through the main dialog", badSignature, {}, refusedSignature, {"click 604"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const InstallerRun run = RunFile(c.file, c.env, c.script);
    EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
    EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file is damaged."))) << run.trace;
    EXPECT_TRUE(run.HasLine("text 502 " + Quoted(Os2NameOnZ(installer)))) << run.trace;
    EXPECT_NE(run.standardError.find(c.line), std::string::npos) << run.standardError;
    EXPECT_EQ(run.trace.find("archive signature"), std::string::npos) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2")) << "the target directory was made";
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.BAK"));
  }
  // A second signature block behind the first is no part of the archive:
  // passed over, the first one checked and trusted as ever.
  const InstallerRun run = RunFile(twice, {{"OS2_TRUSTED_KEYS", trustOne}}, {});
  EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
  EXPECT_TRUE(run.HasLine("archive trailing " + std::to_string(twice.size() - one.size()))) << run.trace;
  EXPECT_NE(run.trace.find("archive signature"), std::string::npos) << run.trace;
}

TEST_F(SignedInstaller, ATrustedKeysFileThatCannotBeUsedIsAStartUpError) {
  WriteFile(keys / "junk.pub", "untrusted comment: not a key\nnot base64 at all\n");
  WriteFile(keys / "empty.pub", "# no key in here\n");
  struct Case {
    std::string what, file, message;
  } cases[] = {
      {"missing", (keys / "missing.pub").string(), "cannot be read"},
      {"not a key", (keys / "junk.pub").string(), "not a public key"},
      {"no key", (keys / "empty.pub").string(), "no public key in it"},
      {"a folder", keys.string(), "cannot be read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const InstallerRun run = RunFile(Signed("one"), {{"OS2_TRUSTED_KEYS", c.file}});
    EXPECT_EQ(run.exitCode, 1) << run.standardError;
    EXPECT_NE(run.standardError.find("INSTALL: OS2_TRUSTED_KEYS: \"" + c.file + "\""), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
  }
}

}  // namespace

namespace {

// Keys built into the stub with instpack build --trust: an installer whose
// stub trusts one key, signed anew by another (minisign itself signs the
// bytes in front of the block, which is all the format asks), is refused;
// OS2_TRUSTED_KEYS, the user's own list, takes the place of the built-in one.
TEST_F(SignedInstaller, BuiltInKeysRefuseAnotherSignerUnlessTheUserTrustsIt) {
  if (access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "/usr/bin/minisign is not installed";
  const fs::path built = keys / "trusting.exe";
  WriteFile(keys / "MANIFEST", "0 0 TVL.ICO " + (Payload / "TVL.ICO").string() + "\n");
  ASSERT_EQ(Shell(std::string(INSTPACK) + " build --stub " + STUB_INSTALLER + " --manifest " +
                  (keys / "MANIFEST").string() + " -o " + built.string() + " --sign " + (keys / "one.key").string() +
                  " --trust " + (keys / "one.pub").string() + " --product Tervalo/2 --version 1.1l"),
            0);
  const std::string good = ReadFile(built);
  const std::string signedPart = good.substr(0, BlockAt(good));
  // The same bytes signed by a key of minisign's making.
  WriteFile(keys / "part", signedPart);
  ASSERT_EQ(Shell("/usr/bin/minisign -G -W -p " + (keys / "m.pub").string() + " -s " + (keys / "m.key").string()), 0);
  ASSERT_EQ(Shell("/usr/bin/minisign -S -W -s " + (keys / "m.key").string() + " -m " + (keys / "part").string() +
                  " -t 'product:Tervalo/2 version:1.1l'"),
            0);
  std::string text = ReadFile(keys / "part.minisig") + ReadFile(keys / "m.pub");
  std::string length(4, '\0');
  for (int i = 0; i < 4; ++i) length[i] = static_cast<char>(text.size() >> (8 * i));
  const std::string resigned = signedPart + text + length + "ISIG";
  // minisign's comment names the id without leading zeros.
  const std::string mComment = ReadFile(keys / "m.pub").substr(0, ReadFile(keys / "m.pub").find('\n'));
  std::string mId = mComment.substr(mComment.rfind(' ') + 1);
  mId.insert(0, 16 - mId.size(), '0');

  struct Case {
    std::string what, file;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string line;
  } cases[] = {
      {"as built", good, {}, 0, ""},
      {"signed anew by another key", resigned, {}, 2,
       "is signed by " + mId + ", not by a trusted key (the installer's built-in keys: " + Id("one") + ")"},
      {"signed anew, that key trusted by the user", resigned, {{"OS2_TRUSTED_KEYS", (keys / "m.pub").string()}}, 0,
       ""},
      {"as built, the user trusting another key", good, {{"OS2_TRUSTED_KEYS", (keys / "two.pub").string()}}, 2,
       "not by a trusted key (OS2_TRUSTED_KEYS: " + Id("two") + ")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const InstallerRun run = RunFile(c.file, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.trace << run.standardError;
    EXPECT_EQ(fs::exists(machine.DriveC() / "TVL2" / "TVL.ICO"), c.exitCode == 0);
    if (!c.line.empty()) {
      EXPECT_NE(run.standardError.find(c.line), std::string::npos) << run.standardError;
    }
    EXPECT_EQ(run.standardError.find("not checked against a trusted key"), std::string::npos) << run.standardError;
  }
}

}  // namespace

namespace {

// Standard base64, for the test's own key made with another key's id.
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string FromBase64(const std::string &text) {
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t at = ALPHABET.find(c);
    if (at == std::string::npos) break;
    value = value << 6 | static_cast<unsigned>(at);
    if ((bits += 6) >= 8) bytes.push_back(static_cast<char>(value >> (bits -= 8)));
  }
  return bytes;
}
std::string ToBase64(const std::string &bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) chunk = chunk << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? ALPHABET[(chunk >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// The target's install record keeps the signer's key: a later install there
// by another key, or unsigned, is refused unless OS2_TRUSTED_KEYS lists the
// new key; with it, the new key is the one kept from then on.
TEST_F(SignedInstaller, TheInstallRecordPinsTheSignersKey) {
  const std::string one = Signed("one"), two = Signed("two"), demo = ReadFile(Demo);
  // A key of its own under the first key's id: the id alone is no pin.
  const std::string threeKey = ReadFile(keys / "three.key");
  const std::size_t line = threeKey.find('\n') + 1;
  std::string secret = FromBase64(threeKey.substr(line, threeKey.find('\n', line) - line));
  ASSERT_EQ(secret.size(), 158u);
  const std::string oneKey = ReadFile(keys / "one.key");
  const std::size_t oneLine = oneKey.find('\n') + 1;
  const std::string oneSecret = FromBase64(oneKey.substr(oneLine, oneKey.find('\n', oneLine) - oneLine));
  secret.replace(54, 8, oneSecret.substr(54, 8));
  secret.replace(126, 32, std::string(32, '\0'));  // no checksum, as minisign -W writes it
  WriteFile(keys / "spoof.key", threeKey.substr(0, line) + ToBase64(secret) + "\n");
  const std::string spoof = Signed("spoof");
  ASSERT_NE(spoof.find("key:" + Id("one")), std::string::npos) << "the spoofing key signs under the first key's id";
  auto record = [&] {
    std::string text;
    if (!fs::exists(machine.Prefix() / "records")) return text;
    for (const auto &file : fs::directory_iterator(machine.Prefix() / "records"))
      if (file.path().extension() == ".rec") text += ReadFile(file.path());
    return text;
  };
  const std::string trustTwo = (keys / "two.pub").string();
  const std::string refused = "was installed from an installer signed by ";
  struct Step {
    std::string what, file;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string line;    // on standard error
    std::string signer;  // the record's signer line after the step
    bool removeTarget = false;  // the target's folder removed first (its record stays)
    bool dryRun = false;        // --dry-run: the plan refused the same way
  } steps[] = {
      {"first install, signed by one", one, {}, 0, "", "signer " + Id("one") + "\n"},
      {"again by the same key", one, {}, 0, "", "signer " + Id("one") + "\n"},
      {"signed by two", two, {}, 2, refused + Id("one") + "; ", "signer " + Id("one") + "\n"},
      {"signed by two, a dry run", two, {}, 2, refused + Id("one") + "; ", "signer " + Id("one") + "\n", false, true},
      {"signed by another key under one's id", spoof, {}, 2, "is signed by " + Id("one") + " with another key",
       "signer " + Id("one") + "\n"},
      {"unsigned", demo, {}, 2, "is not signed, and only OS2_TRUSTED_KEYS listing its key", "signer " + Id("one") + "\n"},
      {"signed by two, which the user trusts", two, {{"OS2_TRUSTED_KEYS", trustTwo}}, 0, "which OS2_TRUSTED_KEYS trusts",
       "signer " + Id("two") + "\n"},
      {"signed by one again, now that two is kept", one, {}, 2, refused + Id("two") + "; ", "signer " + Id("two") + "\n"},
      {"signed by one, the target's folder gone", one, {}, 2, refused + Id("two") + "; ", "signer " + Id("two") + "\n",
       true},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    // Each step runs on what the steps before it left: the target is not removed.
    installer = machine.Prefix() / "INSTALL.EXE";
    WriteFile(installer, s.file);
    fs::permissions(installer, fs::perms::owner_all);
    if (s.removeTarget) fs::remove_all(machine.DriveC() / "TVL2");
    const std::string before = record();
    const InstallerRun run = machine.Run(
        installer, s.dryRun ? std::vector<std::string>{"--dry-run", "C:\\TVL2"} : std::vector<std::string>{"C:\\TVL2"},
        {}, s.env);
    EXPECT_EQ(run.exitCode, s.exitCode) << run.trace << run.standardError;
    if (!s.line.empty()) {
      EXPECT_NE(run.standardError.find(s.line), std::string::npos) << run.standardError;
    }
    const std::string after = record();
    EXPECT_NE(after.find(s.signer), std::string::npos) << after;
    if (s.exitCode != 0) {
      EXPECT_EQ(after, before) << "a refused install changes the record";
      if (!s.dryRun) {
        EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file is damaged."))) << run.trace;
      }
    } else {
      EXPECT_NE(after.find("\nsigner-key "), std::string::npos) << after;
    }
    if (s.removeTarget) {
      EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2")) << "the refused run left the folder it made";
      continue;
    }
    for (const auto &file : fs::directory_iterator(Payload)) {
      SCOPED_TRACE(file.path().filename().string());
      EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / file.path().filename()), ReadFile(file.path()));
    }
  }
}

}  // namespace
