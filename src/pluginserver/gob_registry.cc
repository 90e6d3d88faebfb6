// The interface registry, with Go's basic names registered from the start.
#include <cstdint>
#include <complex>
#include <deque>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "pluginserver/gob.h"

namespace pluginserver::gob {
namespace {

// Maps wire names to C++ types for open values, and types and error classes back to registrations.
// Add fills three indexes under the writer lock, and lookups share the reader lock. The name index
// owns the registrations; the error index only points into it. The constructor loads the basic
// types first, so later registrations are checked against them for conflicts.
class Registry {
 public:
  Registry() {
    Basic<int64_t>("int64", {"int"});
    Basic<int8_t>("int8");
    Basic<int16_t>("int16");
    Basic<int32_t>("int32");
    Basic<uint64_t>("uint64", {"uint", "uintptr"});
    Basic<uint8_t>("uint8");
    Basic<uint16_t>("uint16");
    Basic<uint32_t>("uint32");
    Basic<float>("float32");
    Basic<double>("float64");
    Basic<std::complex<float>>("complex64");
    Basic<std::complex<double>>("complex128");
    Basic<bool>("bool");
    Basic<std::string>("string");
    Basic<std::vector<uint8_t>>("[]uint8");
    Basic<std::vector<int64_t>>("[]int64", {"[]int"});
    Basic<std::vector<int8_t>>("[]int8");
    Basic<std::vector<int16_t>>("[]int16");
    Basic<std::vector<int32_t>>("[]int32");
    Basic<std::vector<uint64_t>>("[]uint64", {"[]uint", "[]uintptr"});
    Basic<std::vector<uint16_t>>("[]uint16");
    Basic<std::vector<uint32_t>>("[]uint32");
    Basic<std::vector<float>>("[]float32");
    Basic<std::vector<double>>("[]float64");
    Basic<std::vector<std::complex<float>>>("[]complex64");
    Basic<std::vector<std::complex<double>>>("[]complex128");
    // std::vector<bool> packs its bits and has no addressable elements, so a deque stands in.
    Basic<std::deque<bool>>("[]bool");
    Basic<std::vector<std::string>>("[]string");
  }

  // An alias is accepted when looked up by name but does not become the name its type is sent
  // under. Both conflict checks come before the first insertion, so a failed call changes nothing.
  base::Error Add(Registration r, bool alias) {
    base::WriterLock lock(mu_);
    if (auto it = by_name_.find(r.name); it != by_name_.end()) {
      if (it->second->type != r.type) {
        return base::Error::New("gob: registering duplicate types for \"" + r.name + "\": " + r.type->String() +
                                " != " + it->second->type->String());
      }
      // Repeating a registration succeeds and keeps the first entry. Registering "int" for int64_t
      // thus succeeds, but values still go out as "int64".
      return base::Error();
    }
    if (!alias) {
      if (auto it = by_type_.find(r.type); it != by_type_.end() && it->second != r.name) {
        return base::Error::New("gob: registering duplicate names for " + r.type->String() + ": \"" + it->second +
                                "\" != \"" + r.name + "\"");
      }
      by_type_.emplace(r.type, r.name);
    }
    auto owned = std::make_unique<Registration>(std::move(r));
    // The first registration for an error class wins, as emplace does not overwrite. The raw
    // pointer stays good when ownership moves into by_name_ below.
    if (owned->error_type != nullptr) by_error_.emplace(std::type_index(*owned->error_type), owned.get());
    std::string name = owned->name;
    by_name_.emplace(std::move(name), std::move(owned));
    return base::Error();
  }

  const Registration* Name(std::string_view name) {
    base::ReaderLock lock(mu_);
    auto it = by_name_.find(std::string(name));
    return it == by_name_.end() ? nullptr : it->second.get();
  }
  const std::string* Type(const TypeInfo* t) {
    base::ReaderLock lock(mu_);
    auto it = by_type_.find(t);
    // Handing out this address after unlocking works because rehashing an unordered_map does not
    // move its elements.
    return it == by_type_.end() ? nullptr : &it->second;
  }
  const Registration* Error(const base::ErrorInfo& info) {
    base::ReaderLock lock(mu_);
    // Matches the exact dynamic class; an error derived from a registered one is not found.
    auto it = by_error_.find(std::type_index(typeid(info)));
    return it == by_error_.end() ? nullptr : it->second;
  }

 private:
  template <class T>
  void Basic(const char* name, std::initializer_list<const char*> aliases = {}) {
    Add(Registration{name, TypeOf<T>()}, false).Ignore();
    for (const char* a : aliases) Add(Registration{a, TypeOf<T>()}, true).Ignore();
  }

  base::SharedMutex mu_;
  // Entries are never removed, so pointers into them stay valid.
  std::unordered_map<std::string, std::unique_ptr<Registration>> by_name_ GUARDED_BY(mu_);
  std::unordered_map<const TypeInfo*, std::string> by_type_ GUARDED_BY(mu_);
  std::unordered_map<std::type_index, const Registration*> by_error_ GUARDED_BY(mu_);
};

Registry& TheRegistry() {
  // Initialization of a local static is thread-safe, and since the object is never destroyed,
  // lookups still work during process exit.
  static Registry* r = new Registry();  // lives for the whole process
  return *r;
}

}  // namespace

base::Error RegisterType(Registration r) {
  // An empty name cannot be allowed, because on the wire a zero-length name means nil.
  if (r.name.empty() || r.type == nullptr) return base::Error::New("gob: registering an empty name or type");
  return TheRegistry().Add(std::move(r), false);
}

const Registration* LookupName(std::string_view name) { return TheRegistry().Name(name); }
const std::string* LookupType(const TypeInfo* type) { return TheRegistry().Type(type); }
const Registration* LookupError(const base::ErrorInfo& info) { return TheRegistry().Error(info); }

}  // namespace pluginserver::gob
