/*
 * Supplies arenas with blocks from a process-wide pool and takes them back when an arena dies. A
 * request that does not fit the current block reaches AllocateSlow, which draws a block from the
 * pool or else the heap and makes it current. The destructor offers each block to the pool and
 * deletes those it refuses; one mutex guards the pool's lists and its byte count.
 */
#include "hcl/arena.h"

#include "base/mutex.h"

namespace hcl {

namespace {

// Blocks kept for reuse, per standard size, up to a total.
class BlockPool {
 public:
  static BlockPool& Get() {
    static BlockPool* pool = new BlockPool();  // never destroyed: used until exit
    return *pool;
  }

  char* Take(size_t size) {
    base::MutexLock lock(mu_);
    std::vector<char*>& list = size == Arena::kSmallBlock ? small_ : large_;
    if (list.empty()) return nullptr;
    char* p = list.back();
    list.pop_back();
    retained_ -= size;
    return p;
  }

  void Release() {
    base::MutexLock lock(mu_);
    for (char* p : small_) delete[] p;
    for (char* p : large_) delete[] p;
    small_.clear();
    large_.clear();
    retained_ = 0;
  }

  // Takes ownership of `p` when it keeps it.
  bool Give(char* p, size_t size) {
    // Only the two standard sizes can be handed out again by Take; the caller deletes the rest.
    if (size != Arena::kSmallBlock && size != Arena::kLargeBlock) return false;
    base::MutexLock lock(mu_);
    if (retained_ + size > kMaxRetained) return false;
    (size == Arena::kSmallBlock ? small_ : large_).push_back(p);
    retained_ += size;
    return true;
  }

 private:
  static constexpr size_t kMaxRetained = 48 * 1024 * 1024;
  base::Mutex mu_;
  std::vector<char*> small_ GUARDED_BY(mu_);
  std::vector<char*> large_ GUARDED_BY(mu_);
  size_t retained_ GUARDED_BY(mu_) = 0;
};

}  // namespace

Arena::~Arena() {
  BlockPool& pool = BlockPool::Get();
  for (const Block& b : blocks_) {
    if (!pool.Give(b.data, b.size)) delete[] b.data;
  }
}

void Arena::ReleasePool() { BlockPool::Get().Release(); }

void* Arena::AllocateSlow(size_t size, size_t align) {
  size_t block = used_ + pos_ >= 2 * kLargeBlock ? kLargeBlock : kSmallBlock;
  // A request larger than the block sets the block's length: 100 KiB at align 8 in a new arena
  // makes one of 102408 bytes, which the pool will not keep.
  if (size + align > block / 4) block = std::max(block, size + align);
  char* data = nullptr;
  if (block == kSmallBlock || block == kLargeBlock) data = BlockPool::Get().Take(block);
  if (!data) data = new char[block];
  blocks_.push_back(Block{data, block});
  used_ += pos_;
  cur_ = data;
  cap_ = block;
  // Aligns the real address, not the offset.
  size_t p = (reinterpret_cast<uintptr_t>(cur_) + align - 1) & ~(uintptr_t{align} - 1);
  p -= reinterpret_cast<uintptr_t>(cur_);
  pos_ = p + size;
  return cur_ + p;
}

}  // namespace hcl
