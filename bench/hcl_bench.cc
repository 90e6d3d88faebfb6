// Parsing throughput of the configuration parsers. The body benchmarks parse
// a generated configuration of about 1 MB (resources with nested blocks,
// quoted templates with interpolations, heredocs, comments, expressions)
// into the full syntax tree; their cost should stay linear in the input.
#include <benchmark/benchmark.h>

#include <string>

#include "base/strings.h"
#include "hcl/hcl.h"

namespace {

// Depends only on the target size, so runs are comparable. The size is tested between resources:
// the text reaches the target and exceeds it by less than one resource.
std::string NativeConfig(size_t target_bytes) {
  std::string s;
  for (int i = 0; s.size() < target_bytes; ++i) {
    s += base::Sprintf("# Instance %d of the fleet\n", i);
    s += base::Sprintf("resource \"vidozud_linux_virtual_machine\" \"vm_%d\" {\n", i);
    s += base::Sprintf("  name                = \"vm-${var.prefix}-%d\"\n", i);
    s += "  resource_group_name = vidozud_resource_group.main.name\n";
    s += "  location            = var.location\n";
    s += "  size                = \"Standard_F2\"\n";
    // Cycles through 1 to 7, so the resources are not identical.
    s += base::Sprintf("  count               = var.enabled ? %d : 0\n", i % 7 + 1);
    s += "  admin_username      = \"adminuser\"\n";
    s += "  tags = {\n    environment = \"production\"\n    owner       = upper(var.owner)\n  }\n";
    s += "  network_interface_ids = [\n    vidozud_network_interface.main[count.index].id,\n  ]\n";
    s +=
        "  os_disk {\n    caching              = \"ReadWrite\"\n"
        "    storage_account_type = \"Standard_LRS\"\n    disk_size_gb         = 30 * 2 + 4\n  }\n";
    s += "  source_image_reference {\n    publisher = \"Canonical\"\n    offer     = "
         "\"UbuntuServer\"\n"
         "    sku       = \"16.04-LTS\"\n    version   = \"latest\"\n  }\n";
    // The heredoc mixes plain lines, an interpolation and a loop directive; its `~` marks make the
    // parser trim the white space beside them.
    s += "  custom_data = <<-EOT\n    #!/bin/sh\n    echo \"hello ${var.name}\"\n"
         "    %{ for p in var.ports ~}\n    open ${p}\n    %{ endfor ~}\n  EOT\n";
    // Covers a `for` expression with an object as its result and a filter.
    s += "  dynamic_rules = [for r in var.rules : { name = r.name, port = r.port } if r.enabled]\n";
    s += "}\n\n";
  }
  return s;
}

// Builds a single document in which the virtual machines are members of one object, unlike the
// separate blocks of the native text.
std::string JSONConfig(size_t target_bytes) {
  std::string s = "{\"resource\": {\"vidozud_linux_virtual_machine\": {\n";
  for (int i = 0; s.size() < target_bytes; ++i) {
    // The comma goes before each member but the first, since JSON allows none after the last.
    if (i) s += ",\n";
    s += base::Sprintf(
        "  \"vm_%d\": {\"name\": \"vm-${var.prefix}-%d\", \"size\": \"Standard_F2\", "
        "\"count\": %d, \"tags\": {\"environment\": \"production\", \"owner\": \"team\"}, "
        "\"os_disk\": {\"caching\": \"ReadWrite\", \"disk_size_gb\": 30}, "
        "\"network_interface_ids\": [\"${vidozud_network_interface.main.id}\"]}",
        i, i, i % 7 + 1);
  }
  // Closes the machine map, the `resource` object and the root. It comes after the size test, so
  // it adds to the target.
  s += "\n}}}\n";
  return s;
}

void BM_ParseNativeBody(benchmark::State& state) {
  // Generated once, outside the timed loop.
  std::string src = NativeConfig(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    hcl::ParsedFile f = hcl::ParseConfig(src, "main.tf", hcl::Pos{1, 1, 0});
    // Reports a broken generator as an error, where a parse that failed early would pass for a
    // fast one.
    if (f.diags.HasErrors()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(f.file.Body.native());
  }
  // Gives bytes per second, which can be compared across input sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size()));
}
// Inputs of 256 KiB, 1 MiB and 4 MiB: with linear cost the throughput stays about level, while a
// quadratic step would make it drop as the size grows.
BENCHMARK(BM_ParseNativeBody)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_ParseJSONBody(benchmark::State& state) {
  std::string src = JSONConfig(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    hcl::ParsedFile f = hcl::ParseJSON(src, "main.tf.json", hcl::Pos{1, 1, 0});
    if (f.diags.HasErrors()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(f.file.Body.json());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ParseJSONBody)->Arg(1 << 20);

void BM_ParseExpressionFragment(benchmark::State& state) {
  // Small enough that the fixed cost of a parser call weighs heavily, in contrast to the body
  // benchmarks.
  const std::string src = "\"Standard_${var.tier}_v3\"\n";
  for (auto _ : state) {
    hcl::ParsedExpression e = hcl::ParseExpression(src, "main.tf", hcl::Pos{12, 21, 340});
    benchmark::DoNotOptimize(e.expr.native());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ParseExpressionFragment);

void BM_ContentAndEvaluate(benchmark::State& state) {
  const std::string src = "name = \"vm-01\"\nsize = \"Standard_F2\"\ncount = 2 * 3\n";
  // `true` makes `name` required, the other two are optional, and the empty second list admits no
  // blocks.
  hcl::BodySchema schema{{{"name", true}, {"size", false}, {"count", false}}, {}};
  for (auto _ : state) {
    hcl::ParsedFile f = hcl::ParseConfig(src, "main.tf", hcl::Pos{1, 1, 0});
    // Fresh in each iteration, so messages cannot pile up from one to the next.
    hcl::Diagnostics diags;
    hcl::BodyContent c = f.file.Body.Content(schema, diags);
    // The expressions are literals and one product, so they need no variables. Parsing, matching
    // against the schema and evaluating are timed together.
    for (const hcl::Attribute& a : c.Attributes) benchmark::DoNotOptimize(a.Expr.Evaluate(diags));
  }
}
BENCHMARK(BM_ContentAndEvaluate);

}  // namespace

BENCHMARK_MAIN();
