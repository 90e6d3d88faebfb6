// Base64 with the standard alphabet (A-Z a-z 0-9 + /), padded to whole
// groups of four with "=" or raw, as the peers' standard library writes and
// reads it.
#ifndef OSTREL_BASE_BASE64_H_
#define OSTREL_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

enum class Base64Padding {
  kPadded,  // "=" fills the last group to four characters
  kRaw,     // no "=" at all
};

std::string Base64Encode(std::string_view data, Base64Padding padding);

// The bytes `text` encodes. Padded text is whole groups of four with at
// most two "=" at its end; raw text has no "=" and no group of one
// character. Strict: the bits the last character holds beyond the data
// must be zero. Errors: "illegal base64 data at input byte N",
// "illegal base64 data: bad length", "illegal base64 data: trailing bits".
base::Result<std::string> Base64Decode(std::string_view text, Base64Padding padding, bool strict);

}  // namespace base

#endif  // OSTREL_BASE_BASE64_H_
