// Runs a fuzz target once over every file named on the command line (folders are read whole):
// the sanitizer build replays the seed corpora and the fault reproducers this way, without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// A target that runs threads ends them here, while the process is whole: in exit's handlers the
// libraries' own clean-ups (OpenSSL's among them) may already have run under those threads.
extern "C" __attribute__((weak)) void quelto_fuzz_finish();

namespace {
void run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  // A copy of exactly the input's size, so a read past its end is caught as it is under libFuzzer.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) run_file(file), ++count;
    } else {
      run_file(arg), ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no input files\n");
    return 1;
  }
  std::fprintf(stderr, "%zu inputs replayed\n", count);
  if (quelto_fuzz_finish != nullptr) quelto_fuzz_finish();
  return 0;
}
