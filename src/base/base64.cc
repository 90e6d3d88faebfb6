/*
 * Converts between bytes and base64 text, using one alphabet table for both directions: encoding
 * indexes into it, decoding searches it for a character's position. Neither function keeps state
 * between calls, and a failed decode returns an error without the bytes gathered so far.
 */
#include "base/base64.h"

#include "base/strings.h"

namespace base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::string_view data, Base64Padding padding) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, set at the top of the 24-bit group above zeros: "A" (0x41) gives
  // indexes 16 and 16, so "QQ", then "==" when padded.
  const uint32_t v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63]};
  if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  if (padding == Base64Padding::kPadded) out.append(3 - rest, '=');
  return out;
}

base::Result<std::string> Base64Decode(std::string_view text, Base64Padding padding, bool strict) {
  std::string_view body = text;
  if (padding == Base64Padding::kPadded) {
    // At most two "=" are stripped; a third stays in the body and fails the alphabet lookup.
    if (text.size() % 4 != 0) return Error::New("illegal base64 data: bad length");
    while (!body.empty() && body.back() == '=' && text.size() - body.size() < 2) body.remove_suffix(1);
  }
  if (body.size() % 4 == 1) return Error::New("illegal base64 data: bad length");
  std::string out;
  out.reserve(body.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const size_t v = kAlphabet.find(body[i]);
    if (v == std::string_view::npos) return Error::New(Sprintf("illegal base64 data at input byte %zu", i));
    // Older bits may shift out of the top, since no more than the low 12 are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "QR" yields 0x41 and leaves the bits 0001, so strict decoding refuses it; "QQ" leaves zeros
  // and passes.
  if (strict && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Error::New("illegal base64 data: trailing bits");
  return out;
}

}  // namespace base
