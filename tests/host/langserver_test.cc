// The language server driven by a scripted client over an in-memory
// connection: the lifecycle, text sync, diagnostics, quick fixes,
// positions, re-checks on configuration changes, and hostile clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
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
  // Sends a request; the messages that came before its response (the
  // diagnostics among them are also kept for Diagnostics).
  std::vector<Json> Before(const std::string& method, const Json& params = Json::object()) {
    const int id = ++last_id_;
    Send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    std::vector<Json> seen;
    Until([&](const Json& r) {
      if (r.contains("id") && r["id"] == id && !r.contains("method")) return true;
      seen.push_back(r);
      return false;
    });
    return seen;
  }
  // The next message with `method` (a notification, or a request to the client).
  Json Next(const std::string& method) {
    return Until([&](const Json& r) { return r.value("method", "") == method; });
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
  // The diagnostics last published for `uri` once every change sent so far
  // is checked (a request for quick fixes in the open file `open` is
  // answered only then); null when none was published since the last ones
  // taken.
  Json Settled(const std::string& uri, const std::string& open) {
    Before("textDocument/codeAction",
           {{"textDocument", {{"uri", open}}},
            {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}});
    Json last;
    for (auto it = notes_.begin(); it != notes_.end();) {
      if ((*it)["params"]["uri"] == uri) {
        last = (*it)["params"];
        it = notes_.erase(it);
      } else {
        ++it;
      }
    }
    return last;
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
  // What the server wrote to its log (after it ended).
  std::string LogText() {
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, log_)) > 0;) out.append(buf, n);
    return out;
  }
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

// What the server published before the answer to a code action (which
// checks what changed first): by URI, the severities of the diagnostics,
// and the version; and the messages it showed.
struct Published {
  std::map<std::string, std::pair<std::vector<int>, Json>> diagnostics;
  std::vector<std::string> told;
};
Published Sync(Client& c, const std::string& uri) {
  Published out;
  for (const Json& m : c.Before("textDocument/codeAction",
                                {{"textDocument", {{"uri", uri}}},
                                 {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}})) {
    const std::string method = m.value("method", "");
    if (method == "window/showMessage") out.told.push_back(m["params"]["message"]);
    if (method != "textDocument/publishDiagnostics") continue;
    std::vector<int> severities;
    for (const Json& d : m["params"]["diagnostics"]) severities.push_back(d["severity"]);
    out.diagnostics[m["params"]["uri"]] = {severities, m["params"].value("version", Json())};
  }
  return out;
}

// Each module is checked with the rule configuration of the deepest
// workspace folder that holds it (outside every folder, as on the command
// line): a change to a folder's .ostrel.hcl checks that folder's modules
// again, and one that does not load stops that folder's checks only.
TEST(LangserverTest, EachWorkspaceFolderHasItsRuleConfiguration) {
  Dir d;
  auto severity = [](const std::string& s) { return "rule \"" + std::string(kSku) + "\" {\n  severity = \"" + s + "\"\n}\n"; };
  const std::string config1 = d.Write("f1/.ostrel.hcl", severity("warning"));
  const std::string config2 = d.Write("f2/.ostrel.hcl", severity("notice"));
  const std::string text = Namespace("standard");
  const std::string main1 = d.Write("f1/main.tf", text);
  const std::string main2 = d.Write("f2/main.tf", text);
  const std::string sub = d.Write("f2/sub/main.tf", text);      // in f2
  const std::string inner = d.Write("f2/inner/main.tf", text);  // a folder of its own, with no .ostrel.hcl
  const std::string outside = d.Write("f10/main.tf", text);     // in no folder
  auto folder = [&](const std::string& name) { return Json{{"uri", Uri((d.path() / name).string())}, {"name", name}}; };
  Client c;
  Json f2 = folder("f2");
  f2["uri"] = f2["uri"].get<std::string>() + "/";  // the same folder
  Json init = c.Request("initialize", {{"capabilities", Json::object()},
                                       {"rootUri", Uri((d.path() / "f10").string())},
                                       {"workspaceFolders", Json::array({folder("f1"), f2, folder("f2/inner")})}});
  EXPECT_EQ(init["result"]["capabilities"]["workspace"]["workspaceFolders"],
            (Json{{"supported", true}, {"changeNotifications", true}}))
      << init;
  c.Notify("initialized", Json::object());
  for (const std::string& path : {main1, main2, sub, inner, outside}) c.Open(path, text);
  using Seen = std::map<std::string, std::vector<int>>;
  auto severities = [](const Published& p) {
    Seen out;
    for (const auto& [uri, d] : p.diagnostics) out[uri] = d.first;
    return out;
  };
  EXPECT_EQ(severities(Sync(c, Uri(main1))),
            (Seen{{Uri(main1), {2}}, {Uri(main2), {3}}, {Uri(sub), {3}}, {Uri(inner), {1}}, {Uri(outside), {1}}}));

  // A folder's configuration changed: its modules, and no others.
  d.Write("f2/.ostrel.hcl", severity("warning"));
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(config2)}, {"type", 2}}})}});
  EXPECT_EQ(severities(Sync(c, Uri(main1))), (Seen{{Uri(main2), {2}}, {Uri(sub), {2}}}));

  // Broken, it stops the checks of its folder alone, and is told.
  d.Write("f1/.ostrel.hcl", "rule \"" + std::string(kSku) + "\" {\n  severity = \n");
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(config1)}, {"type", 2}}})}});
  for (const std::string& path : {main1, main2}) {
    c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(path)}, {"version", 2}}},
                                        {"contentChanges", Json::array({{{"text", Namespace("bad")}}})}});
  }
  Published broken = Sync(c, Uri(main2));
  EXPECT_EQ(severities(broken), (Seen{{Uri(main2), {2}}}));
  ASSERT_EQ(broken.told.size(), 1u);
  const std::string told = broken.told[0];
  EXPECT_NE(told.find(host::langserver::NormalPath(config1) + ":2: Invalid expression"), std::string::npos) << told;
  EXPECT_EQ(told.find(host::langserver::NormalPath(config2)), std::string::npos) << told;
  // Mended, its modules are checked (with their changes).
  d.Write("f1/.ostrel.hcl", severity("notice"));
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(config1)}, {"type", 2}}})}});
  Published mended = Sync(c, Uri(main2));
  EXPECT_EQ(mended.diagnostics[Uri(main1)], (std::pair<std::vector<int>, Json>{{3}, 2}));
  EXPECT_EQ(mended.diagnostics.size(), 1u);

  // A folder removed: its modules are checked as outside every folder (a
  // folder within it stays); added again, with its configuration.
  c.Notify("workspace/didChangeWorkspaceFolders",
           {{"event", {{"added", Json::array()}, {"removed", Json::array({folder("f2")})}}}});
  EXPECT_EQ(severities(Sync(c, Uri(main1))), (Seen{{Uri(main2), {1}}, {Uri(sub), {1}}}));
  c.Notify("workspace/didChangeWorkspaceFolders",
           {{"event", {{"added", Json::array({folder("f2")})}, {"removed", Json::array()}}}});
  EXPECT_EQ(severities(Sync(c, Uri(main1))), (Seen{{Uri(main2), {2}}, {Uri(sub), {2}}}));

  // Past the limits, folders are not taken (and that is told once).
  Json many = Json::array();
  for (int i = 0; i < 1100; ++i) many.push_back(folder("many/" + std::to_string(i)));
  c.Notify("workspace/didChangeWorkspaceFolders", {{"event", {{"added", many}}}});
  Published past = Sync(c, Uri(main1));
  EXPECT_TRUE(past.diagnostics.empty());
  EXPECT_EQ(past.told.size(), 1u);
  EXPECT_EQ(c.Exit(), 0);

  // With --config, that file for every module.
  host::Options o;
  o.config_file_given = true;
  o.config_file = d.Write("rules.hcl", severity("notice"));
  Client given(o);
  given.Request("initialize", {{"capabilities", Json::object()}, {"workspaceFolders", Json::array({folder("f1"), folder("f2")})}});
  given.Notify("initialized", Json::object());
  for (const std::string& path : {main1, main2, outside}) given.Open(path, text);
  EXPECT_EQ(severities(Sync(given, Uri(main1))), (Seen{{Uri(main1), {3}}, {Uri(main2), {3}}, {Uri(outside), {3}}}));
  EXPECT_EQ(given.Exit(), 0);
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

// Whether `seen` holds a response (an answer to a message of the client's).
bool HasResponse(const std::vector<Json>& seen) {
  return std::any_of(seen.begin(), seen.end(), [](const Json& m) { return m.contains("id") && !m.contains("method"); });
}

TEST(LangserverTest, FieldsOfAnotherTypeAreAbsent) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", Namespace("standard"));
  const std::string other_tf = d.Write("other.tf", "");
  const std::string uri = Uri(main_tf);
  Client c;
  c.Initialize();
  c.Open(main_tf, Namespace("standard"));
  ASSERT_EQ(c.Diagnostics(uri)["diagnostics"].size(), 1u);
  auto doc = [&](const Json& version) { return Json{{"uri", uri}, {"version", version}}; };
  auto at = [](const Json& line, const Json& character) { return Json{{"line", line}, {"character", character}}; };
  auto change = [&](const Json& range, const Json& text = "x") {
    return Json{{"textDocument", doc(2)}, {"contentChanges", Json::array({{{"range", range}, {"text", text}}})}};
  };
  auto span = [&](const Json& start) { return Json{{"start", start}, {"end", at(1, 10)}}; };
  auto action = [&](const Json& document, const Json& range) {
    Json p{{"textDocument", document}, {"context", {{"diagnostics", Json::array()}}}};
    if (!range.is_null()) p["range"] = range;
    return p;
  };
  struct Case {
    const char* what;
    const char* method;
    Json params;
    int code;  // the error answered; 0: a notification, never answered
  } cases[] = {
      {"a null uri", "textDocument/didClose", {{"textDocument", {{"uri", nullptr}}}}, 0},
      {"an array for the document", "textDocument/didClose", {{"textDocument", Json::array()}}, 0},
      {"a number for the uri", "textDocument/didOpen",
       {{"textDocument", {{"uri", 5}, {"languageId", "terraform"}, {"version", 1}, {"text", ""}}}}, 0},
      {"a text for the text", "textDocument/didOpen",
       {{"textDocument", {{"uri", Uri(other_tf)}, {"version", 1}, {"text", Json::array()}}}}, 0},
      {"a text for a line", "textDocument/didChange", change(span(at("0", 9))), 0},
      {"a float past int64_t", "textDocument/didChange", change(span(at(1e300, 9))), 0},
      {"a float not whole", "textDocument/didChange", change(span(at(1, 8.5))), 0},
      {"an unsigned past int64_t", "textDocument/didChange", change(span(at(18446744073709551615u, 0))), 0},
      {"a range that is a number", "textDocument/didChange", change(5), 0},
      {"a range with no end", "textDocument/didChange", change({{"start", at(0, 0)}}), 0},
      {"a number for a text", "textDocument/didChange", change(span(at(1, 9)), 5), 0},
      {"a change that is a number", "textDocument/didChange",
       {{"textDocument", doc(2)}, {"contentChanges", Json::array({5})}}, 0},
      {"an object for the changes", "textDocument/didChange",
       {{"textDocument", doc(2)}, {"contentChanges", Json::object()}}, 0},
      {"a number for the uri", "textDocument/didSave", {{"textDocument", {{"uri", 1}}}}, 0},
      {"an array for the document", "textDocument/didSave", {{"textDocument", Json::array({1})}}, 0},
      {"a number for a change", "workspace/didChangeWatchedFiles", {{"changes", Json::array({5, {{"uri", 5}}})}}, 0},
      {"a text for the changes", "workspace/didChangeWatchedFiles", {{"changes", "x"}}, 0},
      {"an object for the cancelled id", "$/cancelRequest", {{"id", Json::object()}}, 0},
      {"a number for the event", "workspace/didChangeWorkspaceFolders", {{"event", 5}}, 0},
      {"numbers for the folders", "workspace/didChangeWorkspaceFolders",
       {{"event", {{"added", 5}, {"removed", Json::array({5, {{"uri", 5}}, {{"uri", "http://x/"}}})}}}}, 0},
      {"a text for a line", "textDocument/codeAction", action({{"uri", uri}}, span(at("13", 0))), -32602},
      {"a float past int64_t", "textDocument/codeAction", action({{"uri", uri}}, span(at(1, -1e300))), -32602},
      {"no range", "textDocument/codeAction", action({{"uri", uri}}, nullptr), -32602},
      {"a null uri", "textDocument/codeAction", action({{"uri", nullptr}}, span(at(1, 9))), -32602},
      {"an array for the document", "textDocument/codeAction", action(Json::array(), span(at(1, 9))), -32602},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + ": " + k.what);
    if (k.code == 0) {
      c.Notify(k.method, k.params);
      EXPECT_FALSE(HasResponse(c.Before("vidozud/sync")));
    } else {
      EXPECT_EQ(c.Request(k.method, k.params)["error"]["code"], k.code);
    }
  }
  // None of the changes was applied: the edit meant for the text as opened
  // mends it. A version of another type is as none: the text changes, and
  // the version stays as it was.
  c.Notify("textDocument/didChange",
           {{"textDocument", doc(nullptr)},
            {"contentChanges", Json::array({{{"range", {{"start", at(1, 9)}, {"end", at(1, 10)}}}, {"text", "S"}}})}});
  Json mended = c.Diagnostics(uri);
  while (!mended.is_null() && !mended["diagnostics"].empty()) mended = c.Diagnostics(uri);
  ASSERT_FALSE(mended.is_null());
  EXPECT_EQ(mended["version"], 1) << mended;
  // A document opened with a version of another type has none.
  c.Notify("textDocument/didOpen",
           {{"textDocument", {{"uri", Uri(other_tf)}, {"version", "1"}, {"text", Namespace("bad")}}}});
  Json other = c.Diagnostics(Uri(other_tf));
  EXPECT_EQ(other["diagnostics"].size(), 1u) << other;
  EXPECT_FALSE(other.contains("version")) << other;
  EXPECT_EQ(c.Exit(), 0);

  // The same in what initialize is given: the server starts as without it.
  for (const Json& params : {Json{{"workspaceFolders", Json::array({{{"uri", nullptr}}})}},
                             Json{{"workspaceFolders", Json::array({5})}}, Json{{"workspaceFolders", "x"}},
                             Json{{"workspaceFolders", Json::array({{{"uri", "untitled:x"}}, {{"uri", Json::array()}}})}},
                             Json{{"rootUri", 5}}, Json{{"capabilities", 5}},
                             Json{{"capabilities", {{"general", {{"positionEncodings", "utf-8"}}}}}},
                             Json{{"capabilities", {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", "yes"}}}}}}}},
                             Json{{"capabilities", {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}, {"relativePatternSupport", 1}}}}}}}}}) {
    Client fresh;
    Json init = fresh.Request("initialize", params);
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-16") << params;
    fresh.Notify("initialized", Json::object());
    fresh.Open(main_tf, Namespace("standard"));
    EXPECT_EQ(fresh.Diagnostics(uri)["diagnostics"].size(), 1u) << params;
    EXPECT_EQ(fresh.Exit(), 0);
  }
}

TEST(LangserverTest, MalformedNotificationsAreNotAnswered) {
  Client c;
  c.Initialize();
  for (const std::string& body : {std::string(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":5})"),
                                  std::string(R"({"jsonrpc":"1.0","method":"x"})"),
                                  std::string(R"({"jsonrpc":"2.0","method":5})")}) {
    c.SendRaw(host::langserver::Frame(body));
    EXPECT_FALSE(HasResponse(c.Before("vidozud/sync"))) << body;
  }
  // A malformed request is answered.
  c.SendRaw(host::langserver::Frame(R"({"jsonrpc":"2.0","id":9,"method":"x","params":5})"));
  Json r = c.Until([](const Json& j) { return j.contains("id") && j["id"] == 9; });
  EXPECT_EQ(r["error"]["code"], -32600) << r;
  EXPECT_EQ(c.Exit(), 0);
  EXPECT_NE(c.LogText().find("a notification is dropped"), std::string::npos) << c.LogText();
}

// A client that floods the server with tiny messages while never reading
// what it writes: the reading task stops once the messages waiting cost
// their limit, however small they are.
TEST(LangserverTest, AFloodOfTinyMessagesIsHeldBack) {
  // Far more messages than the limit lets wait (it counts a fixed cost a
  // message, of 128 MiB); the server's first answer never leaves.
  constexpr size_t kTooMany = 1u << 20;
  for (const std::string& message : {std::string("Content-Length: 0\r\n\r\n"), std::string("Content-Length: 2\r\n\r\n{}")}) {
    struct Flood {
      std::mutex mu;
      std::condition_variable cv;
      size_t messages = 0;
      bool released = false;
    };
    auto flood = std::make_shared<Flood>();
    auto in = [flood, message](char* buf, size_t max) -> base::Result<size_t> {
      std::lock_guard<std::mutex> lock(flood->mu);
      if (flood->released || flood->messages >= kTooMany) return size_t{0};
      size_t n = 0;
      for (; n + message.size() <= max && flood->messages < kTooMany; n += message.size(), ++flood->messages) {
        std::copy(message.begin(), message.end(), buf + n);
      }
      return n;
    };
    auto out = [flood](std::string_view) {
      std::unique_lock<std::mutex> lock(flood->mu);
      flood->cv.wait(lock, [&] { return flood->released; });
      return false;
    };
    std::FILE* log = std::tmpfile();
    int status = -1;
    std::thread server([&] { status = host::langserver::Serve({}, in, out, log); });
    // Until the input is no longer read (or all of it was).
    size_t last = 0;
    for (int still = 0; still < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(flood->mu);
      if (flood->messages >= kTooMany) break;
      still = flood->messages == last ? still + 1 : 0;
      last = flood->messages;
    }
    size_t read;
    {
      std::lock_guard<std::mutex> lock(flood->mu);
      read = flood->messages;
      flood->released = true;
    }
    flood->cv.notify_all();
    server.join();
    std::fclose(log);
    EXPECT_LT(read, kTooMany) << message;
    EXPECT_EQ(status, 1);
  }
}

// Clients spell the URIs of files in their own ways: each file is answered
// under the URI it was opened with, whichever spelling names it after.
TEST(LangserverTest, AnswersUnderTheClientsUri) {
  Dir d;
  struct Case {
    const char* dir;
    std::function<std::string(const std::string&)> spell;  // the client's URI, from the server's
  } cases[] = {
      {"a (b)", [](std::string u) {  // parentheses not encoded
         for (const char* hex : {"%28", "%29"}) u.replace(u.find(hex), 3, hex == std::string("%28") ? "(" : ")");
         return u;
       }},
      {"x", [](std::string u) { return "file://localhost" + u.substr(7); }},
#ifndef _WIN32
      // (Windows reads a narrow file name in its code page, and has no ":"
      // in one.)
      {"é", [](std::string u) {  // hex digits in lower case
         u.replace(u.find("%C3%A9"), 6, "%c3%a9");
         return u;
       }},
      {"k:v", [](std::string u) {  // ":" encoded
         u.replace(u.find("k:v"), 3, "k%3Av");
         return u;
       }},
#else
      {"d", [](std::string u) {  // "file:///c%3A/...": the drive letter in lower case, ":" encoded
         u.replace(8, 2, std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(u[8])))) + "%3A");
         return u;
       }},
#endif
  };
  Client c;
  c.Initialize();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    const std::string main_tf = d.Write(std::string(k.dir) + "/main.tf", Namespace("standard"));
    const std::string theirs = k.spell(Uri(main_tf));
    ASSERT_NE(theirs, Uri(main_tf));
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", theirs}, {"languageId", "terraform"}, {"version", 3}, {"text", Namespace("standard")}}}});
    Json published = c.Diagnostics(theirs);
    EXPECT_EQ(published["diagnostics"].size(), 1u) << published;
    EXPECT_EQ(published["version"], 3);
    Json fixes = c.Request("textDocument/codeAction",
                           {{"textDocument", {{"uri", theirs}}},
                            {"range", {{"start", {{"line", 1}, {"character", 10}}}, {"end", {{"line", 1}, {"character", 10}}}}},
                            {"context", {{"diagnostics", Json::array()}}}})["result"];
    ASSERT_EQ(fixes.size(), 1u) << fixes;
    EXPECT_TRUE(fixes[0]["edit"]["changes"].contains(theirs)) << fixes;
    // Closed under the server's own spelling: cleared under the client's.
    c.Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri(main_tf)}}}});
    EXPECT_TRUE(c.Diagnostics(theirs)["diagnostics"].empty());
  }
  std::vector<Json> seen = c.Before("vidozud/sync");
  for (const Json& m : seen) {
    // Nothing under the server's spelling of a file that is open.
    EXPECT_NE(m.value("method", ""), "textDocument/publishDiagnostics") << m;
  }
  EXPECT_EQ(c.Exit(), 0);
}

// One file opened under two spellings of its URI is one document: a
// didOpen or didChange under either replaces its text, its diagnostics
// are published under both, and it stays open until both are closed.
TEST(LangserverTest, OneFileOpenUnderTwoUris) {
  Dir d;
  const std::string main_tf = d.Write("w5 (x)/main.tf", Namespace("standard"));
  const std::string ours = Uri(main_tf);  // ".../w5%20%28x%29/main.tf"
  std::string first = ours;
  first.replace(first.find("%28"), 3, "(");
  first.replace(first.find("%29"), 3, ")");
  const std::string second = "file://localhost" + ours.substr(7);
  const std::string two_findings = "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = \"standard\"\n  capacity = 99\n}\n";
  Client c;
  c.Initialize();
  auto open = [&](const std::string& uri, const std::string& text, int version) {
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"languageId", "terraform"}, {"version", version}, {"text", text}}}});
  };
  auto change = [&](const std::string& uri, const std::string& text, int version) {
    c.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                        {"contentChanges", Json::array({{{"text", text}}})}});
  };
  auto close = [&](const std::string& uri) { c.Notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}); };
  using Seen = std::map<std::string, std::pair<std::vector<int>, Json>>;
  open(first, Namespace("standard"), 1);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{1}, 1}}}));
  open(second, two_findings, 2);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{1, 1}, 2}}, {second, {{1, 1}, 2}}}));
  // A quick fix's edit is under the URI asked with.
  for (const std::string& uri : {first, second}) {
    Json fixes = c.Request("textDocument/codeAction",
                           {{"textDocument", {{"uri", uri}}},
                            {"range", {{"start", {{"line", 1}, {"character", 10}}}, {"end", {{"line", 1}, {"character", 10}}}}}})["result"];
    ASSERT_EQ(fixes.size(), 1u) << fixes;
    EXPECT_EQ(fixes[0]["edit"]["changes"].size(), 1u) << fixes;
    EXPECT_TRUE(fixes[0]["edit"]["changes"].contains(uri)) << fixes;
  }
  // Closed under a third spelling, which of the two is meant is not known:
  // nothing changes.
  close(ours);
  EXPECT_EQ(Sync(c, first).diagnostics, Seen{});
  // Closed under one: cleared there alone; the other is still open, and
  // its changes are checked.
  close(second);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{second, {{}, nullptr}}}));
  change(first, Namespace("Standard"), 3);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{}, 3}}}));
  change(first, Namespace("bad"), 4);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{1}, 4}}}));
  // Both closed: cleared under each, and the file is checked from disk
  // without a word for it.
  open(second, Namespace("bad"), 5);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{1}, 5}}, {second, {{1}, 5}}}));
  close(first);
  EXPECT_EQ(Sync(c, second).diagnostics, (Seen{{first, {{}, nullptr}}}));
  close(second);
  EXPECT_EQ(Sync(c, second).diagnostics, (Seen{{second, {{}, nullptr}}}));
  // Opened under more spellings than it is answered under: not under the
  // one opened first.
  open(first, Namespace("bad"), 6);
  EXPECT_EQ(Sync(c, first).diagnostics, (Seen{{first, {{1}, 6}}}));
  std::vector<std::string> more;
  for (const char* host : {"LOCALHOST", "Localhost", "lOcalhost", "loCalhost", "locAlhost", "locaLhost", "localHost",
                           "localhOst"}) {
    more.push_back("file://" + std::string(host) + ours.substr(7));
    open(more.back(), Namespace("bad"), 7);
  }
  Seen seen = Sync(c, more.back()).diagnostics;
  EXPECT_EQ(seen[first], (std::pair<std::vector<int>, Json>{{}, nullptr}));
  for (const std::string& uri : more) EXPECT_EQ(seen[uri], (std::pair<std::vector<int>, Json>{{1}, 7})) << uri;
  EXPECT_EQ(c.Exit(), 0);
}

// A module's finding in the value a caller passes is reported where the
// caller writes it: a change to the called module checks its callers again.
TEST(LangserverTest, AChangeToACalledModuleChecksItsCallers) {
  const std::string module_text = "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n";
  const std::string fixed_text = "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = \"Basic\"\n}\n";
  const std::string caller_text = "module \"m\" {\n  source = \"./modules/m\"\n  sku    = \"Huge\"\n}\n";
  for (bool in_buffer : {true, false}) {
    SCOPED_TRACE(in_buffer ? "in a buffer" : "on disk");
    Dir d;
    const std::string caller_tf = d.Write("main.tf", caller_text);
    const std::string module_tf = d.Write("modules/m/main.tf", module_text);
    Client c;
    c.Initialize();
    c.Open(caller_tf, caller_text);
    EXPECT_EQ(Summary(c.Diagnostics(Uri(caller_tf))), std::vector<std::string>{std::string(kSku) + " 2:11-2:17"});
    if (in_buffer) {
      // Opened, the module is checked, and so is its caller (with the buffer).
      c.Open(module_tf, module_text);
      EXPECT_TRUE(c.Diagnostics(Uri(module_tf))["diagnostics"].empty());
      EXPECT_EQ(c.Diagnostics(Uri(caller_tf))["diagnostics"].size(), 1u);
      c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(module_tf)}, {"version", 2}}},
                                          {"contentChanges", Json::array({{{"text", fixed_text}}})}});
      EXPECT_EQ(c.Diagnostics(Uri(module_tf))["version"], 2);
    } else {
      d.Write("modules/m/main.tf", fixed_text);
      c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(module_tf)}, {"type", 2}}})}});
    }
    EXPECT_TRUE(c.Diagnostics(Uri(caller_tf))["diagnostics"].empty());
    // A file of a module that is not checked, nor read by a check: nothing.
    const std::string elsewhere = d.Write("elsewhere/main.tf", Namespace("bad"));
    c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(elsewhere)}, {"type", 1}}})}});
    for (const Json& m : c.Before("textDocument/codeAction",
                                  {{"textDocument", {{"uri", Uri(caller_tf)}}},
                                   {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}})) {
      EXPECT_NE(m.value("method", ""), "textDocument/publishDiagnostics") << m;
    }
    EXPECT_EQ(c.Exit(), 0);
  }
}

// A caller is checked again when a directory it calls appears, and when it
// goes: one that was missing, or had no configuration files, as much as
// one that was read.
TEST(LangserverTest, ACalledDirectoryThatAppearsChecksItsCallerAgain) {
  const std::string caller_text = "module \"c\" {\n  source = \"./sub\"\n  s      = \"standard\"\n}\n";
  const std::string module_text =
      "variable \"s\" {}\nresource \"vidozud_lb\" \"x\" {\n  name = \"a\"\n  sku  = var.s\n}\n";
  const std::vector<std::string> unreadable = {"1 Unreadable module di 1:11-1:18"};
  const std::vector<std::string> found = {"vidozud_lb_invalid_sku 2:11-2:21"};
  struct Case {
    const char* what;
    bool empty_dir;  // the directory is there, without files; else missing
    bool watched;    // the new file is told of by a watcher; else only opened
  } cases[] = {
      {"missing, told by a watcher", false, true},
      {"missing, then opened", false, false},
      {"empty, told by a watcher", true, true},
      {"empty, then opened", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Dir d;
    const std::string caller_tf = d.Write("main.tf", caller_text);
    const std::string module_tf = (d.path() / "sub" / "main.tf").string();
    if (k.empty_dir) std::filesystem::create_directories(d.path() / "sub");
    Client c;
    c.Initialize();
    c.Open(caller_tf, caller_text);
    EXPECT_EQ(Summary(c.Diagnostics(Uri(caller_tf))), k.empty_dir ? std::vector<std::string>{} : unreadable);
    d.Write("sub/main.tf", module_text);
    if (k.watched) {
      c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(module_tf)}, {"type", 1}}})}});
      EXPECT_EQ(Summary(c.Diagnostics(Uri(caller_tf))), found);
    }
    // Opened and edited, the module checks its caller again.
    c.Open(module_tf, module_text);
    Json now = c.Settled(Uri(caller_tf), Uri(caller_tf));
    ASSERT_FALSE(now.is_null());
    EXPECT_EQ(Summary(now), found);
    c.Notify("textDocument/didChange",
             {{"textDocument", {{"uri", Uri(module_tf)}, {"version", 2}}},
              {"contentChanges", Json::array({{{"text", "variable \"s\" {}\n"}}})}});
    now = c.Settled(Uri(caller_tf), Uri(caller_tf));
    ASSERT_FALSE(now.is_null());
    EXPECT_TRUE(now["diagnostics"].empty()) << now;
    c.Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri(module_tf)}}}});
    now = c.Settled(Uri(caller_tf), Uri(caller_tf));
    ASSERT_FALSE(now.is_null());
    EXPECT_EQ(Summary(now), found);
    // Renamed away and back, as watchers tell it.
    std::filesystem::rename(d.path() / "sub", d.path() / "away");
    const std::string away_tf = (d.path() / "away" / "main.tf").string();
    c.Notify("workspace/didChangeWatchedFiles",
             {{"changes", Json::array({{{"uri", Uri(module_tf)}, {"type", 3}}, {{"uri", Uri(away_tf)}, {"type", 1}}})}});
    now = c.Settled(Uri(caller_tf), Uri(caller_tf));
    ASSERT_FALSE(now.is_null());
    EXPECT_EQ(Summary(now), unreadable);
    std::filesystem::rename(d.path() / "away", d.path() / "sub");
    c.Notify("workspace/didChangeWatchedFiles",
             {{"changes", Json::array({{{"uri", Uri(away_tf)}, {"type", 3}}, {{"uri", Uri(module_tf)}, {"type", 1}}})}});
    now = c.Settled(Uri(caller_tf), Uri(caller_tf));
    ASSERT_FALSE(now.is_null());
    EXPECT_EQ(Summary(now), found);
    EXPECT_EQ(c.Exit(), 0);
  }
}

// With the modules `terraform init` installed followed, its record is
// watched too: installing (or changing what is installed) checks the
// callers again, in the default data directory and in one TF_DATA_DIR
// names.
TEST(LangserverTest, InstallingModulesChecksTheirCallersAgain) {
  const std::string caller_text = "module \"s\" {\n  source      = \"acme/storage/vidozud\"\n  version     = \"~> 2.0\"\n"
                                  "  access_tier = \"Warm\"\n}\n";
  const std::string module_text =
      "variable \"access_tier\" {}\nresource \"vidozud_storage_account\" \"s\" {\n  access_tier = var.access_tier\n}\n";
  auto record = [](const std::string& data, const std::string& version) {
    return R"({"Modules":[{"Key":"s","Source":"registry.example/acme/storage/vidozud","Version":")" + version +
           R"(","Dir":")" + data + R"(/modules/s"}]})";
  };
  const std::vector<std::string> not_installed = {"2 Module not installed 1:16-1:38"};
  const std::vector<std::string> found = {"vidozud_storage_account_invalid_access_tier 3:16-3:22"};
  // A pattern's characters in a directory's name are matched as themselves.
  for (const auto& [data, glob] : std::vector<std::pair<std::string, std::string>>{
           {".terraform", "**/.terraform/modules/modules.json"},
           {".tfdata", "**/.tfdata/modules/modules.json"},
           {"tf data [1]", "**/tf data [[]1]/modules/modules.json"}}) {
    SCOPED_TRACE(data);
    Dir d;
    const std::string caller_tf = d.Write("main.tf", caller_text);
    const std::string manifest = (d.path() / data / "modules" / "modules.json").string();
    const std::string module_tf = (d.path() / data / "modules" / "s" / "main.tf").string();
    host::Options o;
    o.call_module_type = "all";
    o.data_dir = data;
    Client c(o);
    c.Initialize({{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}});
    Json ask = c.Next("client/registerCapability");
    std::vector<std::string> globs;
    for (const Json& w : ask["params"]["registrations"][0]["registerOptions"]["watchers"]) globs.push_back(w["globPattern"]);
    EXPECT_NE(std::find(globs.begin(), globs.end(), glob), globs.end()) << ask;
    c.Open(caller_tf, caller_text);
    EXPECT_EQ(Summary(c.Diagnostics(Uri(caller_tf))), not_installed);
    auto told = [&](const std::string& path, int type) {
      c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(path)}, {"type", type}}})}});
      Json now = c.Settled(Uri(caller_tf), Uri(caller_tf));
      return now.is_null() ? std::vector<std::string>{"nothing published"} : Summary(now);
    };
    // The module's files first, the record last, as an installer writes them.
    d.Write(data + "/modules/s/main.tf", module_text);
    d.Write(data + "/modules/modules.json", record(data, "2.1.0"));
    c.Notify("workspace/didChangeWatchedFiles",
             {{"changes", Json::array({{{"uri", Uri(module_tf)}, {"type", 1}}, {{"uri", Uri(manifest)}, {"type", 1}}})}});
    EXPECT_EQ(Summary(c.Diagnostics(Uri(caller_tf))), found);
    d.Write(data + "/modules/modules.json", record(data, "1.0.0"));
    EXPECT_EQ(told(manifest, 2), not_installed);
    d.Write(data + "/modules/modules.json", record(data, "2.2.0"));
    EXPECT_EQ(told(manifest, 2), found);
    std::filesystem::remove(manifest);
    EXPECT_EQ(told(manifest, 3), not_installed);
    EXPECT_EQ(c.Exit(), 0);
  }
}

// A module that a checked module calls, opened itself, is not told to
// install what its caller installed and follows, whichever of the two is
// checked first; unless it is a root module of its own.
TEST(LangserverTest, AModuleThatACheckedModuleCallsIsNotToldToInstallWhatItInstalled) {
  const std::string root_text = "module \"app\" {\n  source = \"./modules/app\"\n}\n";
  const std::string app_text = "module \"st\" {\n  source  = \"acme/storage/vidozud\"\n  version = \"~> 2.0\"\n}\n";
  const std::vector<std::string> not_installed = {"2 Module not installed 1:12-1:34"};
  struct Case {
    const char* what;
    bool app_first;     // the module is opened before its caller
    bool own_data_dir;  // it has a .terraform of its own
    std::vector<std::string> want;  // the module's diagnostics, both open
  } cases[] = {
      {"its caller opened first", false, false, {}},
      {"it opened first", true, false, {}},
      {"a root module of its own", true, true, not_installed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Dir d;
    const std::string root_tf = d.Write("main.tf", root_text);
    const std::string app_tf = d.Write("modules/app/main.tf", app_text);
    d.Write(".terraform/modules/modules.json",
            R"({"Modules":[{"Key":"app","Source":"./modules/app","Dir":"modules/app"},)"
            R"({"Key":"app.st","Source":"registry.example/acme/storage/vidozud","Version":"2.1.0","Dir":".terraform/modules/st"}]})");
    d.Write(".terraform/modules/st/main.tf", "resource \"vidozud_storage_account\" \"s\" {}\n");
    if (k.own_data_dir) d.Write("modules/app/.terraform/environment", "default");
    host::Options o;
    o.call_module_type = "all";
    Client c(o);
    c.Initialize();
    Json shown;  // the module's diagnostics
    if (k.app_first) {
      c.Open(app_tf, app_text);
      shown = c.Diagnostics(Uri(app_tf));
      EXPECT_EQ(Summary(shown), not_installed);  // nothing tells it otherwise yet
      c.Open(root_tf, root_text);
    } else {
      c.Open(root_tf, root_text);
      EXPECT_TRUE(c.Diagnostics(Uri(root_tf))["diagnostics"].empty());
      c.Open(app_tf, app_text);
    }
    if (Json now = c.Settled(Uri(app_tf), Uri(root_tf)); !now.is_null()) shown = now;
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(Summary(shown), k.want);
    EXPECT_EQ(c.Exit(), 0);
  }
}

// A rule configuration (or a --var-file) that does not load is told, and
// nothing is checked with another configuration than the one written: the
// diagnostics stay as they were until it loads.
TEST(LangserverTest, AConfigurationThatDoesNotLoadIsTold) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", Namespace("standard"));
  const std::string config = d.Write(".ostrel.hcl", "");
  const std::string broken = "rule \"" + std::string(kSku) + "\" {\n  enabled = \n";
  Client c;
  c.Initialize(Json::object(), d.path().string());
  c.Open(main_tf, Namespace("standard"));
  EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  d.Write(".ostrel.hcl", broken);
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(config)}, {"type", 2}}})}});
  Json told = c.Next("window/showMessage");
  EXPECT_EQ(told["params"]["type"], 1) << told;
  const std::string message = told["params"]["message"];
  EXPECT_NE(message.find(config), std::string::npos) << message;
  EXPECT_NE(message.find(config + ":2: Invalid expression"), std::string::npos) << message;  // where it is wrong
  // A change is not checked meanwhile.
  c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(main_tf)}, {"version", 2}}},
                                      {"contentChanges", Json::array({{{"text", Namespace("Standard")}}})}});
  for (const Json& m : c.Before("vidozud/sync")) EXPECT_NE(m.value("method", ""), "textDocument/publishDiagnostics") << m;
  // Opened, the file shows where it is wrong.
  c.Open(config, broken);
  Json shown = c.Diagnostics(Uri(config));
  ASSERT_EQ(shown["diagnostics"].size(), 1u) << shown;
  EXPECT_EQ(shown["diagnostics"][0]["range"]["start"], (Json{{"line", 1}, {"character", 12}})) << shown;
  EXPECT_EQ(shown["diagnostics"][0]["severity"], 1);
  // Mended: every module is checked, and the file's diagnostic goes.
  d.Write(".ostrel.hcl", "");
  c.Notify("textDocument/didSave", {{"textDocument", {{"uri", Uri(config)}}}});
  EXPECT_TRUE(c.Diagnostics(Uri(config))["diagnostics"].empty());
  Json checked = c.Diagnostics(Uri(main_tf));
  EXPECT_TRUE(checked["diagnostics"].empty()) << checked;
  EXPECT_EQ(checked["version"], 2);
  EXPECT_EQ(c.Exit(), 0);

  // --var-file: one that cannot be read, one that does not parse.
  const std::string bad_vars = d.Write("bad.tfvars", "sku = \n");
  for (const std::string& path : {(d.path() / "missing.tfvars").string(), bad_vars}) {
    host::Options o;
    o.var_files = {path};
    Client v(o);
    v.Initialize();
    v.Open(main_tf, Namespace("standard"));
    Json note = v.Next("window/showMessage");
    EXPECT_EQ(note["params"]["type"], 1) << note;
    EXPECT_NE(note["params"]["message"].get<std::string>().find(path), std::string::npos) << note;
    EXPECT_EQ(v.Exit(), 0);
  }
}

TEST(LangserverTest, RegistersFileWatchers) {
  Dir d;
  const std::string main_tf = d.Write("main.tf", "");
  // Only for a client that says it takes them.
  {
    Client c;
    c.Initialize();
    for (const Json& m : c.Before("vidozud/sync")) EXPECT_FALSE(m.contains("method")) << m;
    EXPECT_EQ(c.Exit(), 0);
  }
  Client c;
  c.Initialize({{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}});
  Json ask = c.Next("client/registerCapability");
  ASSERT_TRUE(ask.contains("id")) << ask;
  const Json& registration = ask["params"]["registrations"][0];
  EXPECT_EQ(registration["method"], "workspace/didChangeWatchedFiles");
  std::vector<std::string> globs;
  for (const Json& w : registration["registerOptions"]["watchers"]) globs.push_back(w["globPattern"]);
  // The globs, and the rule configuration files chosen as on the command
  // line (which may be outside every folder).
  std::vector<std::string> want{"**/*.tf", "**/*.tf.json", "**/*.tfvars", "**/*.tfvars.json", "**/.ostrel.hcl",
                             "**/.terraform/modules/modules.json"};
  auto generic = [](const std::filesystem::path& p) {
    return std::filesystem::path(host::langserver::NormalPath(std::filesystem::absolute(p).string())).generic_string();
  };
  std::vector<std::string> chosen{generic(std::filesystem::current_path() / ".ostrel.hcl")};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    chosen.push_back(generic(std::filesystem::path(home) / ".ostrel.hcl"));
  }
  std::sort(chosen.begin(), chosen.end());
  want.insert(want.end(), chosen.begin(), chosen.end());
  EXPECT_EQ(globs, want);
  // A refusal is only logged; a second answer to the same request, or one
  // to a request never made, is dropped.
  c.Send(Json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"error", {{"code", -32601}, {"message", "no watchers here"}}}});
  c.Send(Json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"error", {{"code", -32601}, {"message", "still none"}}}});
  c.Send(Json{{"jsonrpc", "2.0"}, {"id", 4242}, {"result", nullptr}});
  c.Open(main_tf, "");
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  // A file created and deleted beside an open one: its module again.
  const std::string other_tf = d.Write("other.tf", Namespace("bad"));
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(other_tf)}, {"type", 1}}})}});
  EXPECT_EQ(c.Diagnostics(Uri(other_tf))["diagnostics"].size(), 1u);
  std::filesystem::remove(other_tf);
  c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(other_tf)}, {"type", 3}}})}});
  EXPECT_TRUE(c.Diagnostics(Uri(other_tf))["diagnostics"].empty());
  EXPECT_EQ(c.Exit(), 0);
  const std::string log = c.LogText();
  EXPECT_NE(log.find("no watchers here"), std::string::npos) << log;
  EXPECT_EQ(log.find("still none"), std::string::npos) << log;
  EXPECT_NE(log.find("an unexpected answer to request 4242"), std::string::npos) << log;
}

// Besides the globs, a watcher for each file that the options name (which
// may have another name, or be outside every folder): relative to its
// directory where the client takes that.
TEST(LangserverTest, WatchesTheFilesTheOptionsName) {
  Dir d;
  const std::string disabled = "rule \"" + std::string(kSku) + "\" {\n  enabled = false\n}\n";
  const std::string rules = d.Write("rules {1}.hcl", disabled);
  const std::string vars = d.Write("elsewhere/my.vars", "");
  const std::string main_tf = d.Write("main.tf", Namespace("standard"));
  host::Options o;
  o.config_file_given = true;
  o.config_file = rules;
  o.var_files = {vars};
  const std::filesystem::path dir = host::langserver::NormalPath(d.path().string());
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    Client c(o);
    c.Initialize({{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}, {"relativePatternSupport", relative}}}}}},
                 d.path().string());
    Json ask = c.Next("client/registerCapability");
    const Json& watchers = ask["params"]["registrations"][0]["registerOptions"]["watchers"];
    ASSERT_EQ(watchers.size(), 8u) << ask;  // six globs, then the two files
    Json files = Json::array();
    for (size_t i = 6; i < watchers.size(); ++i) files.push_back(watchers[i]["globPattern"]);
    if (relative) {
      EXPECT_EQ(files, (Json::array({{{"baseUri", Uri((dir / "elsewhere").string())}, {"pattern", "my.vars"}},
                                     {{"baseUri", Uri(dir.string())}, {"pattern", "rules [{]1[}].hcl"}}})));
    } else {
      EXPECT_EQ(files, (Json::array({(dir / "elsewhere" / "my.vars").generic_string(),
                                     (dir / "rules [{]1[}].hcl").generic_string()})));
    }
    c.Open(main_tf, Namespace("standard"));
    EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());  // the rule is off in the --config file
    if (relative) {
      // A change to the --config file checks again.
      d.Write("rules {1}.hcl", "");
      c.Notify("workspace/didChangeWatchedFiles", {{"changes", Json::array({{{"uri", Uri(rules)}, {"type", 2}}})}});
      EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
    }
    EXPECT_EQ(c.Exit(), 0);
  }
}

// A module's variables files count as their buffers hold them, saved or
// not, as its configuration files do.
TEST(LangserverTest, UnsavedVariablesFilesCount) {
  Dir d;
  const std::string text = "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n";
  const std::string main_tf = d.Write("main.tf", text);
  const std::string tfvars = d.Write("terraform.tfvars", "sku = \"Basic\"\n");
  const std::string auto_tfvars = (d.path() / "later.auto.tfvars").string();  // never saved
  Client c;
  c.Initialize();
  c.Open(main_tf, text);
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  c.Open(tfvars, "sku = \"Huge\"\n");
  EXPECT_EQ(Summary(c.Diagnostics(Uri(main_tf))), std::vector<std::string>{std::string(kSku) + " 2:8-2:15"});
  c.Open(auto_tfvars, "sku = \"Standard\"\n");  // read after terraform.tfvars
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  c.Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(auto_tfvars)}, {"version", 2}}},
                                      {"contentChanges", Json::array({{{"text", "sku = \"Tiny\"\n"}}})}});
  EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);
  // Closed, they are read from disk again (the unsaved one is gone).
  c.Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri(auto_tfvars)}}}});
  EXPECT_EQ(c.Diagnostics(Uri(main_tf))["diagnostics"].size(), 1u);  // "Huge" still
  c.Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri(tfvars)}}}});
  EXPECT_TRUE(c.Diagnostics(Uri(main_tf))["diagnostics"].empty());
  EXPECT_EQ(c.Exit(), 0);
}

}  // namespace
