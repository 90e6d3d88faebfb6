// Addresses of the configuration model: provider addresses, module paths
// and resource modes. Plain data; the host assigns the numeric values.
#ifndef OSTREL_SDK_TERRAFORM_ADDRS_ADDRS_H_
#define OSTREL_SDK_TERRAFORM_ADDRS_ADDRS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace addrs {

// A provider address. Usable as a map key: equal when all three fields are.
struct Provider {
  std::string Type;
  std::string Namespace;
  std::string Hostname;

  friend bool operator==(const Provider&, const Provider&) = default;
  friend bool operator<(const Provider& a, const Provider& b) {
    return std::tie(a.Type, a.Namespace, a.Hostname) < std::tie(b.Type, b.Namespace, b.Hostname);
  }
};

// The names of the module calls that lead from the root module to a module;
// empty for the root module.
using Module = std::vector<std::string>;

// Tells a managed resource from a data resource; the host's values.
using ResourceMode = int32_t;

}  // namespace addrs

template <>
struct std::hash<addrs::Provider> {
  size_t operator()(const addrs::Provider& p) const noexcept {
    size_t h = std::hash<std::string>()(p.Type);
    h = h * 31 + std::hash<std::string>()(p.Namespace);
    return h * 31 + std::hash<std::string>()(p.Hostname);
  }
};

#endif  // OSTREL_SDK_TERRAFORM_ADDRS_ADDRS_H_
