#include "host/langserver/server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iterator>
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
#include "host/config/module_manifest.h"
#include "host/config/rule_config.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/module_calls.h"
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

// A module's own variables files: read when it is checked as a root module
// (a called module's variables come from its call).
bool IsModuleVariablesFile(const std::string& name) {
  return name == "terraform.tfvars" || name == "terraform.tfvars.json" || base::HasSuffix(name, ".auto.tfvars") ||
         base::HasSuffix(name, ".auto.tfvars.json");
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }
std::string DirOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string Absolute(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  return ec ? name : p.string();
}

// The key of a file the checks name: the URI the server knows it by.
std::string KeyOf(const std::string& name) { return UriOfPath(NormalPath(Absolute(name))); }

// What a check's calls looked at, with the paths as the server names files.
CallsSeen Normalized(const CallsSeen& seen) {
  auto site = [](const CallSite& s) { return CallSite{NormalPath(Absolute(s.file)), s.start, s.end}; };
  CallsSeen out;
  for (const std::string& d : seen.dirs) out.dirs.insert(NormalPath(Absolute(d)));
  if (!seen.manifest.empty()) out.manifest = NormalPath(Absolute(seen.manifest));
  for (const CallSite& s : seen.installed) out.installed.insert(site(s));
  for (const CallSite& s : seen.unrecorded) out.unrecorded.insert(site(s));
  return out;
}

// Messages read by the reading task, handed to the serving thread.
struct Inbox {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<base::Result<Message>> queue GUARDED_BY(mu);
  size_t queued_bytes GUARDED_BY(mu) = 0;  // what `queue` costs (CostOf)
  bool ended GUARDED_BY(mu) = false;       // the reading task has read its last
  bool reading GUARDED_BY(mu) = false;     // the reading task is waiting for input
  bool stopped GUARDED_BY(mu) = false;     // the serving thread is done: the reading task ends
};

// The reading task waits while this much is read and not yet handled, so
// that a client that floods a busy server cannot make it grow without end.
constexpr size_t kMaxQueuedBytes = 2 * kMaxBodyBytes;

// A message read counts as its body and a fixed part for what holding it
// and its parse cost besides (some 400 bytes for a small notification), so
// that a flood of empty messages is held back too.
constexpr size_t kMessageCost = 1024;
size_t CostOf(const base::Result<Message>& m) { return kMessageCost + (m.ok() ? m->body.size() : 0); }

Json ToJson(Position p) { return Json{{"line", p.line}, {"character", p.character}}; }

// The ranges an answer gives in the texts it speaks of, each text's
// positions indexed when first needed: many findings on one long line cost
// what they are, not the line's length each.
class Ranges {
 public:
  explicit Ranges(Encoding e) : e_(e) {}
  Json In(std::string_view text, const hcl::Range& r) {
    auto& index = built_[{text.data(), text.size()}];
    if (!index) index = std::make_unique<PositionIndex>(text, e_);
    return Json{{"start", ToJson(index->At(static_cast<size_t>(r.Start.Byte), r.Start.Line - 1))},
                {"end", ToJson(index->At(static_cast<size_t>(r.End.Byte), r.End.Line - 1))}};
  }

 private:
  Encoding e_;
  std::map<std::pair<const char*, size_t>, std::unique_ptr<PositionIndex>> built_;  // by the text's bytes
};

int SeverityOf(const std::string& severity) {
  if (severity == "Error") return 1;
  if (severity == "Warning") return 2;
  return 3;  // Notice: information
}

// The client's positions and ranges; nullopt unless every part is there
// and an integer.
std::optional<Position> PositionIn(const Json& j, std::string_view key) {
  const Json* p = ObjectMember(j, key);
  if (p == nullptr) return std::nullopt;
  std::optional<int64_t> line = IntegerMember(*p, "line");
  std::optional<int64_t> character = IntegerMember(*p, "character");
  if (!line || !character) return std::nullopt;
  return Position{*line, *character};
}

struct Span {
  Position start, end;
};

std::optional<Span> SpanIn(const Json& j, std::string_view key) {
  const Json* r = ObjectMember(j, key);
  if (r == nullptr) return std::nullopt;
  std::optional<Position> start = PositionIn(*r, "start");
  std::optional<Position> end = PositionIn(*r, "end");
  if (!start || !end) return std::nullopt;
  return Span{*start, *end};
}

// params.textDocument.uri; null when it is not there or not a string.
const std::string* DocumentUri(const Json& params) {
  const Json* doc = ObjectMember(params, "textDocument");
  return doc == nullptr ? nullptr : StringMember(*doc, "uri");
}

std::string Where(const LintError& e) {
  std::string out;
  if (e.Range && !e.Range->Filename.empty()) out = e.Range->Filename + ":" + std::to_string(e.Range->Start.Line) + ": ";
  return out + e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail);
}

class Server {
 public:
  Server(const Options& o, WriteFn out, std::FILE* log) : o_(o), out_(std::move(out)), log_(log) {}

  int Run(ReadFn in);

 private:
  struct Document {
    std::string uri;   // as the client spelled it: what it is answered under
    std::string path;  // NormalPath
    std::string text;
    std::optional<int64_t> version;  // none when the client gave none
  };
  // A module's last check, kept for its quick fixes.
  struct Checked {
    std::map<std::string, std::vector<Issue>> fixes;  // by key: the findings that carry a fix
    std::map<std::string, std::string> texts;         // by key: the bytes checked
  };
  // A file whose diagnostics in the editor are not empty: the URI they
  // were published under, and the module whose check published them.
  struct Shown {
    std::string uri;
    std::string module;
  };

  void Write(const std::string& body) {
    if (!failed_write_ && !out_(Frame(body))) failed_write_ = true;
  }
  void Log(const std::string& text) {
    std::fprintf(log_, "vidozud-lint: %s\n", text.c_str());
    std::fflush(log_);
  }
  void ShowMessage(int type, const std::string& text) {
    Write(NotificationBody("window/showMessage", {{"type", type}, {"message", text}}));
  }
  void PublishDiagnostics(const std::string& uri, Json diagnostics, std::optional<int64_t> version) {
    Json params{{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
    if (version) params["version"] = *version;
    Write(NotificationBody("textDocument/publishDiagnostics", params));
  }

  void Handle(const Incoming& m, const std::set<std::string>& cancelled);
  void HandleRequest(const Incoming& m);
  void HandleResponse(const Incoming& m);
  void HandleNotification(const Incoming& m);
  Json Initialize(const Json& params);
  void Initialized();
  // The quick fixes asked for; nullopt when the params say not for what.
  std::optional<Json> CodeActions(const Json& params);
  void Opened(const Json& params);
  void Changed(const Json& params);
  void Closed(const Json& params);
  // A file changed: in an open buffer of the editor (`open`), or on disk.
  void Touched(const std::string& path, bool open);
  // Keeps the open documents within kMaxOpenBytes: past it, `key` is
  // dropped (its file is checked from disk) and the editor told.
  void WithinLimit(const std::string& key);

  // Loads the rule configuration and the --var-file files once after they
  // changed; false while they cannot be used (the editor is told once).
  bool Configure();
  void ShowConfigurationErrors(const std::vector<LintError>& errors, const std::map<std::string, std::string>& texts);
  // Whether modules wait for a check that can run.
  bool Checkable() const { return !dirty_.empty() && config_ != Config::kFailed; }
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
  std::string workspace_;     // the workspace folder; empty: the working directory
  bool watch_files_ = false;  // the client registers file watchers the server asks for
  int64_t next_request_id_ = 1;

  // Files are keyed by CanonicalUri: each once however the client spells it.
  std::map<std::string, Document> docs_;
  std::set<std::string> closed_;  // closed since they were opened: nothing published for them
  std::set<std::string> dirty_;   // module directories to check
  std::map<std::string, Finished> results_;  // checked, not yet published (a message came in)
  std::map<std::string, Shown> shown_;       // by key
  std::map<std::string, Checked> checked_;   // by module directory
  std::set<std::string> modules_;            // every module directory checked so far
  // By module directory: the other directories its last check read (the
  // modules it calls), so that a change there checks it again.
  std::map<std::string, std::set<std::string>> reads_;
  // By module directory: what its last check's calls looked at (the
  // directories they led to or were to, found or not, and the record of
  // installed modules), and which installed modules they followed.
  std::map<std::string, CallsSeen> seen_;

  std::unique_ptr<Engine> engine_;
  enum class Config { kUnread, kLoaded, kFailed };
  Config config_ = Config::kUnread;
  std::set<std::string> option_files_;  // --config and --var-file, as NormalPath
  std::map<std::string, std::string> config_shown_;  // by key: the URI a problem of the configuration is shown under
  RuleConfiguration rc_;
  VariableInputs inputs_;
};

// --- The serving loop --------------------------------------------------------

int Server::Run(ReadFn in) {
  base::SetLogFilter([](std::string_view) { return false; });
  engine_ = std::make_unique<InProcessEngine>("vidozud", std::string(project::Version), rules::Rules());
  if (o_.config_file_given) option_files_.insert(NormalPath(Absolute(o_.config_file)));
  for (const std::string& path : o_.var_files) option_files_.insert(NormalPath(Absolute(path)));
  std::shared_ptr<Inbox> inbox = inbox_;
  auto reader = base::StartThread([inbox, in = std::move(in)]() mutable {
    MessageReader r(std::move(in));
    for (;;) {
      {
        base::MutexLock lock(inbox->mu);
        if (inbox->stopped) return;
        inbox->reading = true;
      }
      base::Result<Message> m = r.Next();
      const bool last = !m.ok();
      base::MutexLock lock(inbox->mu);
      inbox->reading = false;
      while (inbox->queued_bytes > kMaxQueuedBytes && !inbox->stopped) inbox->cv.Wait(inbox->mu);
      if (inbox->stopped) return;
      inbox->queued_bytes += CostOf(m);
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
      if (!Checkable()) {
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
    batch.clear();
    for (const auto& p : parsed) {
      if (const auto* r = std::get_if<Refusal>(&p)) {
        if (r->notification) {
          Log("a notification is dropped: " + r->message);  // never answered
        } else {
          Write(ErrorBody(r->id, r->code, r->message));
        }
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
  // The reading task ends once it sees the serving thread done; one
  // waiting for input that may never come is left to the process's end.
  bool reading;
  {
    base::MutexLock lock(inbox_->mu);
    inbox_->stopped = true;
    inbox_->cv.SignalAll();
    reading = inbox_->reading;
  }
  if (reading) {
    reader->detach();
  } else {
    reader->join();
  }
  base::SetLogFilter({});
  return status;
}

void Server::Handle(const Incoming& m, const std::set<std::string>& cancelled) {
  switch (m.kind) {
    case Incoming::Kind::kResponse:
      return HandleResponse(m);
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
    std::optional<Json> actions = CodeActions(m.params);
    if (!actions) {
      Write(ErrorBody(m.id, kInvalidParams, "codeAction takes a textDocument's uri and a range"));
      return;
    }
    Write(ResultBody(m.id, *actions));
    return;
  }
  Write(ErrorBody(m.id, kMethodNotFound, "unknown method \"" + m.method + "\""));
}

// The server asks only for file watchers: an error is told, nothing else
// is done with an answer.
void Server::HandleResponse(const Incoming& m) {
  if (m.error.is_null()) return;
  const std::string* message = StringMember(m.error, "message");
  Log("the client answered request " + m.id.dump(-1, ' ', false, Json::error_handler_t::replace) +
      " with an error" + (message != nullptr ? ": " + *message : ""));
}

void Server::HandleNotification(const Incoming& m) {
  if (m.method == "exit") {
    exit_status_ = state_ == State::kShutDown ? 0 : 1;
    return;
  }
  if (state_ != State::kRunning) return;
  if (m.method == "initialized") return Initialized();
  if (!m.params.is_object()) return;
  if (m.method == "textDocument/didOpen") {
    Opened(m.params);
  } else if (m.method == "textDocument/didChange") {
    Changed(m.params);
  } else if (m.method == "textDocument/didSave") {
    const std::string* uri = DocumentUri(m.params);
    const std::string path = uri != nullptr ? PathOfUri(*uri) : std::string();
    if (!path.empty()) Touched(NormalPath(path), docs_.count(CanonicalUri(*uri)) > 0);
  } else if (m.method == "textDocument/didClose") {
    Closed(m.params);
  } else if (m.method == "workspace/didChangeWatchedFiles") {
    const Json* changes = ArrayMember(m.params, "changes");
    if (changes == nullptr) return;
    for (const Json& c : *changes) {
      const std::string* uri = StringMember(c, "uri");
      const std::string path = uri != nullptr ? PathOfUri(*uri) : std::string();
      if (!path.empty()) Touched(NormalPath(path), false);
    }
  }
}

// --- Lifecycle and documents -------------------------------------------------

Json Server::Initialize(const Json& params) {
  const Json* caps = ObjectMember(params, "capabilities");
  const Json* general = caps != nullptr ? ObjectMember(*caps, "general") : nullptr;
  if (const Json* encodings = general != nullptr ? ArrayMember(*general, "positionEncodings") : nullptr) {
    for (const Json& e : *encodings) {
      if (e == "utf-16") break;  // the client's first choice that the server speaks
      if (e == "utf-8") {
        encoding_ = Encoding::kUtf8;
        break;
      }
    }
  }
  const Json* workspace = caps != nullptr ? ObjectMember(*caps, "workspace") : nullptr;
  const Json* watched = workspace != nullptr ? ObjectMember(*workspace, "didChangeWatchedFiles") : nullptr;
  watch_files_ = watched != nullptr && BoolMember(*watched, "dynamicRegistration").value_or(false);
  const Json* folders = ArrayMember(params, "workspaceFolders");
  if (folders != nullptr && !folders->empty()) {
    if (const std::string* uri = StringMember(folders->front(), "uri")) workspace_ = PathOfUri(*uri);
  }
  if (workspace_.empty()) {
    if (const std::string* root = StringMember(params, "rootUri")) workspace_ = PathOfUri(*root);
  }
  if (!workspace_.empty()) workspace_ = NormalPath(workspace_);
  return Json{{"capabilities",
               {{"positionEncoding", encoding_ == Encoding::kUtf8 ? "utf-8" : "utf-16"},
                {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix"})}}}}},
              {"serverInfo", {{"name", "vidozud-lint"}, {"version", kLintVersion}}}};
}

// The pattern of the records of installed modules in the data directory
// `data_dir` (TF_DATA_DIR) of every module, or the one record where it is
// absolute; empty when the name has characters that patterns give a meaning.
std::string ManifestGlob(const std::string& data_dir) {
  std::string record = fs::path(data_dir).lexically_normal().generic_string();
  while (record.size() > 1 && record.back() == '/') record.pop_back();
  if (record.empty() || record.find_first_of("*?[]{}\\") != std::string::npos) return "";
  record += "/" + std::string(kInstalledModulesDir) + "/" + std::string(kManifestName);
  if (fs::path(data_dir).is_absolute() || base::HasPrefix(record, "/")) return record;
  if (base::HasPrefix(record, "../") || record == "..") return "";  // outside the workspace as often as not
  return base::HasPrefix(record, "./") ? "**/" + record.substr(2) : "**/" + record;
}

// Editors tell of changes on disk only through watchers registered by the
// server: the configuration files, the rule configuration and variables,
// and the records of installed modules.
void Server::Initialized() {
  if (!watch_files_) return;
  watch_files_ = false;  // once
  Json watchers = Json::array();
  std::vector<std::string> globs{"**/*.tf", "**/*.tf.json", "**/*.tfvars", "**/*.tfvars.json", "**/.ostrel.hcl",
                                 "**/.terraform/modules/modules.json"};
  if (std::string data = ManifestGlob(o_.data_dir); !data.empty() && data != globs.back()) globs.push_back(data);
  for (const std::string& glob : globs) watchers.push_back(Json{{"globPattern", glob}});
  Json registration{{"id", "vidozud-lint-files"},
                    {"method", "workspace/didChangeWatchedFiles"},
                    {"registerOptions", Json{{"watchers", std::move(watchers)}}}};
  Write(RequestBody(next_request_id_++, "client/registerCapability",
                    Json{{"registrations", Json::array({std::move(registration)})}}));
}

// The open documents' texts together: past this, a document is not kept
// (the editor is told), so that a client cannot grow the server without end.
constexpr size_t kMaxOpenBytes = 512u << 20;

void Server::WithinLimit(const std::string& key) {
  size_t total = 0;
  for (const auto& [k, d] : docs_) total += d.text.size();
  if (total <= kMaxOpenBytes) return;
  auto doc = docs_.find(key);
  if (doc == docs_.end()) return;
  const std::string uri = doc->second.uri;
  docs_.erase(doc);
  ShowMessage(1, base::Sprintf("vidozud-lint: the open documents hold more than %zu MiB; "
                               "%s is not checked until it is opened again",
                               kMaxOpenBytes >> 20, uri.c_str()));
}

void Server::Opened(const Json& params) {
  const Json* doc = ObjectMember(params, "textDocument");
  const std::string* uri = doc != nullptr ? StringMember(*doc, "uri") : nullptr;
  const std::string* text = doc != nullptr ? StringMember(*doc, "text") : nullptr;
  const std::string path = uri != nullptr ? PathOfUri(*uri) : std::string();
  if (path.empty() || text == nullptr) return;
  const std::string key = CanonicalUri(*uri);
  Document& d = docs_[key];
  d.uri = *uri;
  d.path = NormalPath(path);
  d.text = *text;
  d.version = IntegerMember(*doc, "version");
  closed_.erase(key);
  const std::string opened = d.path;
  WithinLimit(key);
  Touched(opened, true);
}

void Server::Changed(const Json& params) {
  const Json* doc = ObjectMember(params, "textDocument");
  const Json* changes = ArrayMember(params, "contentChanges");
  const std::string* uri = doc != nullptr ? StringMember(*doc, "uri") : nullptr;
  if (uri == nullptr || changes == nullptr) return;
  const std::string key = CanonicalUri(*uri);
  auto it = docs_.find(key);
  if (it == docs_.end()) return;
  // Every change is read first: one that cannot be applied leaves the
  // text as it was, rather than changed in the wrong place.
  struct Edit {
    std::optional<Span> span;  // none: the whole text
    const std::string* text;
  };
  std::vector<Edit> edits;
  for (const Json& c : *changes) {
    const std::string* text = StringMember(c, "text");
    std::optional<Span> span = SpanIn(c, "range");
    if (text == nullptr || (!span && c.contains("range"))) {
      Log("a change to " + *uri + " that cannot be applied is ignored");
      return;
    }
    edits.push_back(Edit{span, text});
  }
  Document& d = it->second;
  for (const Edit& e : edits) {
    if (e.span) {
      ApplyChange(d.text, e.span->start, e.span->end, *e.text, encoding_);
    } else {
      d.text = *e.text;
    }
  }
  if (std::optional<int64_t> version = IntegerMember(*doc, "version")) d.version = version;
  const std::string changed = d.path;
  WithinLimit(key);
  Touched(changed, true);
}

void Server::Closed(const Json& params) {
  const std::string* uri = DocumentUri(params);
  if (uri == nullptr) return;
  const std::string key = CanonicalUri(*uri);
  auto it = docs_.find(key);
  if (it == docs_.end()) return;
  const std::string path = it->second.path;
  docs_.erase(it);
  closed_.insert(key);
  if (auto shown = shown_.find(key); shown != shown_.end()) {
    PublishDiagnostics(shown->second.uri, Json::array(), std::nullopt);
    shown_.erase(shown);
  }
  if (auto shown = config_shown_.find(key); shown != config_shown_.end()) {
    PublishDiagnostics(shown->second, Json::array(), std::nullopt);
    config_shown_.erase(shown);
  }
  Touched(path, true);
}

void Server::Touched(const std::string& path, bool open) {
  const std::string name = NameOf(path);
  const std::string dir = DirOf(path);
  if (name == ".ostrel.hcl" || option_files_.count(path)) {
    // The rule configuration or the --var-file files: every module again,
    // once they load.
    config_ = Config::kUnread;
    dirty_.insert(modules_.begin(), modules_.end());
    return;
  }
  if (name == kManifestName) {
    // The record of installed modules: the modules whose checks read it or
    // looked for it.
    for (const auto& [module, seen] : seen_) {
      if (seen.manifest == path) dirty_.insert(module);
    }
    return;
  }
  const bool variables = IsModuleVariablesFile(name);
  if (!variables && !IsConfigFileName(name)) return;
  // A file of a module checked or being edited: that module. A file on
  // disk elsewhere is no module's business.
  if (open || modules_.count(dir)) dirty_.insert(dir);
  if (variables) return;  // read by the module itself only
  // And every module whose check read the directory (a module it calls).
  for (const auto& [module, dirs] : reads_) {
    if (dirs.count(dir)) dirty_.insert(module);
  }
}

// --- Checks ------------------------------------------------------------------

bool Server::Configure() {
  if (config_ != Config::kUnread) return config_ == Config::kLoaded;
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
  // What cannot be used, and the errors with a place in their files (with
  // those files' bytes).
  std::vector<std::string> failures;
  std::vector<LintError> errors;
  std::map<std::string, std::string> texts;
  auto failed = [&](std::string what, const std::vector<LintError>& problems) {
    for (const LintError& e : problems) {
      if (e.Warning) {
        Log(Where(e));
        continue;
      }
      what += "; " + Where(e);
      errors.push_back(e);
    }
    failures.push_back(std::move(what));
  };
  RuleConfiguration rc;
  base::Result<LoadedRuleConfiguration> loaded = LoadRuleConfiguration(choice);
  if (!loaded.ok()) {
    failures.push_back(loaded.error().Text());
  } else if (!loaded->failure.empty()) {
    texts[loaded->path] = loaded->bytes;
    failed(loaded->failure, loaded->errors);
  } else {
    for (const LintError& e : loaded->errors) Log(Where(e));
    rc = std::move(loaded->config);
  }
  VariableInputs inputs;
  inputs.vars = o_.vars;
  for (const std::string& path : o_.var_files) {
    auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true);
    if (!bytes.ok()) {
      failures.push_back("the variables file \"" + path + "\" could not be read: " + bytes.error().Text());
      continue;
    }
    std::vector<LintError> problems;
    inputs.var_files.push_back(ParseVariablesFile(path, *bytes, problems));
    if (std::any_of(problems.begin(), problems.end(), [](const LintError& e) { return !e.Warning; })) {
      texts[path] = *bytes;
      failed("the variables file \"" + path + "\" is not valid", problems);
    } else {
      for (const LintError& e : problems) Log(Where(e));
    }
  }
  if (failures.empty()) {
    if (base::Error e = engine_->ApplyConfig(rc.marshalled); !e.ok()) failures.push_back("the rule configuration: " + e.Text());
  }
  ShowConfigurationErrors(errors, texts);
  if (!failures.empty()) {
    // Checked with another configuration than the user's, the findings
    // would mislead: those shown stay until it loads.
    config_ = Config::kFailed;
    std::string text;
    for (const std::string& f : failures) text += (text.empty() ? "" : "; ") + f;
    Log(text);
    ShowMessage(1, "vidozud-lint: nothing is checked until the configuration loads: " + text);
    return false;
  }
  config_ = Config::kLoaded;
  rc_ = std::move(rc);
  inputs_ = std::move(inputs);
  return true;
}

// The configuration's errors on the files that are open, and no longer
// those shown before.
void Server::ShowConfigurationErrors(const std::vector<LintError>& errors,
                                     const std::map<std::string, std::string>& texts) {
  std::map<std::string, Json> by_key;
  for (const LintError& e : errors) {
    if (!e.Range || e.Range->Filename.empty()) continue;
    const std::string key = KeyOf(e.Range->Filename);
    if (!docs_.count(key)) continue;
    auto text = texts.find(e.Range->Filename);
    const std::string_view bytes = text == texts.end() ? std::string_view() : std::string_view(text->second);
    auto at = [&](const hcl::Pos& p) { return ToJson(PositionAt(bytes, static_cast<size_t>(p.Byte), p.Line - 1, encoding_)); };
    by_key[key].push_back(Json{{"range", {{"start", at(e.Range->Start)}, {"end", at(e.Range->End)}}},
                               {"severity", 1},
                               {"source", "vidozud-lint"},
                               {"message", e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail)}});
  }
  for (const auto& [key, uri] : config_shown_) {
    if (!by_key.count(key)) PublishDiagnostics(uri, Json::array(), std::nullopt);
  }
  config_shown_.clear();
  for (auto& [key, diagnostics] : by_key) {
    const std::string& uri = docs_[key].uri;
    PublishDiagnostics(uri, std::move(diagnostics), std::nullopt);
    config_shown_[key] = uri;
  }
}

void Server::CheckDirty() {
  if (dirty_.empty() || !Configure()) return;
  auto overlay = std::make_shared<FileOverlay>();
  for (const auto& [key, d] : docs_) (*overlay)[d.path] = d.text;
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
    CallsSeen seen = Normalized(checks.checks().front().seen);
    // A module that another checked module calls and installs for is not
    // told to install what that one follows.
    LeaveOutInstalledElsewhere(checks.checks().front(), [&](const CallSite& site) {
      const CallSite at{NormalPath(Absolute(site.file)), site.start, site.end};
      return std::any_of(seen_.begin(), seen_.end(),
                         [&](const auto& other) { return other.first != dir && other.second.installed.count(at); });
    });
    ReportInput report;
    Ignores ignores;
    checks.Merge({md}, rc_.severities, {}, report, ignores);
    ignores.Filter(report.issues);
    std::set<std::string> reads;
    for (const auto& [name, bytes] : report.sources) {
      std::string read = NormalPath(DirOf(Absolute(name)));
      if (read != dir) reads.insert(std::move(read));
    }
    for (const std::string& d : seen.dirs) {
      if (d != dir) reads.insert(d);
    }
    reads_[dir] = std::move(reads);
    // The installed modules this check follows changed: the modules it
    // calls that warned about them, or would now, again.
    CallsSeen& last = seen_[dir];
    std::set<CallSite> changed;
    std::set_symmetric_difference(last.installed.begin(), last.installed.end(), seen.installed.begin(),
                                  seen.installed.end(), std::inserter(changed, changed.begin()));
    last = std::move(seen);
    for (const auto& [module, other] : seen_) {
      if (module != dir && std::any_of(other.unrecorded.begin(), other.unrecorded.end(),
                                       [&](const CallSite& site) { return changed.count(site) > 0; })) {
        dirty_.insert(module);
      }
    }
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
  // Every file of the module, and every other file with findings, by key.
  struct File {
    std::string path;
    Json diagnostics = Json::array();
  };
  std::map<std::string, File> by_key;
  std::map<std::string, std::string> keys;  // by the name the checks gave a file
  auto key_of = [&](const std::string& name) -> const std::string& {
    auto known = keys.find(name);
    if (known != keys.end()) return known->second;
    const std::string path = NormalPath(Absolute(name));
    const std::string& key = keys.emplace(name, UriOfPath(path)).first->second;
    File& f = by_key[key];
    if (f.path.empty()) f.path = path;
    return key;
  };
  for (const std::string& f : finished.files) key_of(f);
  Checked checked;
  Ranges ranges(encoding_);
  auto range_of = [&](const hcl::Range& r) {
    auto src = report.sources.find(r.Filename);
    const std::string_view text = src == report.sources.end() ? std::string_view() : std::string_view(src->second);
    return ranges.In(text, r);
  };
  for (const Issue& i : report.issues) {
    const std::string& key = key_of(i.Range.Filename);
    Json d{{"range", range_of(i.Range)},
           {"severity", SeverityOf(i.Severity)},
           {"code", i.RuleName},
           {"source", "vidozud-lint"},
           {"message", i.Message}};
    if (!i.Link.empty()) d["codeDescription"] = {{"href", i.Link}};
    by_key[key].diagnostics.push_back(std::move(d));
    if (i.Fix || !i.SuggestionFix.empty()) checked.fixes[key].push_back(i);
  }
  for (const LintError& e : report.errors) {
    if (!e.Range || e.Range->Filename.empty()) {
      Log(e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail));
      continue;
    }
    by_key[key_of(e.Range->Filename)].diagnostics.push_back(
        Json{{"range", range_of(*e.Range)},
             {"severity", e.Warning ? 2 : 1},
             {"source", "vidozud-lint"},
             {"message", e.Summary + (e.Detail.empty() ? "" : ": " + e.Detail)}});
  }
  for (auto& [name, bytes] : finished.report.sources) checked.texts[key_of(name)] = std::move(bytes);
  std::set<std::string> said;  // the keys published for
  for (auto& [key, f] : by_key) {
    // A file of another module that is checked itself (one this module
    // calls) gets its diagnostics from that module's check.
    const std::string file_dir = DirOf(f.path);
    if (file_dir != dir && modules_.count(file_dir)) continue;
    if (closed_.count(key)) continue;
    auto shown = shown_.find(key);
    auto doc = docs_.find(key);
    // Nothing to say for a file with no findings now or before, unless it
    // is open (its editor then knows it was checked).
    if (f.diagnostics.empty() && shown == shown_.end() && doc == docs_.end()) continue;
    // An open file's under the URI the client opened it with.
    const std::string uri = doc != docs_.end() ? doc->second.uri : key;
    if (shown != shown_.end() && shown->second.uri != uri) {
      PublishDiagnostics(shown->second.uri, Json::array(), std::nullopt);  // shown under another spelling
    }
    const bool any = !f.diagnostics.empty();
    PublishDiagnostics(uri, std::move(f.diagnostics),
                       doc != docs_.end() ? doc->second.version : std::optional<int64_t>());
    if (any) {
      shown_[key] = Shown{uri, dir};
    } else if (shown != shown_.end()) {
      shown_.erase(shown);
    }
    said.insert(key);
  }
  // Files this module's last check gave findings in that it has none for now.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->second.module == dir && !said.count(it->first)) {
      PublishDiagnostics(it->second.uri, Json::array(), std::nullopt);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  checked_[dir] = std::move(checked);
}

std::optional<Json> Server::CodeActions(const Json& params) {
  const std::string* uri = DocumentUri(params);
  const std::optional<Span> span = SpanIn(params, "range");
  if (uri == nullptr || !span) return std::nullopt;
  const std::string key = CanonicalUri(*uri);
  if (!docs_.count(key)) return Json::array();
  // The findings as of the buffer's text: checked first if it changed.
  CheckDirty();
  PublishReady();
  auto doc = docs_.find(key);
  if (doc == docs_.end()) return Json::array();
  auto checked = checked_.find(DirOf(doc->second.path));
  if (checked == checked_.end()) return Json::array();
  auto fixes = checked->second.fixes.find(key);
  auto text = checked->second.texts.find(key);
  if (fixes == checked->second.fixes.end() || text == checked->second.texts.end()) return Json::array();
  const size_t a = OffsetOf(text->second, span->start, encoding_);
  const size_t b = std::max(a, OffsetOf(text->second, span->end, encoding_));
  Json actions = Json::array();
  Ranges ranges(encoding_);
  for (const Issue& i : fixes->second) {
    const size_t start = static_cast<size_t>(i.Range.Start.Byte);
    const size_t end = static_cast<size_t>(i.Range.End.Byte);
    if (end < a || start > b) continue;  // the finding does not touch the range asked about
    Json r = ranges.In(text->second, i.Range);
    // The edit: where --fix would write (the value itself, or the default
    // of the variable it comes from), else the literal in the finding's
    // range; in an open file, under the URI the client opened it with.
    std::string edit_uri = doc->second.uri;
    Json edit_range = r;
    std::string new_text = i.SuggestionFix;
    if (i.Fix) {
      const std::string fix_key = KeyOf(i.Fix->Range.Filename);
      auto in = checked->second.texts.find(fix_key);
      if (in == checked->second.texts.end()) continue;
      auto open = docs_.find(fix_key);
      edit_uri = open != docs_.end() ? open->second.uri : fix_key;
      edit_range = ranges.In(in->second, i.Fix->Range);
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
