// Generated configurations for the end-to-end benchmarks: resources of every
// type that a rule checks, each setting every attribute its rules check.
#ifndef OSTREL_BENCH_E2E_GENERATE_H_
#define OSTREL_BENCH_E2E_GENERATE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace e2e_bench {

struct GeneratedConfig {
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  size_t resources = 0;
  size_t attributes = 0;  // checked attributes, one per rule that applies
  size_t resource_types = 0;
};

// `resources` resources over `files` files (as even as possible), cycling
// through the checked resource types. Every `bad_every`-th resource (0: none)
// gets values that break its enumeration, range and minimum rules; pattern
// values are one fixed text that some patterns accept and others refuse.
GeneratedConfig Generate(size_t resources, size_t files, size_t bad_every);

// `resources` resources of one type, whose two checked attributes (an
// enumeration and a range) are valid, over `files` files.
GeneratedConfig GenerateEventhubs(size_t resources, size_t files);

// Writes the files into `dir` (created if need be).
void WriteConfig(const GeneratedConfig& config, const std::filesystem::path& dir);

}  // namespace e2e_bench

#endif  // OSTREL_BENCH_E2E_GENERATE_H_
