// The network functions: subnets and host addresses of IPv4 and IPv6
// networks.
#include <optional>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

// An address of 4 or 16 bytes as a 128-bit number, with its length in bits.
struct Address {
  unsigned __int128 value = 0;
  // Picks the family in FormatAddress and bounds the prefix length in ParseNetwork, so it has to
  // agree with how `value` was filled.
  int bits = 32;
};

// Takes exactly four decimal parts and nothing after them; each part is cut off the front of `s`
// as it is read.
std::optional<Address> ParseIPv4(std::string_view s) {
  Address a;
  a.bits = 32;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    // The loop above reads up to four digits so that a part of four is seen and refused here. A
    // leading zero is refused as well: "0" passes, "01" does not.
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    s.remove_prefix(n);
    a.value = (a.value << 8) | v;
  }
  if (!s.empty()) return std::nullopt;
  return a;
}

// Words before the "::" collect in `head`, those after it in `tail`, and the zeros the gap stands
// for are put between them at the end. "fd00::1" gives head {fd00}, tail {1} and six zero words.
std::optional<Address> ParseIPv6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  bool gap = false;
  if (s.substr(0, 2) == "::") {
    gap = true;
    s.remove_prefix(2);
  }
  bool v4tail = false;
  Address v4;
  while (!s.empty()) {
    std::vector<uint16_t>& into = gap ? tail : head;
    // An IPv4 address may end the text.
    size_t colon = s.find(':');
    std::string_view piece = s.substr(0, colon);
    // A dotted piece counts as IPv4 just when no colon follows it; elsewhere its dot fails the hex
    // digit check below.
    if (piece.find('.') != std::string_view::npos && colon == std::string_view::npos) {
      auto a = ParseIPv4(piece);
      if (!a) return std::nullopt;
      v4 = *a;
      v4tail = true;
      s = {};
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : piece) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    into.push_back(static_cast<uint16_t>(v));
    if (colon == std::string_view::npos) {
      s = {};
      break;
    }
    s.remove_prefix(colon + 1);
    if (!s.empty() && s[0] == ':') {
      // A second "::" would leave the length of each gap open, so one is the limit.
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  size_t words = head.size() + tail.size() + (v4tail ? 2 : 0);
  // Without a gap all 8 words must be written; with one, at least one word must be left for it to
  // fill. An IPv4 ending counts as two words.
  if (words > 8 || (!gap && words != 8) || (gap && words == 8)) return std::nullopt;
  Address a;
  a.bits = 128;
  std::vector<uint16_t> all = head;
  // Widening `head` with zeros makes the gap. The two words of an IPv4 ending are left out here
  // and shifted in below as 32 bits.
  all.resize(8 - tail.size() - (v4tail ? 2 : 0), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (uint16_t w : all) a.value = (a.value << 16) | w;
  if (v4tail) a.value = (a.value << 32) | v4.value;
  return a;
}

std::optional<Address> ParseAddress(std::string_view s) {
  return s.find(':') != std::string_view::npos ? ParseIPv6(s) : ParseIPv4(s);
}

std::string FormatAddress(const Address& a) {
  if (a.bits == 32) {
    auto v = static_cast<uint32_t>(a.value);
    return base::Sprintf("%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
  }
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(a.value >> (16 * (7 - i)));
  // The longest run of two or more zero words becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // After "::" the separator is already there, so none is added.
    if (!out.empty() && out.back() != ':') out += ":";
    out += base::Sprintf("%x", w[i]);
  }
  return out;
}

// The lowest `bits` bits set (0 to 128).
unsigned __int128 HostMask(int bits) {
  // Shifting a 128-bit number by 128 is undefined, hence the separate case; 0 bits gives 0.
  return bits >= 128 ? ~static_cast<unsigned __int128>(0) : (static_cast<unsigned __int128>(1) << bits) - 1;
}

struct Network {
  Address base;  // masked to the prefix
  int prefix = 0;
};

// Text without a slash leaves `a` empty and fails like a malformed address. The length is limited
// to three digits, so `prefix` cannot overflow.
base::Result<Network> ParseNetwork(const std::string& text) {
  size_t slash = text.find('/');
  std::optional<Address> a = slash == std::string::npos ? std::nullopt : ParseAddress(std::string_view(text).substr(0, slash));
  std::string_view len = slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
  int prefix = 0;
  bool ok = a && !len.empty() && len.size() <= 3;
  for (size_t i = 0; ok && i < len.size(); ++i) {
    if (len[i] < '0' || len[i] > '9') ok = false;
    prefix = prefix * 10 + (len[i] - '0');
  }
  if (!ok || prefix > a->bits) return ArgError("prefix", "invalid CIDR address: " + text);
  Network n{*a, prefix};
  n.base.value &= ~HostMask(a->bits - prefix);
  return n;
}

// A subnet of the network `prefix` ("10.0.0.0/16", "fd00::/48"), `newbits`
// longer, numbered `netnum`.
Out CidrSubnet(const std::string& prefix, int64_t newbits, int64_t netnum) {
  auto n = ParseNetwork(prefix);
  if (!n.ok()) return n.error();
  // Once this holds, the new length is at most the address length and the narrowing to int below
  // loses nothing.
  if (newbits < 0 || newbits > n->base.bits - n->prefix) {
    return CallError(base::Sprintf("insufficient address space to extend prefix of %d by %lld", n->prefix,
                                   static_cast<long long>(newbits)));
  }
  const int length = n->prefix + static_cast<int>(newbits);
  // From 63 new bits on, a non-negative int64_t fits in any case, and the shift that would compute
  // the limit would overflow.
  if (netnum < 0 || (newbits < 63 && netnum >= (int64_t{1} << newbits))) {
    return CallError(base::Sprintf("prefix extension of %lld does not accommodate a subnet numbered %lld",
                                   static_cast<long long>(newbits), static_cast<long long>(netnum)));
  }
  Address a = n->base;
  const int shift = a.bits - length;
  if (shift < 128) a.value |= static_cast<unsigned __int128>(netnum) << shift;
  return cty::StringVal(FormatAddress(a) + "/" + std::to_string(length));
}

// The address numbered `hostnum` in the network `prefix`; a negative
// number counts back from its last address.
Out CidrHost(const std::string& prefix, int64_t hostnum) {
  auto n = ParseNetwork(prefix);
  if (!n.ok()) return n.error();
  const int host_bits = n->base.bits - n->prefix;
  // How many addresses the network holds, when that fits in 64 bits.
  const bool huge = host_bits >= 63;
  const int64_t size = huge ? 0 : (int64_t{1} << host_bits);
  if (!huge && (hostnum >= size || hostnum < -size)) {
    return CallError(base::Sprintf("prefix of %d does not accommodate a host numbered %lld", n->prefix,
                                   static_cast<long long>(hostnum)));
  }
  // -1 is the last address: in a /24, -2 gives 255 - 1 = 254. Adding 1 before negating keeps the
  // most negative int64_t from overflowing.
  const unsigned __int128 offset = hostnum >= 0 ? static_cast<unsigned __int128>(hostnum)
                                                : HostMask(host_bits) - static_cast<unsigned __int128>(-(hostnum + 1));
  Address a = n->base;
  a.value |= offset;
  return cty::StringVal(FormatAddress(a));
}

}  // namespace

// The names in braces stand in the order of the C++ parameters; keep the two in step.
Table<> NetworkFunctions() {
  return {
      {"cidrsubnet", Define({"prefix", "newbits", "netnum"}, CidrSubnet)},
      {"cidrhost", Define({"prefix", "hostnum"}, CidrHost)},
  };
}

}  // namespace host::functions
