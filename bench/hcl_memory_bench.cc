// Memory of a parsed file: every byte allocated while a whole file is parsed
// (syntax tree, arena blocks, the kept copy of the source, diagnostics),
// counted by this binary's operator new, per byte of source. Reported as
// `retained_per_byte` (what the parse result holds once parsing is done) and
// `peak_per_byte` (the most held at any moment during the parse), with
// `tree_per_byte` the part of the arena's blocks the trees fill, on the
// generated configuration of the end-to-end benchmark (one file), on a
// richer native configuration and on JSON.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/strings.h"
#include "e2e_generate.h"
#include "hcl/hcl.h"

namespace {

// Bytes requested and not yet freed, without headers or padding. Constant initialisation makes
// both counters usable by allocations that run before main.
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

// Takes a negative `n` for a release. Relaxed ordering is enough because the counters guard no
// other data.
void Count(int64_t n) {
  // fetch_add returns the old total, so `n` is added again to get the total after this call.
  int64_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t p = peak.load(std::memory_order_relaxed);
  // Only ever raises the peak. A failed exchange reloads `p`: with `now` 120 and `p` 100, if
  // another thread has stored 130 meanwhile, the loop ends and 130 stays.
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}

// Each block carries its size in front, kept at the strictest alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t n, size_t align) {
  // The header is as long as the alignment, so the address behind it is aligned too. It must have
  // room for two size_t values.
  size_t header = std::max(kHeader, align);
  // aligned_alloc wants a multiple of the alignment. For n = 20 and a header of 16, 51 / 16 = 3
  // units, or 48 bytes: 16 of header, 20 of data, 12 spare. A request for 0 bytes still gets a
  // block of its own.
  void* raw = std::aligned_alloc(header, ((n + header + header - 1) / header) * header);
  // A failed request is not counted; the caller decides whether to abort or pass the null on.
  if (!raw) return nullptr;
  char* p = static_cast<char*>(raw) + header;
  reinterpret_cast<size_t*>(p)[-1] = n;
  // The header's length varies with the alignment, so it is stored for Free to find the start of
  // the block.
  reinterpret_cast<size_t*>(p)[-2] = header;
  Count(static_cast<int64_t>(n));
  return p;
}

void Free(void* ptr) {
  if (!ptr) return;
  char* p = static_cast<char*>(ptr);
  // Both values sit at fixed distances before the data, whatever the alignment, and must be read
  // before the block is released.
  size_t n = reinterpret_cast<size_t*>(p)[-1];
  size_t header = reinterpret_cast<size_t*>(p)[-2];
  Count(-static_cast<int64_t>(n));
  // The allocator knows the block by its raw start, not by the address handed out.
  std::free(p - header);
}

}  // namespace

// Replaces the global operator for the whole binary, libraries linked into it included where they
// use it. Running out of memory aborts instead of throwing. All forms below share Allocate and
// Free, so their blocks have the same layout.
void* operator new(size_t n) {
  void* p = Allocate(n, kHeader);
  if (!p) std::abort();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = Allocate(n, static_cast<size_t>(a));
  if (!p) std::abort();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kHeader); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kHeader); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
// The size passed in is ignored, since the header already holds it.
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }

namespace {

std::string GeneratedNative(size_t resources) {
  // One file takes all resources, and every tenth has failing values, which still parse.
  e2e_bench::GeneratedConfig g = e2e_bench::Generate(resources, 1, 10);
  return g.files[0].second;
}

// Resources with nested blocks, templates, heredocs, comments, expressions.
std::string RichNative(size_t target_bytes) {
  std::string s;
  // Stops after the resource that reaches the target, so the text can be slightly longer.
  for (int i = 0; s.size() < target_bytes; ++i) {
    s += base::Sprintf("# Instance %d of the fleet\n", i);
    s += base::Sprintf("resource \"vidozud_linux_virtual_machine\" \"vm_%d\" {\n", i);
    s += base::Sprintf("  name                = \"vm-${var.prefix}-%d\"\n", i);
    s += "  resource_group_name = vidozud_resource_group.main.name\n";
    s += "  location            = var.location\n";
    s += "  size                = \"Standard_F2\"\n";
    s += base::Sprintf("  count               = var.enabled ? %d : 0\n", i % 7 + 1);
    s += "  tags = {\n    environment = \"production\"\n    owner       = upper(var.owner)\n  }\n";
    s += "  network_interface_ids = [\n    vidozud_network_interface.main[count.index].id,\n  ]\n";
    s += "  os_disk {\n    caching              = \"ReadWrite\"\n    disk_size_gb         = 30 * 2 + 4\n  }\n";
    s += "  custom_data = <<-EOT\n    #!/bin/sh\n    echo \"hello ${var.name}\"\n  EOT\n";
    s += "  dynamic_rules = [for r in var.rules : { name = r.name, port = r.port } if r.enabled]\n";
    s += "}\n\n";
  }
  return s;
}

std::string JSONConfig(size_t target_bytes) {
  std::string s = "{\"resource\": {\"vidozud_linux_virtual_machine\": {\n";
  for (int i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ",\n";
    // Interpolations sit inside JSON strings here, so the parser sees them as ordinary string
    // content at first.
    s += base::Sprintf(
        "  \"vm_%d\": {\"name\": \"vm-${var.prefix}-%d\", \"size\": \"Standard_F2\", "
        "\"count\": %d, \"tags\": {\"environment\": \"production\", \"owner\": \"team\"}, "
        "\"os_disk\": {\"caching\": \"ReadWrite\", \"disk_size_gb\": 30}, "
        "\"network_interface_ids\": [\"${vidozud_network_interface.main.id}\"]}",
        i, i, i % 7 + 1);
  }
  s += "\n}}}\n";
  return s;
}

// Measures growth over a baseline taken just before each parse, so the source text and the
// benchmark library's own memory do not count.
template <class Parse>
void Measure(benchmark::State& state, const std::string& src, Parse parse) {
  // Overwritten in each iteration: the counters report the last one, not an average.
  double retained = 0, highest = 0, tree = 0;
  for (auto _ : state) {
    // Comes before the baseline, so that blocks pooled from an earlier parse are not reused
    // without being counted.
    hcl::Arena::ReleasePool();
    const int64_t before = live.load();
    // Starts the peak at the baseline. With 5,000,000 bytes before, 9,000,000 after and a peak of
    // 9,500,000, 4,000,000 are retained and 4,500,000 is the highest.
    peak.store(before);
    hcl::ParsedFile f = parse(src);
    if (f.diags.HasErrors()) {
      state.SkipWithError(f.diags.ToError().Text().c_str());
      break;
    }
    // Read while `f` is alive; once it is destroyed, its memory has left the total.
    retained = static_cast<double>(live.load() - before);
    highest = static_cast<double>(peak.load() - before);
    tree = static_cast<double>(f.file.source->arena.BytesUsed());
    benchmark::DoNotOptimize(f.file.Body.native());
  }
  // The divisor of the ratios, so the source must not be empty.
  const double size = static_cast<double>(src.size());
  state.counters["source_bytes"] = size;
  state.counters["retained_per_byte"] = retained / size;
  state.counters["peak_per_byte"] = highest / size;
  state.counters["tree_per_byte"] = tree / size;  // what the trees take of the arena's blocks
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

// Fixes file name and start position, leaving the one-argument form that Measure calls.
hcl::ParsedFile Native(const std::string& src) { return hcl::ParseConfig(src, "main.tf", hcl::Pos{1, 1, 0}); }
hcl::ParsedFile JSON(const std::string& src) { return hcl::ParseJSON(src, "main.tf.json", hcl::Pos{1, 1, 0}); }

void BM_GeneratedConfigurationMemory(benchmark::State& state) {
  // The source is built before Measure begins and lives until it returns, so it is part of the
  // baseline.
  Measure(state, GeneratedNative(static_cast<size_t>(state.range(0))), Native);
}
// Twenty times the resources should leave the figures per byte nearly unchanged unless a fixed
// cost or faster-than-linear growth is involved.
BENCHMARK(BM_GeneratedConfigurationMemory)->ArgName("resources")->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_RichNativeMemory(benchmark::State& state) {
  Measure(state, RichNative(static_cast<size_t>(state.range(0))), Native);
}
// 8 << 20 is 8 MiB, or 8,388,608 bytes of source.
BENCHMARK(BM_RichNativeMemory)->ArgName("bytes")->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_JSONMemory(benchmark::State& state) {
  Measure(state, JSONConfig(static_cast<size_t>(state.range(0))), JSON);
}
BENCHMARK(BM_JSONMemory)->ArgName("bytes")->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
