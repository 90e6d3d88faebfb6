#include "host/langserver/server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/thread.h"
#include "host/cli/lint.h"
#include "host/cli/module_checks.h"
#include "host/config/ignores.h"
#include "host/config/module.h"
#include "host/config/rule_config.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/langserver/jsonrpc.h"
#include "host/langserver/text.h"
#include "project/project.h"
#include "rules/provider.h"

namespace host::langserver {
namespace {

namespace fs = std::filesystem;

// How long the server waits for another message before it checks what
// changed: a burst of keystrokes costs one check.
constexpr auto kSettle = std::chrono::milliseconds(5);

bool IsVariablesFile(const std::string& name) {
  return base::HasSuffix(name, ".tfvars") || base::HasSuffix(name, ".tfvars.json");
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }
std::string DirOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Messages read by the reading task, handed to the serving thread.
struct Inbox {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<base::Result<Message>> queue GUARDED_BY(mu);
  size_t queued_bytes GUARDED_BY(mu) = 0;  // of the bodies in `queue`
  bool ended GUARDED_BY(mu) = false;       // the reading task has stopped
};

// The reading task waits while this much is read and not yet handled, so
// that a client that floods a busy server cannot make it grow without end.
constexpr size_t kMaxQueuedBytes = 2 * kMaxBodyBytes;

Json ToJson(Position p) { return Json{{"line", p.line}, {"character", p.character}}; }

int SeverityOf(const std::string& severity) {
  if (severity == "Error") return 1;
  if (severity == "Warning") return 2;
  return 3;  // Notice: information
}

class Server {
 public:
  Server(const Options& o, WriteFn out, std::FILE* log) : o_(o), out_(std::move(out)), log_(log) {}

  int Run(ReadFn in);

 private:
  struct Document {
    std::string path;
    std::string text;
    int64_t version = 0;
  };
  // A module's last check, kept for its quick fixes.
  struct Checked {
    std::map<std::string, std::vector<Issue>> fixes;  // by URI: the findings that carry a fix
    std::map<std::string, std::string> texts;         // by URI: the bytes checked
  };

  void Write(const std::string& body) {
    if (!failed_write_ && !out_(Frame(body))) failed_write_ = true;
  }
  void Log(const std::string& text) {
    std::fprintf(log_, "vidozud-lint: %s\n", text.c_str());
    std::fflush(log_);
  }

  void Handle(const Incoming& m, const std::set<std::string>& cancelled);
  void HandleRequest(const Incoming& m);
  void HandleNotification(const Incoming& m);
  Json Initialize(const Json& params);
  Json CodeActions(const Json& params);
  void Opened(const Json& params);
  void Changed(const Json& params);
  void Closed(const Json& params);
  void Touched(const std::string& path);  // a file changed on disk or in a buffer
  // Keeps the open documents within kMaxOpenBytes: past it, `uri` is
  // dropped (its file is checked from disk) and the editor told.
  void WithinLimit(std::string uri);

  void Configure();
  void CheckDirty();
  // A module's check: its report, and the files it was made of.
  struct Finished {
    ReportInput report;
    std::vector<std::string> files;
  };
  void Publish(const std::string& dir, Finished finished);
  void PublishReady();

  const Options& o_;
  WriteFn out_;
  std::FILE* log_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  bool failed_write_ = false;

  enum class State { kStarting, kRunning, kShutDown };
  State state_ = State::kStarting;
  std::optional<int> exit_status_;
  Encoding encoding_ = Encoding::kUtf16;
  std::string workspace_;  // the workspace folder; empty: the working directory

  std::map<std::string, Document> docs_;  // by URI
  std::set<std::string> closed_;          // URIs closed since they were opened: nothing published for them
  std::set<std::string> dirty_;           // module directories to check
  std::map<std::string, Finished> results_;  // checked, not yet published (a message came in)
  std::map<std::string, std::set<std::string>> published_;  // by module directory: URIs with diagnostics
  std::map<std::string, Checked> checked_;                  // by module directory
  std::set<std::string> modules_;  // every module directory checked so far

  std::unique_ptr<Engine> engine_;
  bool configured_ = false;
  RuleConfiguration rc_;
  VariableInputs inputs_;
};

// --- The serving loop --------------------------------------------------------

int Server::Run(ReadFn in) {
  base::SetLogFilter([](std::string_view) { return false; });
  engine_ = std::make_unique<InProcessEngine>("vidozud", std::string(project::Version), rules::Rules());
  std::shared_ptr<Inbox> inbox = inbox_;
  auto reader = base::StartThread([inbox, in = std::move(in)]() mutable {
    MessageReader r(std::move(in));
    for (;;) {
      base::Result<Message> m = r.Next();
      const bool last = !m.ok();
      base::MutexLock lock(inbox->mu);
      while (inbox->queued_bytes > kMaxQueuedBytes) inbox->cv.Wait(inbox->mu);
      if (m.ok()) inbox->queued_bytes += m->body.size();
      inbox->queue.push_back(std::move(m));
      if (last) inbox->ended = true;
      inbox->cv.SignalAll();
      if (last) return;
    }
  });
  if (!reader.ok()) {
    Log("cannot start the reading task: " + reader.error().Text());
    return 1;
  }
  int status = 1;
  for (;;) {
    std::deque<base::Result<Message>> batch;
    {
      base::MutexLock lock(inbox_->mu);
      if (dirty_.empty()) {
        while (inbox_->queue.empty() && !inbox_->ended) inbox_->cv.Wait(inbox_->mu);
      } else if (inbox_->queue.empty()) {
        inbox_->cv.WaitFor(inbox_->mu, kSettle);
      }
      batch.swap(inbox_->queue);
      inbox_->queued_bytes = 0;
      inbox_->cv.SignalAll();  // the reading task may go on
    }
    if (batch.empty()) {
      CheckDirty();
      PublishReady();
      if (failed_write_) break;
      continue;
    }
    // Requests cancelled in the same batch are answered as cancelled.
    std::vector<std::variant<Incoming, Refusal>> parsed;
    std::set<std::string> cancelled;
    bool input_failed = false;
    for (auto& m : batch) {
      if (!m.ok()) {
        if (!m.error().Is(base::ErrorKind::kEndOfStream)) Log("the client's input: " + m.error().Text());
        input_failed = true;
        break;
      }
      if (m->too_large) {
        parsed.push_back(Refusal{kInvalidRequest,
                                 base::Sprintf("the message of %zu bytes is larger than %zu bytes", m->length,
                                               kMaxBodyBytes),
                                 nullptr});
        continue;
      }
      parsed.push_back(ParseIncoming(m->body));
      if (auto* in_msg = std::get_if<Incoming>(&parsed.back());
          in_msg != nullptr && in_msg->method == "$/cancelRequest" && in_msg->params.is_object()) {
        auto id = in_msg->params.find("id");
        if (id != in_msg->params.end()) cancelled.insert(id->dump());
      }
    }
    for (const auto& p : parsed) {
      if (const auto* r = std::get_if<Refusal>(&p)) {
        Write(ErrorBody(r->id, r->code, r->message));
      } else {
        Handle(std::get<Incoming>(p), cancelled);
      }
      if (exit_status_) break;
    }
    if (exit_status_) {
      status = *exit_status_;
      break;
    }
    if (input_failed || failed_write_) break;
    PublishReady();
  }
  // The reading task ends with the input; when the input stays open, it
  // is left to the process's end.
  bool ended;
  {
    base::MutexLock lock(inbox_->mu);
    ended = inbox_->ended;
  }
  if (ended) {
    reader->join();
  } else {
    reader->detach();
  }
  base::SetLogFilter({});
  return status;
}

void Server::Handle(const Incoming& m, const std::set<std::string>& cancelled) {
  switch (m.kind) {
    case Incoming::Kind::kResponse:
      return;  // the server asks nothing of the client
    case Incoming::Kind::kNotification:
      return HandleNotification(m);
    case Incoming::Kind::kRequest:
      if (cancelled.count(m.id.dump())) {
        Write(ErrorBody(m.id, kRequestCancelled, "the request was cancelled"));
        return;
      }
      return HandleRequest(m);
  }
}

void Server::HandleRequest(const Incoming& m) {
  if (state_ == State::kStarting && m.method != "initialize") {
    Write(ErrorBody(m.id, kServerNotInitialized, "the server is not initialized"));
    return;
  }
  if (state_ == State::kShutDown) {
    Write(ErrorBody(m.id, kInvalidRequest, "the server is shut down"));
    return;
  }
  if (m.method == "initialize") {
    if (state_ != State::kStarting) {
      Write(ErrorBody(m.id, kInvalidRequest, "the server is already initialized"));
      return;
    }
    Write(ResultBody(m.id, Initialize(m.params)));
    state_ = State::kRunning;
    return;
  }
  if (m.method == "shutdown") {
    state_ = State::kShutDown;
    Write(ResultBody(m.id, nullptr));
    return;
  }
  if (m.method == "textDocument/codeAction") {
    if (!m.params.is_object()) {
      Write(ErrorBody(m.id, kInvalidParams, "codeAction takes an object"));
      return;
    }
    Write(ResultBody(m.id, CodeActions(m.params)));
    return;
  }
  Write(ErrorBody(m.id, kMethodNotFound, "unknown method \"" + m.method + "\""));
}

void Server::HandleNotification(const Incoming& m) {
  if (m.method == "exit") {
    exit_status_ = state_ == State::kShutDown ? 0 : 1;
    return;
  }
  if (state_ != State::kRunning || !m.params.is_object()) return;
  if (m.method == "textDocument/didOpen") {
    Opened(m.params);
  } else if (m.method == "textDocument/didChange") {
    Changed(m.params);
  } else if (m.method == "textDocument/didSave") {
    const std::string path = PathOfUri(m.params.value("/textDocument/uri"_json_pointer, std::string()));
    if (!path.empty()) Touched(path);
  } else if (m.method == "textDocument/didClose") {
    Closed(m.params);
  } else if (m.method == "workspace/didChangeWatchedFiles") {
    auto changes = m.params.find("changes");
    if (changes == m.params.end() || !changes->is_array()) return;
    for (const Json& c : *changes) {
      if (!c.is_object()) continue;
      auto uri = c.find("uri");
      if (uri != c.end() && uri->is_string()) {
        const std::string path = PathOfUri(uri->get<std::string>());
        if (!path.empty()) Touched(path);
      }
    }
  }
}

// --- Lifecycle and documents -------------------------------------------------

Json Server::Initialize(const Json& params) {
  if (params.is_object()) {
    const Json* encodings = nullptr;
    auto caps = params.find("capabilities");
    if (caps != params.end() && caps->is_object()) {
      auto general = caps->find("general");
      if (general != caps->end() && general->is_object()) {
        auto e = general->find("positionEncodings");
        if (e != general->end() && e->is_array()) encodings = &*e;
      }
    }
    if (encodings != nullptr) {
      for (const Json& e : *encodings) {
        if (e == "utf-16") break;  // the client's first choice that the server speaks
        if (e == "utf-8") {
          encoding_ = Encoding::kUtf8;
          break;
        }
      }
    }
    auto folders = params.find("workspaceFolders");
    if (folders != params.end() && folders->is_array() && !folders->empty() && (*folders)[0].is_object()) {
      workspace_ = PathOfUri((*folders)[0].value("uri", std::string()));
    }
    if (workspace_.empty()) {
      auto root = params.find("rootUri");
      if (root != params.end() && root->is_string()) workspace_ = PathOfUri(root->get<std::string>());
    }
  }
  return Json{{"capabilities",
               {{"positionEncoding", encoding_ == Encoding::kUtf8 ? "utf-8" : "utf-16"},
                {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix"})}}}}},
              {"serverInfo", {{"name", "vidozud-lint"}, {"version", kLintVersion}}}};
}

// The open documents' texts together: past this, a document is not kept
// (the editor is told), so that a client cannot grow the server without end.
constexpr size_t kMaxOpenBytes = 512u << 20;

void Server::WithinLimit(std::string uri) {
  size_t total = 0;
  for (const auto& [u, d] : docs_) total += d.text.size();
  if (total <= kMaxOpenBytes) return;
  docs_.erase(uri);
  Write(NotificationBody("window/showMessage",
                         {{"type", 1},
                          {"message", base::Sprintf("vidozud-lint: the open documents hold more than %zu MiB; "
                                                    "%s is not checked until it is opened again",
                                                    kMaxOpenBytes >> 20, uri.c_str())}}));
}

void Server::Opened(const Json& params) {
  auto doc = params.find("textDocument");
  if (doc == params.end() || !doc->is_object()) return;
  const std::string uri = doc->value("uri", std::string());
  const std::string path = PathOfUri(uri);
  auto text = doc->find("text");
  if (path.empty() || text == doc->end() || !text->is_string()) return;
  Document& d = docs_[uri];
  d.path = fs::path(path).lexically_normal().string();
  d.text = text->get<std::string>();
  d.version = doc->value("version", int64_t{0});
  closed_.erase(uri);
  const std::string opened = d.path;
  WithinLimit(uri);
  Touched(opened);
}

void Server::Changed(const Json& params) {
  auto doc = params.find("textDocument");
  auto changes = params.find("contentChanges");
  if (doc == params.end() || !doc->is_object() || changes == params.end() || !changes->is_array()) return;
  auto it = docs_.find(doc->value("uri", std::string()));
  if (it == docs_.end()) return;
  Document& d = it->second;
  for (const Json& c : *changes) {
    if (!c.is_object()) continue;
    auto text = c.find("text");
    if (text == c.end() || !text->is_string()) continue;
    auto range = c.find("range");
    if (range == c.end()) {
      d.text = text->get<std::string>();
      continue;
    }
    auto pos = [](const Json& r, const char* which) {
      Position p;
      if (r.is_object() && r.contains(which) && r[which].is_object()) {
        p.line = r[which].value("line", int64_t{0});
        p.character = r[which].value("character", int64_t{0});
      }
      return p;
    };
    ApplyChange(d.text, pos(*range, "start"), pos(*range, "end"), text->get<std::string>(), encoding_);
  }
  d.version = doc->value("version", d.version);
  const std::string changed = d.path;
  WithinLimit(it->first);
  Touched(changed);
}

void Server::Closed(const Json& params) {
  const std::string uri = params.value("/textDocument/uri"_json_pointer, std::string());
  auto it = docs_.find(uri);
  if (it == docs_.end()) return;
  const std::string path = it->second.path;
  docs_.erase(it);
  closed_.insert(uri);
  for (auto& [dir, uris] : published_) {
    if (uris.erase(uri)) Write(NotificationBody("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", Json::array()}}));
  }
  Touched(path);
}

void Server::Touched(const std::string& path) {
  const std::string name = NameOf(path);
  if (name == ".ostrel.hcl" || IsVariablesFile(name)) {
    // The rule configuration or variables: every module again.
    configured_ = false;
    dirty_.insert(modules_.begin(), modules_.end());
    if (IsVariablesFile(name)) dirty_.insert(DirOf(path));
    return;
  }
  if (IsConfigFileName(name)) dirty_.insert(DirOf(path));
}

// --- Checks ------------------------------------------------------------------

void Server::Configure() {
  if (configured_) return;
  configured_ = true;
  RuleChoice choice{o_.config_file_given, o_.config_file, base::os::LookupEnv("HOME").value_or(""),
                    o_.only_rules, o_.enable_rules, o_.disable_rules};
  if (!choice.config_file_given && !workspace_.empty()) {
    const std::string in_workspace = (fs::path(workspace_) / ".ostrel.hcl").string();
    std::error_code ec;
    if (fs::is_regular_file(in_workspace, ec)) {
      choice.config_file_given = true;
      choice.config_file = in_workspace;
    }
  }
  rc_ = RuleConfiguration{};
  base::Result<LoadedRuleConfiguration> loaded = LoadRuleConfiguration(choice);
  if (!loaded.ok()) {
    Log("the rule configuration: " + loaded.error().Text());
  } else {
    for (const LintError& e : loaded->errors) Log(e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail));
    if (!loaded->failure.empty()) {
      Log(loaded->failure);
    } else {
      rc_ = std::move(loaded->config);
    }
  }
  if (base::Error e = engine_->ApplyConfig(rc_.marshalled); !e.ok()) Log("the rule configuration: " + e.Text());
  inputs_ = VariableInputs{};
  inputs_.vars = o_.vars;
  for (const std::string& path : o_.var_files) {
    auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true);
    if (!bytes.ok()) {
      Log("the variables file \"" + path + "\" could not be read: " + bytes.error().Text());
      continue;
    }
    std::vector<LintError> problems;
    inputs_.var_files.push_back(ParseVariablesFile(path, *bytes, problems));
    for (const LintError& e : problems) Log(e.Summary + ": " + e.Detail);
  }
}

void Server::CheckDirty() {
  if (dirty_.empty()) return;
  Configure();
  auto overlay = std::make_shared<FileOverlay>();
  for (const auto& [uri, d] : docs_) (*overlay)[d.path] = d.text;
  while (!dirty_.empty()) {
    const std::string dir = *dirty_.begin();
    dirty_.erase(dirty_.begin());
    modules_.insert(dir);
    // The module's files: those on disk, and buffers not saved yet.
    std::set<std::string> files;
    if (auto on_disk = ListConfigFiles(dir); on_disk.ok()) files.insert(on_disk->begin(), on_disk->end());
    for (const auto& [path, text] : *overlay) {
      if (DirOf(path) == dir && IsConfigFileName(NameOf(path))) files.insert(path);
    }
    ModuleDir md{dir, std::vector<std::string>(files.begin(), files.end()), {}, dir, overlay};
    ModuleChecks checks(SettingsFor(o_, *engine_, rc_, inputs_));
    checks.Run({md});
    ReportInput report;
    Ignores ignores;
    checks.Merge({md}, rc_.severities, {}, report, ignores);
    ignores.Filter(report.issues);
    results_[dir] = Finished{std::move(report), std::move(md.files)};
    // A message that came in meanwhile may change what was checked.
    base::MutexLock lock(inbox_->mu);
    if (!inbox_->queue.empty()) break;
  }
}

void Server::PublishReady() {
  for (auto it = results_.begin(); it != results_.end();) {
    if (dirty_.count(it->first)) {
      ++it;  // changed since: checked again first
      continue;
    }
    Publish(it->first, std::move(it->second));
    it = results_.erase(it);
  }
}

void Server::Publish(const std::string& dir, Finished finished) {
  const ReportInput& report = finished.report;
  const std::vector<std::string>& files = finished.files;
  std::map<std::string, Json> by_uri;  // every file of the module, with its diagnostics
  for (const std::string& f : files) by_uri[UriOfPath(f)] = Json::array();
  Checked checked;
  auto range_of = [&](const hcl::Range& r) {
    auto src = report.sources.find(r.Filename);
    const std::string_view text = src == report.sources.end() ? std::string_view() : std::string_view(src->second);
    return Json{{"start", ToJson(PositionAt(text, static_cast<size_t>(r.Start.Byte), r.Start.Line - 1, encoding_))},
                {"end", ToJson(PositionAt(text, static_cast<size_t>(r.End.Byte), r.End.Line - 1, encoding_))}};
  };
  auto absolute = [](const std::string& name) {
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    return ec ? name : p.lexically_normal().string();
  };
  for (const Issue& i : report.issues) {
    const std::string uri = UriOfPath(absolute(i.Range.Filename));
    Json d{{"range", range_of(i.Range)},
           {"severity", SeverityOf(i.Severity)},
           {"code", i.RuleName},
           {"source", "vidozud-lint"},
           {"message", i.Message}};
    if (!i.Link.empty()) d["codeDescription"] = {{"href", i.Link}};
    by_uri[uri].push_back(std::move(d));
    if (i.Fix || !i.SuggestionFix.empty()) checked.fixes[uri].push_back(i);
  }
  for (const LintError& e : report.errors) {
    if (!e.Range || e.Range->Filename.empty()) {
      Log(e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail));
      continue;
    }
    by_uri[UriOfPath(absolute(e.Range->Filename))].push_back(
        Json{{"range", range_of(*e.Range)},
             {"severity", e.Warning ? 2 : 1},
             {"source", "vidozud-lint"},
             {"message", e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail)}});
  }
  for (auto& [name, bytes] : finished.report.sources) checked.texts[UriOfPath(absolute(name))] = std::move(bytes);
  std::set<std::string>& published = published_[dir];
  std::set<std::string> now;
  for (auto& [uri, diagnostics] : by_uri) {
    if (closed_.count(uri)) continue;
    // Nothing to say for a file with no findings now or before, unless it
    // is open (its editor then knows it was checked).
    if (diagnostics.empty() && !published.count(uri) && !docs_.count(uri)) continue;
    if (!diagnostics.empty()) now.insert(uri);
    Json params{{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
    auto doc = docs_.find(uri);
    if (doc != docs_.end()) params["version"] = doc->second.version;
    Write(NotificationBody("textDocument/publishDiagnostics", params));
  }
  for (const std::string& uri : published) {
    if (!now.count(uri) && !by_uri.count(uri)) {
      Write(NotificationBody("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", Json::array()}}));
    }
  }
  published = std::move(now);
  checked_[dir] = std::move(checked);
}

Json Server::CodeActions(const Json& params) {
  const std::string uri = params.value("/textDocument/uri"_json_pointer, std::string());
  auto doc = docs_.find(uri);
  if (doc == docs_.end()) return Json::array();
  // The findings as of the buffer's text: checked first if it changed.
  CheckDirty();
  PublishReady();
  auto checked = checked_.find(DirOf(doc->second.path));
  if (checked == checked_.end()) return Json::array();
  auto fixes = checked->second.fixes.find(uri);
  auto text = checked->second.texts.find(uri);
  if (fixes == checked->second.fixes.end() || text == checked->second.texts.end()) return Json::array();
  Position from, to;
  auto range = params.find("range");
  if (range != params.end() && range->is_object()) {
    from.line = range->value("/start/line"_json_pointer, int64_t{0});
    from.character = range->value("/start/character"_json_pointer, int64_t{0});
    to.line = range->value("/end/line"_json_pointer, int64_t{0});
    to.character = range->value("/end/character"_json_pointer, int64_t{0});
  }
  const size_t a = OffsetOf(text->second, from, encoding_);
  const size_t b = std::max(a, OffsetOf(text->second, to, encoding_));
  Json actions = Json::array();
  for (const Issue& i : fixes->second) {
    const size_t start = static_cast<size_t>(i.Range.Start.Byte);
    const size_t end = static_cast<size_t>(i.Range.End.Byte);
    if (end < a || start > b) continue;  // the finding does not touch the range asked about
    auto range_in = [&](std::string_view in, const hcl::Range& at) {
      return Json{
          {"start", ToJson(PositionAt(in, static_cast<size_t>(at.Start.Byte), at.Start.Line - 1, encoding_))},
          {"end", ToJson(PositionAt(in, static_cast<size_t>(at.End.Byte), at.End.Line - 1, encoding_))}};
    };
    Json r = range_in(text->second, i.Range);
    // The edit: where --fix would write (the value itself, or the default
    // of the variable it comes from), else the literal in the finding's range.
    std::string edit_uri = uri;
    Json edit_range = r;
    std::string new_text = i.SuggestionFix;
    if (i.Fix) {
      std::error_code ec;
      fs::path file = fs::absolute(i.Fix->Range.Filename, ec);
      edit_uri = UriOfPath(ec ? i.Fix->Range.Filename : file.lexically_normal().string());
      auto in = checked->second.texts.find(edit_uri);
      if (in == checked->second.texts.end()) continue;
      edit_range = range_in(in->second, i.Fix->Range);
      new_text = i.Fix->New;
    }
    Json diagnostic{{"range", r}, {"severity", SeverityOf(i.Severity)}, {"code", i.RuleName},
                    {"source", "vidozud-lint"}, {"message", i.Message}};
    actions.push_back(Json{{"title", "Change to \"" + i.Suggestion + "\""},
                           {"kind", "quickfix"},
                           {"isPreferred", true},
                           {"diagnostics", Json::array({diagnostic})},
                           {"edit", {{"changes", {{edit_uri, Json::array({{{"range", edit_range}, {"newText", new_text}}})}}}}}});
  }
  return actions;
}

}  // namespace

int Serve(const Options& options, ReadFn in, WriteFn out, std::FILE* log) {
  Server server(options, std::move(out), log);
  return server.Run(std::move(in));
}

int ServeStandardStreams(const Options& options, std::FILE* log) {
  const base::os::Handle in = base::os::StandardInput();
  const base::os::Handle out = base::os::StandardOutput();
  return Serve(
      options, [in](char* buf, size_t max) { return base::os::Read(in, buf, max); },
      [out](std::string_view bytes) { return base::os::WriteAll(out, bytes).ok(); }, log);
}

}  // namespace host::langserver
