// Key and signature text from the build and the feed, and a full verification of data:
// "public key base64 NUL signature base64 NUL version NUL data". A verification that passes must
// fail once any byte of the data changes.
#include "updater/minisign.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::text(data, size), 4);
  std::vector<std::uint8_t> signed_data(parts[3].begin(), parts[3].end());
  const auto verified = updater::verify_minisign(parts[0], parts[1], signed_data, parts[2]);
  if (!verified) return 0;
  for (std::size_t i = 0; i < signed_data.size(); i += 1 + signed_data.size() / 8) {
    signed_data[i] ^= 0x01;
    fuzz::check(!updater::verify_minisign(parts[0], parts[1], signed_data, parts[2]), "a changed byte still verifies",
                parts[3]);
    signed_data[i] ^= 0x01;
  }
  return 0;
}
