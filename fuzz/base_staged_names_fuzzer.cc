// Directory entries read as the names StagedFile::Write gives its new
// files: a name read back must be one Write could give, and every name
// Write gives must read back as its file's stem and process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (std::optional<base::os::StagedName> read = base::os::ParseStagedName(in)) {
    if (read->stem.empty() || read->process < 1 || read->process > 0xFFFFFFFFll) __builtin_trap();
    const std::string start = "." + std::string(read->stem) + "." + std::to_string(read->process) + ".";
    if (in.substr(0, start.size()) != start || in.substr(in.size() - 4) != ".tmp") __builtin_trap();
  }
  // The input as a file's name, with a process and a count from its first bytes.
  std::uint32_t process = 1, count = 0;
  for (size_t i = 0; i < size && i < 4; ++i) process = process * 131 + data[i];
  for (size_t i = 4; i < size && i < 8; ++i) count = count * 131 + data[i];
  if (process == 0) process = 1;
  if (in.empty()) return 0;
  const std::string name = base::os::TemporaryName(in, std::to_string(process) + "." + std::to_string(count));
  std::optional<base::os::StagedName> back = base::os::ParseStagedName(name);
  if (!back || back->stem != base::os::TemporaryStem(in) || back->process != process) __builtin_trap();
  return 0;
}
