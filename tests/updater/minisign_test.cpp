// Update signatures: strict base64 and minisign checks against keys and signatures made by the real tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using updater::base64_decode;
using updater::verify_minisign;

// Standard base64 with '=' padding, used to build inputs for base64_decode and verify_minisign.
// Each full group of three bytes becomes four 6-bit symbols, and a trailing one or two bytes are
// padded to a whole quad. Example: "A" (0x41) gives v = 0x410000, so the symbols are 16 and 16
// ('Q', 'Q'), then "==", which is "QQ==" as in the decoding cases below.
std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Checking i + 3 <= size rather than i < size keeps the loop off a partial group, which is left
  // to the padding branch.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  // rest is 0, 1 or 2 here. The unread low bits of v stay zero, so the last symbol always has zero
  // trailing bits, which is the canonical form the decoder demands.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // With one byte left the third symbol is padding as well, giving two '=' in all. With two
    // bytes left only one '=' follows.
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A failed decode becomes a marker string rather than an error, so callers can compare it directly
// and a mismatch shows up as an ordinary inequality.
std::string decode_text(std::string_view b64) {
  const auto bytes = base64_decode(b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

// 33 zero bytes are eleven full groups, so they encode as 44 'A' symbols with no padding.
TEST(Base64, DecodesCanonicalText) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"", ""},
               {"QQ==", "A"},
               {"QUI=", "AB"},
               {"QUJD", "ABC"},
               {"QUJDRA==", "ABCD"},
               {"//79/A==", "\xff\xfe\xfd\xfc"},
               {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::string(33, '\0')}};
  for (const auto& c : cases) {
    const auto bytes = base64_decode(c.text);
    ASSERT_TRUE(bytes) << c.text << ": " << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes) << c.text;
  }
  std::string all;
  // 7 is odd, so i * 7 % 256 walks every byte value. Lengths 997 to 1000 leave remainders 1, 2, 0
  // and 1 modulo 3, which covers each padding case in a round trip through encode.
  for (int i = 0; i < 1000; ++i) all += static_cast<char>(i * 7 % 256);
  for (std::size_t n : {997u, 998u, 999u, 1000u})
    EXPECT_EQ(decode_text(encode(std::string_view(all).substr(0, n))), all.substr(0, n));
}

// Each input must fail with exactly this message. Symbols are reported as decimal byte values at
// zero-based offsets. "QR==" fails as a last symbol because 'R' (82) leaves nonzero bits that one
// decoded byte cannot hold.
TEST(Base64, RejectsNonCanonicalText) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUJDRB==", "Invalid last symbol 66, offset 5."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"=QQA", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QUJDQQ==\n", "Invalid symbol 10, offset 8."},
      // A stray last byte is reported before earlier bad symbols.
      {"Q!JDQUJD\n", "Invalid symbol 10, offset 8."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"\xc3\xa9QQ", "Invalid symbol 195, offset 0."},
      {std::string(40, 'A') + "*AAA", "Invalid symbol 42, offset 40."},
  };
  // ASSERT_FALSE stops the test before error() is read on a successful result.
  for (const auto& c : cases) {
    const auto bytes = base64_decode(c.text);
    ASSERT_FALSE(bytes) << c.text;
    EXPECT_EQ(bytes.error(), c.error) << c.text;
  }
}

// ---- minisign ----

std::string read_file(const fs::path& path) {
  // Binary mode keeps the signature and key files byte for byte, including their line ends.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program without a shell, its input and output closed off; true when it exits with 0.
bool run(std::vector<std::string> args) {
  // The char pointers point into args, which is held by value, so they stay valid until the
  // spawned program has started.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that tries to prompt reads end of file instead of
  // blocking the test. Standard error is left open for diagnostics.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so any
  // nonzero value means nothing was started.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the exit status is read only after the
  // child has really ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// index is zero-based, and lines.at throws if the text has too few lines. Every line is rejoined
// with '\n', so the result always ends in a newline.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

// The key pairs and signatures are made once for the whole suite by the minisign tool. The
// directory and data live behind static pointers that TearDownTestSuite frees.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl then holds the created directory's
    // path.
    char tmpl[] = "/tmp/quelto-minisign-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    const fs::path d = *dir_;
    // "-W" makes keys without a password, so minisign needs nothing from the closed standard
    // input. Keys "a" and "b" give the different-key cases.
    for (const char* name : {"a", "b"})
      ASSERT_TRUE(
          run({"minisign", "-G", "-W", "-p", d / (std::string(name) + ".pub"), "-s", d / (std::string(name) + ".key")}))
          << "minisign could not make a key pair (is the minisign package installed?)";
    std::string bytes;
    // A fixed formula makes the 300000 bytes the same on every run.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(d / "update.tar.gz", std::ios::binary) << bytes;
    data_ = new std::vector<std::uint8_t>(bytes.begin(), bytes.end());

    // Trusted comment fields are separated by tabs. version:1.2.0 is the value verify_minisign
    // compares with the announced version.
    const std::string comment = "timestamp:1\tfile:update.tar.gz\tversion:1.2.0";
    sign("a", {"-t", comment}, "prehashed");
    // "-l" makes the legacy form, whose algorithm bytes are "Ed". The other signatures use the
    // prehashed form, "ED", as BothSignatureFormsVerify checks.
    sign("a", {"-l", "-t", comment}, "legacy");
    sign("a", {}, "default");  // the tool's own trusted comment: no version field
    // Two version fields. The failure messages in RejectsWhatDoesNotMatch show that only the
    // first, v1.2.0+build.7, is compared.
    sign("a", {"-t", "timestamp:1\tversion:v1.2.0+build.7\tversion:9.9.9"}, "build");
    sign("a", {"-t", "timestamp:1\tversion:nightly-7"}, "nightly");
    sign("b", {"-t", comment}, "other");
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete data_;
  }

  // Writes <out>.minisig in the suite directory. extra adds options such as "-t" for the trusted
  // comment.
  static void sign(const std::string& key, std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args{"minisign", "-S",
                                  "-s",       *dir_ / (key + ".key"),
                                  "-m",       *dir_ / "update.tar.gz",
                                  "-x",       *dir_ / (out + ".minisig")};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(run(args)) << "minisign -S failed for " << out;
  }

  // The settings and the feed carry the files' contents base64-encoded.
  static std::string pub(const std::string& key) { return encode(read_file(*dir_ / (key + ".pub"))); }
  // sig_text is the raw .minisig text. sig and pub base64-encode whole files, which is the form
  // verify_minisign takes.
  static std::string sig_text(const std::string& name) { return read_file(*dir_ / (name + ".minisig")); }
  static std::string sig(const std::string& name) { return encode(sig_text(name)); }
  static const std::vector<std::uint8_t>& data() { return *data_; }

  // Inline statics let the members be defined in the class. They are null until SetUpTestSuite
  // runs.
  static inline fs::path* dir_ = nullptr;
  static inline std::vector<std::uint8_t>* data_ = nullptr;
};

// A leading 'v' on either side is ignored when versions are compared, so "vv1.2.0" matches a
// signed 1.2.0. The "default" signature has no version field, and any announced version passes.
TEST_F(Minisign, BothSignatureFormsVerify) {
  // The fixtures really are the two forms.
  EXPECT_EQ(decode_text(line_of(sig_text("prehashed"), 1)).substr(0, 2), "ED");
  EXPECT_EQ(decode_text(line_of(sig_text("legacy"), 1)).substr(0, 2), "Ed");
  const struct {
    std::string signature, version;
  } cases[] = {
      {"prehashed", "1.2.0"},     {"legacy", "1.2.0"},      {"prehashed", "v1.2.0"},
      {"legacy", "vv1.2.0"},      {"default", "1.2.0"},     {"default", "3.0.0"},
      {"build", "1.2.0+build.7"}, {"nightly", "nightly-7"}, {"nightly", "vnightly-7"},
  };
  for (const auto& c : cases) {
    const auto ok = verify_minisign(pub("a"), sig(c.signature), data(), c.version);
    EXPECT_TRUE(ok) << c.signature << " for " << c.version << ": " << ok.error();
  }
  // CRLF line ends and lines after the fourth do not matter.
  std::string crlf;
  // Turns every '\n' into "\r\n" to check that Windows line ends still verify.
  for (char ch : sig_text("prehashed")) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(verify_minisign(pub("a"), encode(crlf), data(), "1.2.0"));
  EXPECT_TRUE(verify_minisign(pub("a"), encode(sig_text("legacy") + "more\nlines\n"), data(), "1.2.0"));
  // The last byte of a.pub is its final newline, so removing it checks that the key still parses
  // without one.
  const auto pub_without_final_newline = read_file(*dir_ / "a.pub");
  EXPECT_TRUE(verify_minisign(encode(pub_without_final_newline.substr(0, pub_without_final_newline.size() - 1)),
                              sig("legacy"), data(), "1.2.0"));
}

TEST_F(Minisign, RejectsWhatDoesNotMatch) {
  const std::string failed = "The signature verification failed";
  std::vector<std::uint8_t> tampered = data();
  // Flipping one bit in the middle is enough to break both the prehashed and the legacy signature.
  tampered[tampered.size() / 2] ^= 1;
  const std::vector<std::uint8_t> empty;
  const std::string prehashed = sig_text("prehashed");
  const std::string forged_comment =
      replace_line(prehashed, 2, "trusted comment: timestamp:1\tfile:update.tar.gz\tversion:1.2.1");
  const std::string forged_legacy =
      replace_line(sig_text("legacy"), 2, "trusted comment: timestamp:2\tfile:update.tar.gz\tversion:1.2.0");
  // Swapped the signatures of two files: each global signature no longer matches.
  const std::string swapped = replace_line(prehashed, 3, line_of(sig_text("default"), 3));

  // "other key, tampered data" expects the key mismatch message, so the key id is compared before
  // the data is verified.
  const struct {
    const char* what;
    std::string key, signature;
    const std::vector<std::uint8_t>* data;
    std::string version, error;
  } cases[] = {
      {"tampered data, prehashed", pub("a"), sig("prehashed"), &tampered, "1.2.0", failed},
      {"tampered data, legacy", pub("a"), sig("legacy"), &tampered, "1.2.0", failed},
      {"empty data", pub("a"), sig("prehashed"), &empty, "1.2.0", failed},
      {"tampered comment, prehashed", pub("a"), encode(forged_comment), &data(), "1.2.1", failed},
      {"tampered comment, legacy", pub("a"), encode(forged_legacy), &data(), "1.2.0", failed},
      {"other global signature", pub("a"), encode(swapped), &data(), "1.2.0", failed},
      {"other key", pub("b"), sig("prehashed"), &data(), "1.2.0",
       "The signature was created with a different key than the one provided"},
      {"other key, tampered data", pub("a"), sig("other"), &tampered, "1.2.0",
       "The signature was created with a different key than the one provided"},
      {"version", pub("a"), sig("prehashed"), &data(), "1.2.1",
       "The update was signed for version 1.2.0 but the update endpoint announced version 1.2.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"version with v", pub("a"), sig("legacy"), &data(), "v1.2.1",
       "The update was signed for version 1.2.0 but the update endpoint announced version v1.2.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"pre-release", pub("a"), sig("legacy"), &data(), "1.2.0-rc.1",
       "The update was signed for version 1.2.0 but the update endpoint announced version 1.2.0-rc.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"first version field, build metadata", pub("a"), sig("build"), &data(), "1.2.0+build.8",
       "The update was signed for version v1.2.0+build.7 but the update endpoint announced version 1.2.0+build.8. "
       "The endpoint response may have been tampered with to force installing a different release."},
      {"first version field, no build", pub("a"), sig("build"), &data(), "1.2.0",
       "The update was signed for version v1.2.0+build.7 but the update endpoint announced version 1.2.0. "
       "The endpoint response may have been tampered with to force installing a different release."},
      {"not semver", pub("a"), sig("nightly"), &data(), "nightly-07",
       "The update was signed for version nightly-7 but the update endpoint announced version nightly-07. "
       "The endpoint response may have been tampered with to force installing a different release."},
  };
  // ASSERT_FALSE keeps error() from being read on a result that unexpectedly succeeded.
  for (const auto& c : cases) {
    const auto result = verify_minisign(c.key, c.signature, *c.data, c.version);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

// The key, data and version are valid in every case, so only the malformed part can cause the
// failure.
TEST_F(Minisign, RejectsMalformedInput) {
  const std::string bad_encoding = "Invalid encoding in minisign data";
  const std::string unsupported = "This signature algorithm is not supported by this implementation";
  const std::string text = sig_text("prehashed");
  const std::string l0 = line_of(text, 0), l1 = line_of(text, 1), l2 = line_of(text, 2), l3 = line_of(text, 3);
  // The decoded signature line is two algorithm bytes, an 8-byte key id and a 64-byte signature:
  // 74 bytes, so "short signature line" keeps 73.
  std::string bin1 = decode_text(l1);
  // Only the two algorithm bytes are replaced. "algorithm before key id" pairs this with key "b"
  // and still expects the unsupported message, so the algorithm is checked before the key id.
  const auto with_algorithm = [&](std::string bin, const char* algorithm) {
    return encode(bin.replace(0, 2, algorithm));
  };
  const std::string key_text = read_file(*dir_ / "a.pub");
  // The key line decodes to 42 bytes (algorithm, key id, 32-byte key), which "key short" and "key
  // long" go one byte below and above.
  const std::string key_line = line_of(key_text, 1);
  const std::string key_bin = decode_text(key_line);
  // Rebuilds a .pub text with the real comment line and a chosen key line, so each key case
  // changes only the key line.
  const auto key_with = [&](const std::string& line) { return encode(line_of(key_text, 0) + "\n" + line + "\n"); };

  // The offsets are worked values. "untrusted" is 9 letters, so raw file text fails at its space
  // at offset 9. A 64-byte global signature is 88 base64 symbols, so a space appended to it is at
  // offset 88.
  const struct {
    const char* what;
    std::string key, signature, error;
  } cases[] = {
      // Signature text.
      {"not base64", pub("a"), "@@@@", "Invalid symbol 64, offset 0."},
      {"truncated base64", pub("a"), sig("prehashed").substr(0, 9), "Invalid input length: 9"},
      {"base64 cut inside a quad", pub("a"), encode(text).substr(0, 10), "Invalid padding"},
      {"file text instead of base64", pub("a"), text, "Invalid symbol 32, offset 9."},
      {"not UTF-8", pub("a"), encode("untrusted comment: \xff\xfe\n" + l1 + "\n" + l2 + "\n" + l3 + "\n"),
       "The signature could not be decoded as base64: it must be the complete content of the release's .sig file, as "
       "a string"},
      {"empty", pub("a"), "", bad_encoding},
      {"one line", pub("a"), encode(l0 + "\n"), bad_encoding},
      {"two lines", pub("a"), encode(l0 + "\n" + l1 + "\n"), bad_encoding},
      {"three lines", pub("a"), encode(l0 + "\n" + l1 + "\n" + l2 + "\n"), bad_encoding},
      {"short signature line", pub("a"), encode(l0 + "\n" + encode(bin1.substr(0, 73)) + "\n" + l2 + "\n" + l3),
       bad_encoding},
      {"short global signature", pub("a"),
       encode(l0 + "\n" + l1 + "\n" + l2 + "\n" + encode(decode_text(l3).substr(0, 63))), bad_encoding},
      {"comment prefix", pub("a"), encode(l0 + "\n" + l1 + "\n" + "trusted comment:" + l2.substr(17) + "\n" + l3),
       bad_encoding},
      {"comment prefix case", pub("a"), encode(l0 + "\n" + l1 + "\n" + "Trusted comment: x\n" + l3), bad_encoding},
      {"bad base64 in line 2", pub("a"), encode(l0 + "\n" + "RU!" + l1.substr(3) + "\n" + l2 + "\n" + l3),
       "Invalid symbol 33, offset 2."},
      {"bad base64 in line 4", pub("a"), encode(l0 + "\n" + l1 + "\n" + l2 + "\n" + l3 + " "),
       "Invalid symbol 32, offset 88."},
      {"algorithm Ex", pub("a"), encode(replace_line(text, 1, with_algorithm(bin1, "Ex"))), unsupported},
      {"algorithm ed", pub("a"), encode(replace_line(text, 1, with_algorithm(bin1, "ed"))), unsupported},
      {"algorithm before key id", pub("b"), encode(replace_line(text, 1, with_algorithm(bin1, "XD"))), unsupported},
      // Public key text.
      {"key not base64", "RWQ*", sig("prehashed"), "Invalid symbol 42, offset 3."},
      {"key not UTF-8", encode("untrusted comment: \xc0\xaf\n" + key_line + "\n"), sig("prehashed"),
       "The public key could not be decoded as base64: it must be the complete content of the minisign .pub file, as "
       "a string"},
      {"key one line", encode(line_of(key_text, 0) + "\n"), sig("prehashed"), bad_encoding},
      {"key line only", encode(key_line), sig("prehashed"), bad_encoding},
      {"key short", key_with(encode(key_bin.substr(0, 41))), sig("prehashed"), bad_encoding},
      {"key long", key_with(encode(key_bin + "x")), sig("prehashed"), bad_encoding},
      {"key bad base64", key_with(key_line + "="), sig("prehashed"), "Invalid symbol 61, offset 56."},
      {"key algorithm", key_with(encode("Xd" + key_bin.substr(2))), sig("prehashed"), unsupported},
      {"key checked first", key_with(encode("Xd" + key_bin.substr(2))), "@@@@", unsupported},
  };
  // Every case runs with the real data and version 1.2.0, matching the signed comment.
  for (const auto& c : cases) {
    const auto result = verify_minisign(c.key, c.signature, data(), "1.2.0");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // The key's algorithm may be spelt "ED" too.
  EXPECT_TRUE(verify_minisign(key_with(encode("ED" + key_bin.substr(2))), sig("prehashed"), data(), "1.2.0"));
}

}  // namespace
