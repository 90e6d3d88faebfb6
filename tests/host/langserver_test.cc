// The language server driven by a scripted client over an in-memory
// connection: the lifecycle, text sync, diagnostics, quick fixes,
// positions, re-checks on configuration changes, and hostile clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "host/langserver/framing.h"
#include "host/langserver/jsonrpc.h"
#include "host/langserver/server.h"
#include "host/langserver/text.h"
#include "lint_test_util.h"

namespace {

using host::langserver::Json;
using lint_test::Dir;

constexpr char kSku[] = "vidozud_eventhub_namespace_invalid_sku";
constexpr char kCapacity[] = "vidozud_eventhub_namespace_invalid_capacity";

std::string Uri(const std::string& path) { return host::langserver::UriOfPath(path); }

// A client talking to a server that runs on a task of its own.
class Client {
 public:
  explicit Client(host::Options options = {}) : options_(std::move(options)) {
    auto [ours, theirs] = base::NewMemoryPipe();
    conn_ = std::move(ours);
    std::shared_ptr<base::Stream> server(std::move(theirs));
    log_ = std::tmpfile();
    server_ = std::thread([this, server] {
      status_ = host::langserver::Serve(
          options_, [server](char* buf, size_t max) { return server->Read(buf, max); },
          [server](std::string_view bytes) { return server->Write(bytes).ok(); }, log_);
    });
    // The server's messages are read as they come, so that a test that
    // waits for one that never comes fails after a while instead of hanging.
    reading_ = std::thread([this] {
      host::langserver::MessageReader reader([this](char* buf, size_t max) { return conn_->Read(buf, max); });
      for (;;) {
        auto m = reader.Next();
        std::lock_guard<std::mutex> lock(mu_);
        if (!m.ok()) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
        received_.push_back(Json::parse(m->body, nullptr, false));
        cv_.notify_all();
      }
    });
  }
  ~Client() {
    conn_->Close().Ignore();
    if (server_.joinable()) server_.join();
    reading_.join();
    std::fclose(log_);
  }

  void SendRaw(const std::string& bytes) { ASSERT_TRUE(conn_->Write(bytes).ok()); }
  void Send(const Json& message) { SendRaw(host::langserver::Frame(message.dump())); }
  void Notify(const std::string& method, const Json& params) {
    Send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  // Sends a request and gives its response; notifications that come first
  // are kept for Diagnostics.
  Json Request(const std::string& method, const Json& params = nullptr) {
    const int id = ++last_id_;
    Json m{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    Send(m);
    return Until([id](const Json& r) { return r.contains("id") && r["id"] == id; });
  }
  // The next diagnostics published for `uri`.
  Json Diagnostics(const std::string& uri) {
    for (auto it = notes_.begin(); it != notes_.end(); ++it) {
      if ((*it)["params"]["uri"] == uri) {
        Json d = (*it)["params"];
        notes_.erase(it);
        return d;
      }
    }
    Json note = Until([&](const Json& r) {
      return r.value("method", "") == "textDocument/publishDiagnostics" && r["params"]["uri"] == uri;
    });
    return note.is_null() ? note : note["params"];
  }
  // The next message that answers `pick`; null when the server ends first.
  template <class Pick>
  Json Until(Pick pick) {
    for (;;) {
      Json j;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !received_.empty() || ended_; })) {
          ADD_FAILURE() << "no message from the server in 60 s";
          return nullptr;
        }
        if (received_.empty()) return nullptr;
        j = std::move(received_.front());
        received_.pop_front();
      }
      if (pick(j)) return j;
      if (j.value("method", "") == "textDocument/publishDiagnostics") notes_.push_back(j);
    }
  }
  void Initialize(const Json& capabilities = Json::object(), const std::string& root = "") {
    Json params{{"capabilities", capabilities}};
    if (!root.empty()) params["rootUri"] = Uri(root);
    Json r = Request("initialize", params);
    ASSERT_TRUE(r.contains("result")) << r;
    Notify("initialized", Json::object());
  }
  void Open(const std::string& path, const std::string& text, int version = 1) {
    Notify("textDocument/didOpen",
           {{"textDocument", {{"uri", Uri(path)}, {"languageId", "terraform"}, {"version", version}, {"text", text}}}});
  }
  // Ends the session: "exit" (after "shutdown" when asked), then the server's status.
  int Exit(bool shutdown = true) {
    if (shutdown) {
      EXPECT_EQ(Request("shutdown")["result"], nullptr);
    }
    Notify("exit", nullptr);
    return Wait();
  }
  int Wait() {
    server_.join();
    return status_;
  }
  void Hangup() { conn_->Close().Ignore(); }
  // Whether the server wrote nothing (after it ended).
  bool Silent() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ended_ || !received_.empty(); });
    return received_.empty();
  }

 private:
  host::Options options_;
  std::unique_ptr<base::Stream> conn_;
  std::thread reading_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> received_;  // guarded by mu_
  bool ended_ = false;         // guarded by mu_
  std::FILE* log_ = nullptr;
  std::thread server_;
  int status_ = -1;
  int last_id_ = 0;
  std::vector<Json> notes_;
};

// "RULE LINE:CHAR-LINE:CHAR" per diagnostic (or "SEVERITY MESSAGE-START
// LINE:CHAR" for those without a rule).
std::vector<std::string> Summary(const Json& params) {
  std::vector<std::string> out;
  for (const Json& d : params["diagnostics"]) {
    const Json& r = d["range"];
    std::string where = std::to_string(r["start"]["line"].get<int>()) + ":" +
                        std::to_string(r["start"]["character"].get<int>()) + "-" +
                        std::to_string(r["end"]["line"].get<int>()) + ":" +
                        std::to_string(r["end"]["character"].get<int>());
    std::string what = d.contains("code") ? d["code"].get<std::string>()
                                          : std::to_string(d["severity"].get<int>()) + " " +
                                                d["message"].get<std::string>().substr(0, 20);
    out.push_back(what + " " + where);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Namespace(const std::string& sku, const std::string& before = "") {
  return "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = " + before + "\"" + sku + "\"\n}\n";
}

TEST(LangserverTest, Lifecycle) {
  Client c;
  Json early = c.Request("textDocument/codeAction", Json::object());
  EXPECT_EQ(early["error"]["code"], -32002) << early;
  Json init = c.Request("initialize", {{"capabilities", Json::object()}, {"processId", nullptr}});
  EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-16") << init;
  EXPECT_EQ(init["result"]["capabilities"]["textDocumentSync"]["change"], 2);
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "vidozud-lint");
  EXPECT_EQ(c.Request("initialize", {{"capabilities", Json::object()}})["error"]["code"], -32600);
  EXPECT_EQ(c.Request("textDocument/hover", Json::object())["error"]["code"], -32601);
  c.Notify("$/setTrace", {{"value", "off"}});  // unknown notifications are ignored
  c.Notify("textDocument/didOpen", Json::array({1, 2}));  // and bad ones
  EXPECT_EQ(c.Request("shutdown")["result"], nullptr);
  EXPECT_EQ(c.Request("textDocument/codeAction", Json::object())["error"]["code"], -32600);
  c.Notify("exit", nullptr);
  EXPECT_EQ(c.Wait(), 0);

  Client without_shutdown;
  without_shutdown.Initialize();
  EXPECT_EQ(without_shutdown.Exit(/*shutdown=*/false), 1);
}

TEST(LangserverTest, DiagnosticsFollowTheBuffers) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", Namespace("Standard"));
  const std::string other_tf = d.Write("other.tf", "resource \"vidozud_eventhub_namespace\" \"o\" {\n  capacity = 99\n}\n");
  Client c;
  c.Initialize(Json::object(), d.path().string());
  // The unsaved text counts, and every file of the module is published.
  c.Open(main_tf, Namespace("standard"));
  Json first = c.Diagnostics(Uri(main_tf));
  EXPECT_EQ(Summary(first), std::vector<std::string>{std::string(kSku) + " 1:8-1:18"}) << first;
  EXPECT_EQ(first["version"], 1);
  const Json& diag = first["diagnostics"][0];
  EXPECT_EQ(diag["severity"], 1);
  EXPECT_EQ(diag["source"], "vidozud-lint");
  EXPECT_EQ(diag["message"], "\"standard\" is an invalid value as sku");
  EXPECT_NE(diag["codeDescription"]["href"].get<std::string>().find(std::string(kSku) + ".md"), std::string::npos);
  EXPECT_EQ(Summary(c.Diagnostics(Uri(other_tf))), std::vector<std::string>{std::string(kCapacity) + " 1:13-1:15"});

  // An incremental change that mends it clears it.
  c.Notify("textDocument/didChange",
           {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 2}}},
            {"contentChanges", Json::array({{{"range", {{"start", {{"line", 1}, {"character", 9}}},
                                                        {"end", {{"line", 1}, {"character", 10}}}}},
                                             {"text", "S"}}})}});
  Json mended = c.Diagnostics(Uri(main_tf));
  EXPECT_TRUE(mended["diagnostics"].empty()) << mended;
  EXPECT_EQ(mended["version"], 2);

  // A whole new text that does not parse: the parse error is the diagnostic.
  c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 3}}},
                                      {"contentChanges", Json::array({{{"text", "resource \"x\" {\n"}}})}});
  Json broken = c.Diagnostics(Uri(main_tf));
  ASSERT_EQ(broken["diagnostics"].size(), 1u) << broken;
  EXPECT_EQ(broken["diagnostics"][0]["severity"], 1);

  // Closing clears its diagnostics; the module is checked again from disk.
  c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 4}}},
                                      {"contentChanges", Json::array({{{"text", Namespace("bad")}}})}});
  EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  c.Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri(main_tf)}}}});
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  EXPECT_EQ(c.Exit(), 0);
}

TEST(LangserverTest, PositionsInUtf16AndUtf8) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", "");
  // "é" is one UTF-16 unit and two bytes, "😀" two units and four bytes.
  const std::string text = Namespace("x", "/* é😀 */ ");
  struct Case {
    Json capabilities;
    const char* encoding;
    std::string want;
  } cases[] = {
      {Json::object(), "utf-16", std::string(kSku) + " 1:18-1:21"},
      {{{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}}, "utf-8", std::string(kSku) + " 1:21-1:24"},
      {{{"general", {{"positionEncodings", {"utf-32", "utf-16", "utf-8"}}}}}, "utf-16", std::string(kSku) + " 1:18-1:21"},
  };
  for (const Case& k : cases) {
    Client c;
    Json init = c.Request("initialize", {{"capabilities", k.capabilities}});
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], k.encoding);
    c.Open(main_tf, text);
    EXPECT_EQ(Summary(c.Diagnostics(Uri(main_tf))), std::vector<std::string>{k.want}) << k.encoding;
    // An edit placed after the non-ASCII text, in the same units.
    const int at = k.encoding == std::string("utf-8") ? 22 : 19;
    c.Notify("textDocument/didChange",
             {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 2}}},
              {"contentChanges", Json::array({{{"range", {{"start", {{"line", 1}, {"character", at}}},
                                                          {"end", {{"line", 1}, {"character", at + 1}}}}},
                                               {"text", "Basic"}}})}});
    EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty()) << k.encoding;
    EXPECT_EQ(c.Exit(), 0);
  }
}

TEST(LangserverTest, QuickFixesForSuggestions) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", Namespace("standard"));
  Client c;
  c.Initialize();
  c.Open(main_tf, Namespace("standard"));
  ASSERT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  auto actions = [&](int line, int character) {
    return c.Request("textDocument/codeAction",
                     {{"textDocument", {{"uri", Uri(main_tf)}}},
                      {"range", {{"start", {{"line", line}, {"character", character}}},
                                 {"end", {{"line", line}, {"character", character}}}}},
                      {"context", {{"diagnostics", Json::array()}}}})["result"];
  };
  Json found = actions(1, 12);
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["kind"], "quickfix");
  EXPECT_EQ(found[0]["title"], "Change to \"Standard\"");
  const Json& edit = found[0]["edit"]["changes"][Uri(main_tf)][0];
  EXPECT_EQ(edit["newText"], "\"Standard\"");
  EXPECT_EQ(edit["range"]["start"], (Json{{"line", 1}, {"character", 8}}));
  EXPECT_EQ(edit["range"]["end"], (Json{{"line", 1}, {"character", 18}}));
  EXPECT_TRUE(actions(0, 0).empty());  // nothing to fix there
  EXPECT_EQ(c.Exit(), 0);
}

TEST(LangserverTest, AQuickFixWritesTheDefaultAValueComesFrom) {
  Dir d;
  const std::string vars_tf = d.Write("variables.tf", "variable \"sku\" {\n  default = \"basic\"\n}\n");
  const std::string main_tf = d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n");
  Client c;
  c.Initialize();
  c.Open(main_tf, "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n");
  ASSERT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  Json found = c.Request("textDocument/codeAction",
                         {{"textDocument", {{"uri", Uri(main_tf)}}},
                          {"range", {{"start", {{"line", 1}, {"character", 8}}}, {"end", {{"line", 1}, {"character", 8}}}}},
                          {"context", {{"diagnostics", Json::array()}}}})["result"];
  ASSERT_EQ(found.size(), 1u) << found;
  const Json& edit = found[0]["edit"]["changes"][Uri(vars_tf)][0];
  EXPECT_EQ(edit["newText"], "\"Basic\"") << found;
  EXPECT_EQ(edit["range"]["start"], (Json{{"line", 1}, {"character", 12}}));
  EXPECT_EQ(edit["range"]["end"], (Json{{"line", 1}, {"character", 19}}));

  // Not a default that another reference uses as it is: the fix would
  // change that one too.
  c.Notify("textDocument/didChange",
           {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 2}}},
            {"contentChanges",
             Json::array({{{"text", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n"
                                    "output \"o\" {\n  value = var.sku\n}\n"}}})}});
  EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  found = c.Request("textDocument/codeAction",
                    {{"textDocument", {{"uri", Uri(main_tf)}}},
                     {"range", {{"start", {{"line", 1}, {"character", 8}}}, {"end", {{"line", 1}, {"character", 8}}}}},
                     {"context", {{"diagnostics", Json::array()}}}})["result"];
  EXPECT_TRUE(found.empty()) << found;
  EXPECT_EQ(c.Exit(), 0);
}

TEST(LangserverTest, ConfigurationAndVariablesChangesCheckAgain) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n"
                                                 "  sku = var.sku\n}\n");
  const std::string tfvars = d.Write("terraform.tfvars", "sku = \"Huge\"\n");
  const std::string config = d.Write(".ostrel.hcl", "rule \"" + std::string(kSku) + "\" {\n  enabled = false\n}\n");
  Client c;
  c.Initialize(Json::object(), d.path().string());
  c.Open(main_tf, "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n");
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());  // the rule is off in the workspace's file
  d.Write(".ostrel.hcl", "");
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(config)}, {"type", 2}}})}});
  EXPECT_EQ(Summary(c.Diagnostics(Uri(main_tf))), std::vector<std::string>{std::string(kSku) + " 2:8-2:15"});
  d.Write("terraform.tfvars", "sku = \"Basic\"\n");
  c.Notify("textDocument/didSave", {{"textDocument", {{"uri", Uri(tfvars)}}}});
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  EXPECT_EQ(c.Exit(), 0);
}

TEST(LangserverTest, HostileClients) {
  // Bodies that are not messages are answered, and the server goes on.
  {
    Client c;
    c.Initialize();
    c.SendRaw(host::langserver::Frame("{not json"));
    c.SendRaw(host::langserver::Frame(std::string(1000, '[') + std::string(1000, ']')));
    c.SendRaw(host::langserver::Frame("[1,2]"));
    std::vector<int> codes;
    for (int i = 0; i < 3; ++i) {
      Json r = c.Until([](const Json& j) { return j.contains("error"); });
      codes.push_back(r["error"]["code"].get<int>());
      EXPECT_EQ(r["id"], nullptr);
    }
    EXPECT_EQ(codes, (std::vector<int>{-32700, -32700, -32600}));
    // A body over the limit is read past, never kept.
    c.SendRaw("Content-Length: " + std::to_string(host::langserver::kMaxBodyBytes + 1) + "\r\n\r\n");
    const std::string chunk(1 << 20, ' ');
    for (size_t sent = 0; sent <= host::langserver::kMaxBodyBytes; sent += chunk.size()) {
      c.SendRaw(chunk.substr(0, std::min(chunk.size(), host::langserver::kMaxBodyBytes + 1 - sent)));
    }
    Json big = c.Until([](const Json& j) { return j.contains("error"); });
    EXPECT_EQ(big["error"]["code"], -32600) << big;
    EXPECT_EQ(c.Exit(), 0);
  }
  // A header that cannot be read: where the next message starts is not
  // known, so the server ends (status 1) without a word on the wire.
  for (const std::string& bad : {std::string("Content-Length: x\r\n\r\n"), std::string("Nonsense\r\n\r\n"),
                                 std::string(100000, 'a')}) {
    Client c;
    c.SendRaw(bad);
    EXPECT_EQ(c.Wait(), 1);
    EXPECT_TRUE(c.Silent());
  }
  // A client that vanishes in the middle of a message.
  Client gone;
  gone.Initialize();
  gone.SendRaw("Content-Length: 100\r\n\r\n{\"jsonrpc\"");
  gone.Hangup();
  EXPECT_EQ(gone.Wait(), 1);
}

}  // namespace
