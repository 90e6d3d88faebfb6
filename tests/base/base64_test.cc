// Base64, padded and raw, both ways.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::Base64Padding;

// Covers each remainder of the length divided by three: a lone last byte gives two characters and
// "==", two bytes give three and "=", a full group needs none. The binary cases reach "/" and "+",
// and the one ending in a zero byte passes its length, since a plain literal would stop there.
TEST(Base64Test, RoundTrips) {
  struct Case {
    std::string data;
    const char* padded;
    const char* raw;
  } const cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xff\xfe\x00", 3), "//4A", "//4A"},
      {"\xfb\xff", "+/8=", "+/8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Base64Encode(c.data, Base64Padding::kPadded), c.padded);
    EXPECT_EQ(base::Base64Encode(c.data, Base64Padding::kRaw), c.raw);
    // Strictness must not matter for the encoder's own output, whose spare bits are zero.
    for (bool strict : {false, true}) {
      auto padded = base::Base64Decode(c.padded, Base64Padding::kPadded, strict);
      ASSERT_TRUE(padded.ok()) << c.padded << ": " << padded.error().Text();
      EXPECT_EQ(*padded, c.data);
      auto raw = base::Base64Decode(c.raw, Base64Padding::kRaw, strict);
      ASSERT_TRUE(raw.ok()) << c.raw << ": " << raw.error().Text();
      EXPECT_EQ(*raw, c.data);
    }
  }
}

// Pins which complaint wins. A raw length that leaves one character over is refused before any
// byte is looked at: "Zm 9v" has five, so the blank goes unnamed, while "Zm 9" has four and fails
// at byte 2. For trailing bits, "Zg" ends in four zero bits, whereas "Zh" leaves a one among them.
TEST(Base64Test, RefusesWhatIsNoEncoding) {
  struct Case {
    const char* text;
    Base64Padding padding;
    bool strict;
    const char* error;  // nullptr: decodes
  } const cases[] = {
      {"Zg==", Base64Padding::kRaw, true, "illegal base64 data at input byte 2"},
      {"Z", Base64Padding::kRaw, true, "illegal base64 data: bad length"},
      {"Zm9v!", Base64Padding::kRaw, true, "illegal base64 data: bad length"},
      {"Zm 9v", Base64Padding::kRaw, true, "illegal base64 data: bad length"},
      {"Zm9v!A", Base64Padding::kRaw, true, "illegal base64 data at input byte 4"},
      {"Zm 9", Base64Padding::kRaw, true, "illegal base64 data at input byte 2"},
      // Bits beyond the data: refused when strict, dropped when not.
      {"Zh", Base64Padding::kRaw, true, "illegal base64 data: trailing bits"},
      {"Zm9vYh", Base64Padding::kRaw, true, "illegal base64 data: trailing bits"},
      {"Zh==", Base64Padding::kPadded, false, nullptr},
      {"Zh==", Base64Padding::kPadded, true, "illegal base64 data: trailing bits"},
      // Padded: whole groups, at most two "=", and only at the end.
      {"Zg", Base64Padding::kPadded, false, "illegal base64 data: bad length"},
      {"Zg=", Base64Padding::kPadded, false, "illegal base64 data: bad length"},
      {"Z===", Base64Padding::kPadded, false, "illegal base64 data at input byte 1"},
      {"====", Base64Padding::kPadded, false, "illegal base64 data at input byte 0"},
      {"Zg=g", Base64Padding::kPadded, false, "illegal base64 data at input byte 2"},
      {"Zg==Zg==", Base64Padding::kPadded, false, "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    auto got = base::Base64Decode(c.text, c.padding, c.strict);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      // Compares the full text, so the byte offset is part of what is promised.
      EXPECT_EQ(got.error().Text(), c.error) << c.text;
    }
  }
}

}  // namespace
