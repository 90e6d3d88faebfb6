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

  // Grows the allocation [p, p + size) by `more` bytes where it stands,
  // when it is the last one made and its block has room; false otherwise.
  bool Extend(const void* p, size_t size, size_t more) {
    if (static_cast<const char*>(p) + size != cur_ + pos_ || more > cap_ - pos_) return false;
    pos_ += more;
    return true;
  }

  size_t BytesUsed() const { return used_ + pos_; }

  // Frees the blocks the process-wide pool keeps, so that a measurement of
  // the memory of one parse starts from nothing.
  static void ReleasePool();

  // Standard block sizes: small arenas use small blocks, big trees big ones
  // (a tree leaves at most the rest of its last block unused, which a block
  // of this size keeps small beside the trees of files that need them).
  static constexpr size_t kSmallBlock = 32 * 1024;
  static constexpr size_t kLargeBlock = 256 * 1024;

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
// trivially copyable. Growth leaves the old storage behind in the arena, so
// lists whose length is known are better made whole (Copy) or reserved.
template <class T>
class ArenaList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // A list of exactly `items`.
  static ArenaList Copy(Arena& arena, std::span<const T> items) {
    ArenaList out;
    if (items.empty()) return out;
    out.data_ = static_cast<T*>(arena.Allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(out.data_), items.data(), sizeof(T) * items.size());
    out.size_ = out.cap_ = static_cast<uint32_t>(items.size());
    return out;
  }
  // Room for `n` items in all without growing.
  void Reserve(Arena& arena, uint32_t n) {
    if (n > cap_) Grow(arena, n);
  }

  // Grows by one item where the list stands when it was the arena's last
  // allocation (so that a list filled without other allocations in between
  // takes exactly its items), else to twice its room.
  void Push(Arena& arena, const T& v) { Append(arena) = v; }
  // A new last item, to be filled in where it stands.
  T& Append(Arena& arena) {
    if (size_ == cap_) {
      if (cap_ != 0 && arena.Extend(data_, sizeof(T) * cap_, sizeof(T))) {
        ++cap_;
      } else {
        Grow(arena, cap_ == 0 ? 1 : cap_ * 2);
      }
    }
    return data_[size_++];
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
  void Grow(Arena& arena, uint32_t cap) {
    T* data = static_cast<T*>(arena.Allocate(sizeof(T) * cap, alignof(T)));
    if (size_ > 0) std::memcpy(static_cast<void*>(data), data_, sizeof(T) * size_);
    data_ = data;
    cap_ = cap;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

// Collects the items of lists being parsed on one stack shared by every
// list of that element type, then makes each list whole once it is
// complete. Lists nested in the items of another finish first, so each
// collector only ever sees its own items above its base.
template <class T>
class ListCollector {
 public:
  explicit ListCollector(std::vector<T>& stack) : stack_(stack), base_(stack.size()) {}
  ~ListCollector() { stack_.resize(base_); }
  ListCollector(const ListCollector&) = delete;
  ListCollector& operator=(const ListCollector&) = delete;

  void Push(const T& v) { stack_.push_back(v); }
  size_t size() const { return stack_.size() - base_; }
  std::span<const T> items() const { return {stack_.data() + base_, size()}; }
  ArenaList<T> Finish(Arena& arena) {
    ArenaList<T> out = ArenaList<T>::Copy(arena, items());
    stack_.resize(base_);
    return out;
  }

 private:
  std::vector<T>& stack_;
  size_t base_;
};

}  // namespace hcl

#endif  // OSTREL_HCL_ARENA_H_
