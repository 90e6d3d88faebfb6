// Generates docs/rules/ from the rule catalogue.
//   gen-rule-docs DIR          writes every page into DIR
//   gen-rule-docs --check DIR  fails when DIR differs from what would be written
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "rule_docs.h"

namespace {

// A file that is missing or cannot be opened reads as an empty string, so check mode reports a
// missing page as out of date without a separate test.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!(argc == 2 || check)) {
    std::fprintf(stderr, "usage: gen-rule-docs [--check] DIR\n");
    return 2;
  }
  std::filesystem::path dir(argv[argc - 1]);
  auto pages = ruledocs::RenderPages();
  if (!check) {
    // An error here is not reported by itself: if the directory cannot be made, opening the first
    // page below fails and ends the run with status 1.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto& [name, text] : pages) {
      std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        return 1;
      }
    }
    std::printf("wrote %zu pages to %s\n", pages.size(), dir.c_str());
    return 0;
  }
  int stale = 0;
  std::set<std::string> expected;
  for (const auto& [name, text] : pages) {
    expected.insert(name);
    if (ReadFile(dir / name) != text) {
      std::fprintf(stderr, "out of date: %s\n", (dir / name).c_str());
      ++stale;
    }
  }
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened gives an empty loop instead
  // of an exception; its pages were already counted as stale above.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // Only .md files that RenderPages did not name count as left over, so files of other kinds may
    // sit in the directory.
    if (e.path().extension() == ".md" && !expected.count(name)) {
      std::fprintf(stderr, "no such rule: %s\n", e.path().c_str());
      ++stale;
    }
  }
  if (stale) {
    std::fprintf(stderr, "%d page(s) differ from the catalogue; run: build/cmd/gen-rule-docs/gen-rule-docs docs/rules\n", stale);
    return 1;
  }
  return 0;
}
