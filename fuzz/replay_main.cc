// Replay driver for fuzz targets in builds without libFuzzer: runs every file
// named on the command line (folders are walked) through the target once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      // The error-code forms throughout: a folder that cannot be read is a
      // failure, not an exception.
      std::filesystem::recursive_directory_iterator it(p, ec), end;
      while (!ec && it != end) {
        if (it->is_regular_file(ec)) {
          failures += RunFile(it->path());
          ++runs;
        }
        it.increment(ec);
      }
      if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", p.c_str(), ec.message().c_str());
        ++failures;
      }
    } else {
      failures += RunFile(p);
      ++runs;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", runs);
  return failures == 0 ? 0 : 1;
}
