/*
 * Resolves a library function by name, opening the library with dlopen only on the first lookup.
 */
#include "core/on_demand_library.hpp"

#include <dlfcn.h>

namespace core {

void* OnDemandLibrary::symbol(const char* name) const {
  std::call_once(opened_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace core
