// Info.plist, XML or binary, from an update archive or the installed bundle: the reader never crashes
// (no input nests deep enough to exhaust the stack) and a name it gives is one file name.
#include "fuzz_support.hpp"
#include "shell/app_bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = shell::bundle_executable_name(fuzz::text(data, size));
  if (!name) return 0;
  fuzz::check(!name->empty() && *name != "." && *name != "..", "an executable name that is no file name", *name);
  fuzz::check(name->find('/') == std::string::npos && name->find('\0') == std::string::npos,
              "an executable name that is a path", *name);
  return 0;
}
