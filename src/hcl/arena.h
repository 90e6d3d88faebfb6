// A bump allocator for syntax trees. Everything allocated from an arena must
// be trivially destructible; the memory is released with the arena.
//
// Released blocks of the standard sizes go to a process-wide pool (a few tens
// of MiB at most) that later arenas draw from, so that parsing one fragment
// after another does not keep asking the system for fresh pages.
//
// Thread safety: an arena is filled by one thread; once parsing is done the
// trees in it are read-only and may be read from any thread. The pool is
// shared safely between threads.
#ifndef OSTREL_HCL_ARENA_H_
#define OSTREL_HCL_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hcl {

class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size, size_t align) {
    size_t p = (pos_ + align - 1) & ~(align - 1);
    if (p + size > cap_) return AllocateSlow(size, align);
    pos_ = p + size;
    return cur_ + p;
  }

  template <class T, class... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A copy of `s` that lives as long as the arena.
  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(Allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  size_t BytesUsed() const { return used_ + pos_; }

  // Frees the blocks the process-wide pool keeps, so that a measurement of
  // the memory of one parse starts from nothing.
  static void ReleasePool();

  // Standard block sizes: small arenas use small blocks, big trees big ones.
  static constexpr size_t kSmallBlock = 32 * 1024;
  static constexpr size_t kLargeBlock = 1024 * 1024;

 private:
  struct Block {
    char* data;
    size_t size;
  };
  void* AllocateSlow(size_t size, size_t align);

  std::vector<Block> blocks_;
  char* cur_ = nullptr;
  size_t pos_ = 0;
  size_t cap_ = 0;
  size_t used_ = 0;
};

// A growable array whose storage lives in an arena. Elements must be
// trivially copyable. Growth leaves the old storage behind in the arena.
template <class T>
class ArenaList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void Push(Arena& arena, const T& v) {
    if (size_ == cap_) Grow(arena);
    data_[size_++] = v;
  }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& operator[](size_t i) { return data_[i]; }
  const T& back() const { return data_[size_ - 1]; }
  T& back() { return data_[size_ - 1]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<const T> span() const { return {data_, size_}; }

 private:
  void Grow(Arena& arena) {
    uint32_t cap = cap_ == 0 ? 2 : cap_ * 2;
    T* data = static_cast<T*>(arena.Allocate(sizeof(T) * cap, alignof(T)));
    if (size_ > 0) std::memcpy(static_cast<void*>(data), data_, sizeof(T) * size_);
    data_ = data;
    cap_ = cap;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

}  // namespace hcl

#endif  // OSTREL_HCL_ARENA_H_
