// libsodium, loaded on first use, like libcurl (curl_on_demand.cpp): only a signature check needs
// it, so starting the program does not load it. Without the library initialisation fails, and
// the signature check reports that.
#include <sodium.h>

#include "core/on_demand_library.hpp"

namespace {
const core::OnDemandLibrary sodium_library(QUELTO_SODIUM_LIBRARY);
}

extern "C" {

int sodium_init() {
  QUELTO_ON_DEMAND(sodium_library, sodium_init);
  return sodium_init_real ? sodium_init_real() : -1;
}

int crypto_generichash(unsigned char* out, size_t out_size, const unsigned char* in, unsigned long long in_size,
                       const unsigned char* key, size_t key_size) {
  QUELTO_ON_DEMAND(sodium_library, crypto_generichash);
  return crypto_generichash_real ? crypto_generichash_real(out, out_size, in, in_size, key, key_size) : -1;
}

int crypto_sign_verify_detached(const unsigned char* signature, const unsigned char* message,
                                unsigned long long message_size, const unsigned char* public_key) {
  QUELTO_ON_DEMAND(sodium_library, crypto_sign_verify_detached);
  return crypto_sign_verify_detached_real ? crypto_sign_verify_detached_real(signature, message, message_size, public_key)
                                          : -1;
}

}  // extern "C"
