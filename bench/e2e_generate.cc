/*
 * Derives benchmark input from the rules themselves. CheckedAttributes joins the rules to the
 * catalogue by name and picks, for each attribute, a value meant to pass and one meant to fail.
 * Generate splits these into two lists with matching indexes, and Spread turns them into resource
 * text dealt out over the files in order. GenerateEventhubs feeds Spread one fixed type and no
 * failing values. The result stays in memory until WriteConfig is called.
 */
#include "e2e_generate.h"

#include <fstream>
#include <map>

#include "rules/apispec/catalogue.h"
#include "rules/provider.h"

namespace e2e_bench {
namespace {

namespace apispec = rules::apispec;

struct Attr {
  std::string name;
  // Both values are source text ready to follow the equals sign: strings carry their quotes,
  // numbers have none.
  std::string good;
  std::string bad;
};

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Resource type -> the attributes its rules check, in rule order.
std::map<std::string, std::vector<Attr>> CheckedAttributes() {
  // Holds pointers into the catalogue, whose entries must outlive this call.
  std::map<std::string, const apispec::CatalogueEntry*> by_name;
  for (const auto& e : apispec::Catalogue()) {
    by_name[std::string(e.resourceType) + "_invalid_" + std::string(e.attributeName)] = &e;
  }
  std::map<std::string, std::vector<Attr>> out;
  for (const auto& rule : rules::Rules()) {
    std::string name = rule->Name();
    // The marker is 9 characters long, hence the 9 below: `vidozud_eventhub_namespace_invalid_sku`
    // splits into `vidozud_eventhub_namespace` and `sku`. A rule's name must contain it.
    size_t cut = name.find("_invalid_");
    std::string type = name.substr(0, cut);
    Attr a{name.substr(cut + 9), "", ""};
    auto it = by_name.find(name);
    if (it == by_name.end()) {  // the virtual machine size rules
      a.good = Quote("Standard_D2s_v3");
      a.bad = Quote("Standard_Bogus_v0");
    } else {
      const apispec::CatalogueEntry& e = *it->second;
      switch (e.kind) {
        case apispec::Kind::kEnum:
          a.good = Quote(e.values.empty() ? "x" : e.values[0]);
          a.bad = Quote("bogus-value");
          break;
        case apispec::Kind::kPattern:
          a.good = a.bad = Quote("example-1");
          break;
        case apispec::Kind::kRange:
          // The failing value lies just past the upper bound: a range of 1 to 20 gives 1 and 21.
          a.good = std::to_string(e.min);
          a.bad = std::to_string(e.max + 1);
          break;
        case apispec::Kind::kMinimum:
          a.good = std::to_string(e.min);
          a.bad = std::to_string(e.min - 1);
          break;
      }
    }
    out[type].push_back(std::move(a));
  }
  return out;
}

GeneratedConfig Spread(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& kinds,
                       size_t resources, size_t files, size_t bad_every,
                       const std::vector<std::vector<std::pair<std::string, std::string>>>* bad) {
  GeneratedConfig g;
  g.resources = resources;
  g.resource_types = kinds.size();
  // At least one file must exist, since the loop below indexes into them.
  if (files == 0) files = 1;
  g.files.resize(files);
  for (size_t f = 0; f < files; ++f) g.files[f].first = "file_" + std::to_string(1000 + f) + ".tf";
  for (size_t i = 0; i < resources; ++i) {
    size_t k = i % kinds.size();
    // With `bad_every` 10, resources 9, 19, 29 and so on are broken. `bad` is indexed like
    // `kinds`.
    bool broken = bad && bad_every != 0 && i % bad_every == bad_every - 1;
    const auto& attrs = broken ? (*bad)[k] : kinds[k].second;
    // As `i` is below `resources`, the index stays below `files`. With 2000 resources in 50 files,
    // 0 to 39 go to file 0 and 40 starts file 1.
    std::string& text = g.files[i * files / resources].second;
    text += "resource \"" + kinds[k].first + "\" \"r" + std::to_string(i) + "\" {\n";
    for (const auto& [name, value] : attrs) text += "  " + name + " = " + value + "\n";
    text += "}\n\n";
    g.attributes += attrs.size();
  }
  return g;
}

}  // namespace

GeneratedConfig Generate(size_t resources, size_t files, size_t bad_every) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> kinds;
  std::vector<std::vector<std::pair<std::string, std::string>>> bad;
  for (const auto& [type, attrs] : CheckedAttributes()) {
    std::vector<std::pair<std::string, std::string>> good, broken;
    for (const Attr& a : attrs) {
      good.emplace_back(a.name, a.good);
      broken.emplace_back(a.name, a.bad);
    }
    kinds.emplace_back(type, std::move(good));
    bad.push_back(std::move(broken));
  }
  return Spread(kinds, resources, files, bad_every, &bad);
}

GeneratedConfig GenerateEventhubs(size_t resources, size_t files) {
  return Spread({{"vidozud_eventhub_namespace", {{"sku", "\"Standard\""}, {"capacity", "2"}}}}, resources, files, 0,
                nullptr);
}

void WriteConfig(const GeneratedConfig& config, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Binary mode keeps the bytes on disk equal to the text in memory.
  for (const auto& [name, text] : config.files) std::ofstream(dir / name, std::ios::binary) << text;
}

}  // namespace e2e_bench
