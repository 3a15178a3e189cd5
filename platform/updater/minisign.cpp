/*
 * Verifies a minisign signature over downloaded update data with libsodium, then checks that any
 * version named in the signed trusted comment matches the version the endpoint announced. The
 * public key and the signature each arrive as base64 of a whole .pub or .sig file; each is
 * decoded, split into lines, and its binary lines are copied into fixed-size structs.
 * verify_minisign runs the steps in a fixed order: parse both inputs, compare key ids, initialise
 * libsodium, check the file signature, check the global signature, then compare versions. The
 * first failing step returns its error message.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/semver.hpp"
#include "updater/base64.hpp"
#include "url/utf8.hpp"

namespace updater {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

// Filled only from a signature file whose four lines all parsed and whose algorithm bytes are
// accepted.
struct Signature {
  // True for algorithm bytes "ED": the file signature then covers the BLAKE2b digest of the data
  // instead of the data itself.
  bool prehashed = false;
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;  // without the "trusted comment: " prefix
  // Signs the 64-byte file signature followed by the trusted comment, so the comment cannot be
  // altered without breaking it.
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

// Splits at "\n", dropping a "\r" before it; a final empty line after the last "\n" does not count.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // Example: "a\r\n\nb\n" yields "a", "", "b" and then nullopt, because the final "\n" leaves
  // rest_ empty. A "\r" is dropped only when a "\n" follows it.
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t nl = rest_.find('\n');
    std::string_view line = rest_.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest_ = {};
      return line;
    }
    rest_.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

// Base64 errors pass through unchanged; only invalid UTF-8 gets the caller's message.
core::Result<std::string> decode_text(std::string_view base64, std::string_view not_utf8_message) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!url::detail::is_valid_utf8(text)) return core::error(std::string(not_utf8_message));
  return text;
}

core::Result<PublicKey> parse_public_key(std::string_view key_base64) {
  auto text = decode_text(key_base64,
                          "The public key could not be decoded as base64: it must be the complete content of the "
                          "minisign .pub file, as a string");
  if (!text) return std::unexpected(std::move(text.error()));
  Lines lines(*text);
  // The first line is the untrusted comment: it only has to exist, and its text is ignored.
  if (!lines.next()) return core::error(std::string(kInvalidEncoding));  // untrusted comment
  const auto line = lines.next();
  if (!line) return core::error(std::string(kInvalidEncoding));
  auto bin = base64_decode(*line);
  if (!bin) return std::unexpected(std::move(bin.error()));
  // 2 algorithm bytes, 8 key-id bytes, then the 32-byte Ed25519 key, so 42 bytes in all.
  if (bin->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return core::error(std::string(kInvalidEncoding));
  if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D'))
    return core::error(std::string(kUnsupportedAlgorithm));
  PublicKey key;
  std::memcpy(key.key_id.data(), bin->data() + 2, key.key_id.size());
  // The key starts at offset 10, just after the algorithm bytes and the key id.
  std::memcpy(key.key.data(), bin->data() + 10, key.key.size());
  return key;
}

core::Result<Signature> parse_signature(std::string_view signature_base64) {
  auto text = decode_text(signature_base64,
                          "The signature could not be decoded as base64: it must be the complete content of the "
                          "release's .sig file, as a string");
  if (!text) return std::unexpected(std::move(text.error()));
  Lines lines(*text);
  if (!lines.next()) return core::error(std::string(kInvalidEncoding));  // untrusted comment

  const auto line2 = lines.next();
  if (!line2) return core::error(std::string(kInvalidEncoding));
  auto bin = base64_decode(*line2);
  if (!bin) return std::unexpected(std::move(bin.error()));
  // 2 algorithm bytes, 8 key-id bytes and a 64-byte signature: 74 bytes.
  if (bin->size() != 2 + 8 + crypto_sign_BYTES) return core::error(std::string(kInvalidEncoding));

  const auto line3 = lines.next();
  // The prefix must match exactly, including its trailing space.
  if (!line3 || !line3->starts_with(kTrustedPrefix)) return core::error(std::string(kInvalidEncoding));

  const auto line4 = lines.next();
  if (!line4) return core::error(std::string(kInvalidEncoding));
  auto global = base64_decode(*line4);
  if (!global) return std::unexpected(std::move(global.error()));
  // The global signature line holds the 64 signature bytes alone, with no algorithm or key-id
  // header.
  if (global->size() != crypto_sign_BYTES) return core::error(std::string(kInvalidEncoding));

  Signature sig;
  // This runs after every line has been parsed, so a malformed later line reports invalid encoding
  // before an unsupported algorithm does.
  if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D'))
    return core::error(std::string(kUnsupportedAlgorithm));
  sig.prehashed = (*bin)[1] == 'D';
  std::memcpy(sig.key_id.data(), bin->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), bin->data() + 10, sig.signature.size());
  sig.trusted_comment = std::string(line3->substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

bool sodium_ready() {
  // The function-local static runs sodium_init once across all calls; a failed result stays cached
  // and is not retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool signatures_hold(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  bool file_ok;
  if (sig.prehashed) {
    // Plain Ed25519 over the unkeyed BLAKE2b-512 digest (not the RFC 8032 prehashed variant).
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    // Unkeyed hash (null key, length 0) with the 64-byte maximum output.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    file_ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    file_ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data()) == 0;
  }
  // The global signature is checked only after the file signature holds.
  if (!file_ok) return false;

  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                     key.key.data()) == 0;
}

std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

bool same_version(std::string_view signed_text, std::string_view announced_text) {
  const std::string_view a = strip_v(signed_text), b = strip_v(announced_text);
  const auto va = shell::Version::parse(a), vb = shell::Version::parse(b);
  // Semantic comparison only when both sides parse; otherwise the stripped texts must match byte
  // for byte. Example: "v1.2.0" and "1.2.0" are the same version.
  if (va && vb)
    return va->major == vb->major && va->minor == vb->minor && va->patch == vb->patch && va->pre == vb->pre &&
           va->build == vb->build;
  return a == b;
}

// The signed version is the first tab-separated trusted-comment field starting with "version:".
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    // Example: "timestamp:1\tfile:x.tar.gz\tversion:1.4.2" yields "1.4.2". The field is returned
    // untrimmed.
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

core::Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> data, std::string_view release_version) {
  auto key = parse_public_key(public_key_base64);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sig = parse_signature(signature_base64);
  if (!sig) return std::unexpected(std::move(sig.error()));
  // A mismatched key id fails early with its own message, before any cryptographic check runs.
  if (key->key_id != sig->key_id)
    return core::error("The signature was created with a different key than the one provided");
  if (!sodium_ready()) return core::error("The signature could not be checked: libsodium failed to initialise");
  if (!signatures_hold(*key, *sig, data)) return core::error("The signature verification failed");

  // A trusted comment without a version field skips this check; only a version that is present
  // must match the announced one.
  if (const auto version = signed_version(sig->trusted_comment); version && !same_version(*version, release_version))
    return core::error("The update was signed for version " + std::string(*version) +
                       " but the update endpoint announced version " + std::string(release_version) +
                       ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

}  // namespace updater
