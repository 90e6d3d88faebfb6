// The language server's messages on the wire: framing read from input cut
// at every size, its limits, and the JSON-RPC messages in the bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/langserver/framing.h"
#include "host/langserver/jsonrpc.h"
#include "host/langserver/text.h"

namespace {

using host::langserver::Frame;
using host::langserver::Incoming;
using host::langserver::MessageReader;
using host::langserver::Refusal;

// A reader over `input`, handing out at most `chunk` bytes a read.
MessageReader Over(const std::string& input, size_t chunk, size_t* at) {
  // The lambda holds `input` by reference and `at` as a pointer, so both must outlive the reader.
  // Each reader needs an offset of its own that starts at 0.
  return MessageReader([&input, chunk, at](char* buf, size_t max) -> base::Result<size_t> {
    // The third bound keeps the copy inside the input and drops to 0 once everything is handed
    // out, which is how the reader learns of the end. A 23-byte input with a chunk of 3 gives
    // seven reads of 3, one of 2, then 0, provided `max` is at least 3.
    const size_t n = std::min({chunk, max, input.size() - *at});
    std::copy_n(input.data() + *at, n, buf);
    *at += n;
    return n;
  });
}

TEST(LangserverFramingTest, ReadsMessagesHoweverTheInputIsCut) {
  const std::string body2(70000, 'x');  // more than one read
  // Five messages that vary what a header may look like: a name in lower case, two spaces before
  // the number, bare "\n" line ends, a second header field, and a body of length 0.
  const std::string input = Frame("{\"a\":1}") + "content-length:  3\nContent-Type: application/vscode-jsonrpc; "
                            "charset=utf-8\n\n[1]" + Frame("") + Frame(body2) +
                            "Content-Length: 2\r\ncontent-length:2\r\n\r\n{}";  // the same length twice
  // A chunk of 1 splits "\r\n" pairs, header names and numbers across reads. A chunk of the whole
  // input lets one read hold the end of one message and the start of the next, so leftover bytes
  // must be kept for the next call.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, input.size()}) {
    size_t at = 0;
    MessageReader r = Over(input, chunk, &at);
    std::vector<std::string> got;
    for (;;) {
      auto m = r.Next();
      // Input that ends between two messages is reported as kEndOfStream. The loop stops on any
      // other error too, after recording the failure, so a broken reader can't keep it spinning.
      if (!m.ok()) {
        EXPECT_TRUE(m.error().Is(base::ErrorKind::kEndOfStream)) << m.error().Text();
        break;
      }
      got.push_back(m->body);
    }
    // The comparison covers count and order as well. The "" in the middle shows that an empty body
    // counts as a message and is not taken for the end of the input.
    EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "[1]", "", body2, "{}"})) << chunk;
  }
}

// The first Next() must fail with exactly this text. Input that ends within a header or a body is
// "unexpected EOF", while a line of 9000 bytes is refused for its length whether or not a newline
// follows.
TEST(LangserverFramingTest, FaultsOfTheHeader) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"Content-Length: 5\r\n\r\nab", "unexpected EOF"},
      {"Content-Length: 5\r\n", "unexpected EOF"},
      {"Content-Type: x\r\n\r\n{}", "the header has no Content-Length"},
      {"Content-Length: -1\r\n\r\n", "the Content-Length is not a number"},
      {"Content-Length: 99999999999999999999\r\n\r\n", "the Content-Length is not a number"},
      {"Content-Length 5\r\n\r\nhello", "a header line has no \":\""},
      {"\r\n", "the header is empty"},
      {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "the header has two different Content-Lengths"},
      {std::string(9000, 'a'), "a header line is longer than 8192 bytes"},
      {std::string(9000, 'a') + "\n", "a header line is longer than 8192 bytes"},
      {[] {
         std::string s;
         // Each line is well formed, so the count alone is at fault. No blank line closes the
         // header, so the limit has to be noticed while reading, before the end of the input is.
         for (int i = 0; i < 40; ++i) s += "X: y\r\n";
         return s;
       }(),
       "the header has more than 32 lines"},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    MessageReader r = Over(c.input, 3, &at);
    auto m = r.Next();
    ASSERT_FALSE(m.ok()) << c.input.substr(0, 60);
    EXPECT_EQ(m.error().Text(), c.error) << c.input.substr(0, 60);
  }
}

TEST(LangserverFramingTest, ABodyTooLargeIsReadPastNotKept) {
  // One byte over the limit, the smallest length that must be refused.
  const size_t big = host::langserver::kMaxBodyBytes + 1;
  // The input is made as it is read, so the test holds no 64 MiB string.
  const std::string head = "Content-Length: " + std::to_string(big) + "\r\n\r\n";
  const std::string next = Frame("{}");
  size_t at = 0;
  const size_t total = head.size() + big + next.size();
  MessageReader r([&](char* buf, size_t max) -> base::Result<size_t> {
    size_t n = 0;
    for (; n < max && at < total; ++n, ++at) {
      // Three regions by offset: the header, `big` spaces, then the second message. At head.size()
      // + big the last index is 0, the first byte of `next`.
      buf[n] = at < head.size() ? head[at] : at < head.size() + big ? ' ' : next[at - head.size() - big];
    }
    return n;
  });
  auto m = r.Next();
  ASSERT_TRUE(m.ok()) << m.error().Text();
  // An oversized body comes back as a successful result with a flag, not as an error, so the
  // caller still has the announced length and can go on reading.
  EXPECT_TRUE(m->too_large);
  EXPECT_EQ(m->length, big);
  EXPECT_TRUE(m->body.empty());
  // This passes only if exactly `big` bytes were skipped; one too few or too many would spoil the
  // next header.
  auto after = r.Next();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->body, "{}");
}

TEST(LangserverJsonRpcTest, MessagesAndRefusals) {
  // The kind follows from which members are present: a method with an id is a request, a method
  // alone a notification, and an id with a result or an error a response.
  auto request = host::langserver::ParseIncoming(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})");
  ASSERT_TRUE(std::holds_alternative<Incoming>(request));
  EXPECT_EQ(std::get<Incoming>(request).kind, Incoming::Kind::kRequest);
  EXPECT_EQ(std::get<Incoming>(request).id, 7);
  auto note = host::langserver::ParseIncoming(R"({"jsonrpc":"2.0","method":"initialized"})");
  ASSERT_TRUE(std::holds_alternative<Incoming>(note));
  EXPECT_EQ(std::get<Incoming>(note).kind, Incoming::Kind::kNotification);
  // The result is null here, so a response has to be recognized by the member being there and not
  // by its value.
  auto reply = host::langserver::ParseIncoming(R"({"jsonrpc":"2.0","id":"s1","result":null})");
  ASSERT_TRUE(std::holds_alternative<Incoming>(reply));
  EXPECT_EQ(std::get<Incoming>(reply).kind, Incoming::Kind::kResponse);

  auto error = host::langserver::ParseIncoming(R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"no"}})");
  ASSERT_TRUE(std::holds_alternative<Incoming>(error));
  EXPECT_EQ(std::get<Incoming>(error).kind, Incoming::Kind::kResponse);
  EXPECT_EQ(std::get<Incoming>(error).error["message"], "no");

  struct Case {
    std::string body;
    int code;
    std::string id;  // the id answered, as JSON
    // Set when there is a method but no id, even if the method is not a string, as in
    // {"method":5}. A plain {} has neither, so it is refused with a null id and this stays false.
    bool notification = false;  // never answered
  } cases[] = {
      {"{", -32700, "null"},
      {std::string("{\"jsonrpc\":\"2.0\",\"method\":\"x\"}\0junk", 35), -32700, "null"},
      {"{\"a\":\"\xff\"}", -32700, "null"},
      {std::string(100, '[') + std::string(100, ']'), -32700, "null"},
      {"[]", -32600, "null"},
      {"{}", -32600, "null"},
      {R"({"jsonrpc":"2.0","id":{},"method":"x"})", -32600, "null"},
      {R"({"jsonrpc":"1.0","id":3,"method":"x"})", -32600, "3"},
      {R"({"jsonrpc":"2.0","id":"a"})", -32600, "\"a\""},
      {R"({"jsonrpc":"2.0","id":4,"method":5})", -32600, "4"},
      {R"({"jsonrpc":"2.0","id":null,"method":"x"})", -32600, "null"},
      {R"({"jsonrpc":"2.0","id":5,"method":"x","params":3})", -32600, "5"},
      {R"({"jsonrpc":"2.0","method":"x","params":3})", -32600, "null", true},
      {R"({"jsonrpc":"1.0","method":"x"})", -32600, "null", true},
      {R"({"method":5})", -32600, "null", true},
  };
  // -32700 is for text that can't be parsed, -32600 for JSON that is not a valid message. The
  // explicit length 35 keeps the NUL and the four bytes after it in the body: 30 + 1 + 4. The 100
  // nested arrays are correct JSON, refused for their depth. A usable id is echoed even when
  // another member is wrong.
  for (const Case& c : cases) {
    auto got = host::langserver::ParseIncoming(c.body);
    ASSERT_TRUE(std::holds_alternative<Refusal>(got)) << c.body;
    EXPECT_EQ(std::get<Refusal>(got).code, c.code) << c.body;
    // dump() gives JSON text, so a string id keeps its quotes and "3" could not pass for 3.
    EXPECT_EQ(std::get<Refusal>(got).id.dump(), c.id) << c.body;
    EXPECT_EQ(std::get<Refusal>(got).notification, c.notification) << c.body;
  }
  // Text that is not UTF-8 is written back replaced, never thrown over.
  EXPECT_EQ(host::langserver::ErrorBody(1, -32601, "no \xff method"),
            "{\"error\":{\"code\":-32601,\"message\":\"no \xef\xbf\xbd method\"},\"id\":1,\"jsonrpc\":\"2.0\"}");
}

TEST(LangserverJsonRpcTest, MembersOfTheClientsJson) {
  using host::langserver::Json;
  // The numbers sit on the edges of int64_t. As a double, INT64_MAX rounds up to 2^63, so a range
  // check on doubles must exclude that upper bound, while -2^63 is exact and is accepted as
  // INT64_MIN. A float with a whole value, 3.0, counts as the integer 3.
  const Json j = Json::parse(R"({"s":"x","i":-7,"u":18446744073709551615,"big":9223372036854775807,
                                 "f":3.0,"half":0.5,"huge":1e300,"edge":9223372036854775808.0,"neg":-9223372036854775808.0,
                                 "b":true,"o":{},"a":[],"n":null})");
  struct Case {
    const char* key;
    // Empty both for a missing member and for one that is no integer in range; the accessor does
    // not tell them apart.
    std::optional<int64_t> integer;
    bool string, object, array, boolean;
  } cases[] = {
      {"s", std::nullopt, true, false, false, false},
      {"i", -7, false, false, false, false},
      {"u", std::nullopt, false, false, false, false},  // past int64_t
      {"big", INT64_MAX, false, false, false, false},
      {"f", 3, false, false, false, false},
      {"half", std::nullopt, false, false, false, false},
      {"huge", std::nullopt, false, false, false, false},
      {"edge", std::nullopt, false, false, false, false},  // 2^63
      {"neg", INT64_MIN, false, false, false, false},
      {"b", std::nullopt, false, false, false, true},
      {"o", std::nullopt, false, true, false, false},
      {"a", std::nullopt, false, false, true, false},
      {"n", std::nullopt, false, false, false, false},
      {"absent", std::nullopt, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::langserver::IntegerMember(j, c.key), c.integer) << c.key;
    EXPECT_EQ(host::langserver::StringMember(j, c.key) != nullptr, c.string) << c.key;
    EXPECT_EQ(host::langserver::ObjectMember(j, c.key) != nullptr, c.object) << c.key;
    EXPECT_EQ(host::langserver::ArrayMember(j, c.key) != nullptr, c.array) << c.key;
    // Only the presence of a value is compared, so a member that is false would count as found
    // too.
    EXPECT_EQ(host::langserver::BoolMember(j, c.key).has_value(), c.boolean) << c.key;
  }
  // Members of what is not an object: none.
  for (const Json& other : {Json::array({1}), Json(5), Json(nullptr), Json("s")}) {
    // "s" and "i" are keys that do exist in `j`, so the empty answers here come from the kind of
    // value asked.
    EXPECT_EQ(host::langserver::StringMember(other, "s"), nullptr) << other;
    EXPECT_EQ(host::langserver::IntegerMember(other, "i"), std::nullopt) << other;
  }
}

TEST(LangserverTextTest, PositionsAndOffsets) {
  using host::langserver::Encoding;
  using host::langserver::Position;
  // "é" is 2 bytes and 1 UTF-16 unit, "😀" 4 bytes and 2 units; "\xff" is
  // not UTF-8 (one unit in either).
  const std::string text = "ab\r\né😀x\n\xff" "z";
  // Byte offsets in `text`: a 0, b 1, "\r\n" 2 to 3, é 4 to 5, the emoji 6 to 9, x 10, "\n" 11,
  // the stray byte 12, z 13; the size is 14. Offset 10 is thus character 1 + 2 = 3 in UTF-16 and 2
  // + 4 = 6 in UTF-8.
  struct Case {
    size_t offset;
    int64_t line;
    Position utf16, utf8;
  } cases[] = {
      {0, 0, {0, 0}, {0, 0}},   {2, 0, {0, 2}, {0, 2}},    {4, 1, {1, 0}, {1, 0}},
      {6, 1, {1, 1}, {1, 2}},   {10, 1, {1, 3}, {1, 6}},   {11, 1, {1, 4}, {1, 7}},
      {13, 2, {2, 1}, {2, 1}},
  };
  // Both directions are checked. PositionAt is told the line, so the caller must pass the one that
  // holds the offset; OffsetOf finds it from the position.
  for (const Case& c : cases) {
    EXPECT_EQ(host::langserver::PositionAt(text, c.offset, c.line, Encoding::kUtf16), c.utf16) << c.offset;
    EXPECT_EQ(host::langserver::PositionAt(text, c.offset, c.line, Encoding::kUtf8), c.utf8) << c.offset;
    EXPECT_EQ(host::langserver::OffsetOf(text, c.utf16, Encoding::kUtf16), c.offset) << c.offset;
    EXPECT_EQ(host::langserver::OffsetOf(text, c.utf8, Encoding::kUtf8), c.offset) << c.offset;
  }
  // Past a line's end, inside a pair, past the last line: clamped.
  EXPECT_EQ(host::langserver::OffsetOf(text, {0, 99}, Encoding::kUtf16), 2u);  // before "\r\n"
  EXPECT_EQ(host::langserver::OffsetOf(text, {1, 2}, Encoding::kUtf16), 6u);   // half of the emoji: its start
  EXPECT_EQ(host::langserver::OffsetOf(text, {9, 0}, Encoding::kUtf16), text.size());
  // Negative numbers are clamped as well, to the start of the text.
  EXPECT_EQ(host::langserver::OffsetOf(text, {-1, -5}, Encoding::kUtf16), 0u);

  std::string edited = text;
  host::langserver::ApplyChange(edited, {1, 3}, {1, 4}, "y\ny", Encoding::kUtf16);
  EXPECT_EQ(edited, "ab\r\né😀y\ny\n\xff" "z");
  // The start is now byte 13 and the end byte 0. Such a range deletes nothing, and with no text to
  // insert the document stays as it was.
  host::langserver::ApplyChange(edited, {2, 1}, {0, 0}, "", Encoding::kUtf16);  // an end before the start
  EXPECT_EQ(edited, "ab\r\né😀y\ny\n\xff" "z");
}

// The index answers as PositionAt does at every byte (also inside a
// character, and on lines longer than its blocks), in either encoding.
TEST(LangserverTextTest, PositionIndexAgreesWithPositionAt) {
  using host::langserver::Encoding;
  std::string long_line;
  // Ten bytes a round, 3000 in all: characters of 1, 2 and 4 bytes, a byte that is not UTF-8, and
  // a 3-byte sequence cut short by the next "a".
  for (int i = 0; i < 300; ++i) long_line += "a\xc3\xa9\xf0\x9f\x98\x80\xff\xe2\x82";
  const std::string texts[] = {
      "",
      "ab\r\n\xc3\xa9\xf0\x9f\x98\x80x\n\xff" "z",
      long_line + "\n" + long_line + "\r\nend",
      std::string(700, '\n') + long_line,
  };
  for (const std::string& text : texts) {
    for (Encoding e : {Encoding::kUtf16, Encoding::kUtf8}) {
      host::langserver::PositionIndex index(text, e);
      int64_t line = 0;
      // Runs to one past the size, so the two must also agree on an offset outside the text.
      for (size_t offset = 0; offset <= text.size() + 1; ++offset) {
        ASSERT_EQ(index.At(offset, line), host::langserver::PositionAt(text, offset, line, e))
            << "offset " << offset << " of " << text.size();
        // Counted after the check, because a newline still belongs to the line it ends. The size
        // test keeps the last two rounds from looking for a character there.
        if (offset < text.size() && text[offset] == '\n') ++line;
      }
    }
  }
}

TEST(LangserverTextTest, FileUris) {
  struct Case {
    std::string uri;
    std::string path;  // empty: not a file's URI
  } cases[] = {
      {"file:///tmp/a%20b/main.tf", "/tmp/a b/main.tf"},
      {"file://localhost/tmp/x.tf", "/tmp/x.tf"},
      {"file:///tmp/%C3%A9.tf?query#frag", "/tmp/\xc3\xa9.tf"},
      {"file:///tmp/bad%zz", "/tmp/bad%zz"},
      {"file:///tmp/nul%00.tf", ""},
      {"https://example.com/x.tf", ""},
      {"file://host/share/x.tf", ""},
      {"untitled:Untitled-1", ""},
  };
  // Escapes are decoded, and query and fragment dropped. A malformed escape such as %zz stays as
  // written, but %00 makes the whole URI refused. The host may be empty or localhost; another host
  // gives no path.
  for (const Case& c : cases) EXPECT_EQ(host::langserver::PathOfUri(c.uri), c.path) << c.uri;
  // Spellings of one file: one canonical URI.
  struct Same {
    std::string a, b;
  } same[] = {
      {"file:///tmp/a%20(b)/main.tf", "file:///tmp/a%20%28b%29/main.tf"},
      {"file:///tmp/%c3%a9.tf", "file:///tmp/%C3%A9.tf"},
      {"file://localhost/tmp/x/main.tf", "file:///tmp/x/main.tf"},
      {"file://LocalHost/tmp/x/main.tf", "file:///tmp/x/main.tf"},
      {"file:///tmp/x/./y/../main.tf", "file:///tmp/x/main.tf"},
#ifdef _WIN32
      {"file:///c%3A/x/main.tf", "file:///C:/x/main.tf"},
      {"file:///c:/x/main.tf", "file:///C%3a/x/main.tf"},
#else
      {"file:///tmp/k%3Av/main.tf", "file:///tmp/k:v/main.tf"},
#endif
  };
  // Both spellings go through CanonicalUri and are compared with each other, so the test does not
  // fix which one is canonical.
  for (const Same& c : same) {
    EXPECT_EQ(host::langserver::CanonicalUri(c.a), host::langserver::CanonicalUri(c.b)) << c.a;
    // Two refused URIs would both give "" and compare equal, so the result must also be shown not
    // to be empty.
    EXPECT_FALSE(host::langserver::CanonicalUri(c.a).empty()) << c.a;
  }
  // Case matters in the path, unlike in the host or in the hex digits of an escape.
  EXPECT_NE(host::langserver::CanonicalUri("file:///tmp/A.tf"), host::langserver::CanonicalUri("file:///tmp/a.tf"));
  EXPECT_EQ(host::langserver::CanonicalUri("untitled:Untitled-1"), "");
#ifndef _WIN32
  // The round trip works only if "#" is escaped, since PathOfUri would otherwise cut the path
  // there as a fragment.
  for (const std::string path : {"/tmp/a b/ü#%.tf", "/x/y.tf"}) {
    EXPECT_EQ(host::langserver::PathOfUri(host::langserver::UriOfPath(path)), path);
  }
  EXPECT_EQ(host::langserver::UriOfPath("/tmp/a b/#.tf"), "file:///tmp/a%20b/%23.tf");
#endif
}

}  // namespace
