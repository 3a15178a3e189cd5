// A shared library opened on first use rather than at start: a program links small stand-ins for
// the functions it calls, each of which looks up the real one when first called. Loading such a
// library then costs the program nothing until it needs it.
#pragma once

#include <mutex>

namespace core {

class OnDemandLibrary {
 public:
  explicit OnDemandLibrary(const char* soname) : soname_(soname) {}

  // The library's function `name` as a pointer of type F, or null when the library or the function
  // cannot be had. Opens the library on the first call, from whichever thread.
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  const char* soname_;
  mutable std::once_flag opened_;
  mutable void* handle_ = nullptr;
};

}  // namespace core

// Inside a stand-in for `name`: `name_real`, the library's own `name`, looked up once (or null).
#define QUELTO_ON_DEMAND(library, name) \
  static const auto name##_real = (library).function<decltype(&::name)>(#name)
