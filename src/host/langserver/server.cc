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

// A workspace folder's path: NormalPath with no trailing separator
// ("file:///w/" names "/w"); empty when the URI is not a file's.
std::string FolderOfUri(const std::string& uri) {
  const std::string path = PathOfUri(uri);
  if (path.empty()) return "";
  fs::path p(NormalPath(path));
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p.string();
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
  // One file open in the editor, under each spelling of its URI that the
  // client opened it with; a didOpen or didChange under any of them
  // replaces its text and version.
  struct Document {
    std::vector<std::string> uris;  // as the client spelled them, in the order opened: what it is answered under
    std::string path;               // NormalPath
    std::string text;
    std::optional<int64_t> version;  // none when the client gave none
  };
  // A module's last check, kept for its quick fixes.
  struct Checked {
    std::map<std::string, std::vector<Issue>> fixes;  // by key: the findings that carry a fix
    std::map<std::string, std::string> texts;         // by key: the bytes checked
  };
  // A file whose diagnostics in the editor are not empty: the URIs they
  // were published under, and the module whose check published them.
  struct Shown {
    std::set<std::string> uris;
    std::string module;
  };
  // A file on which a configuration's errors are shown: the URIs, and
  // whose errors they are (a rule configuration's scope, or kVarFiles).
  struct ConfigShown {
    std::set<std::string> uris;
    std::string owner;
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
  // The URIs a file is answered under: those it is open under, else its key.
  std::vector<std::string> UrisOf(const std::string& key) const {
    auto doc = docs_.find(key);
    return doc != docs_.end() ? doc->second.uris : std::vector<std::string>{key};
  }

  void Handle(const Incoming& m, const std::set<std::string>& cancelled);
  void HandleRequest(const Incoming& m);
  void HandleResponse(const Incoming& m);
  void HandleNotification(const Incoming& m);
  Json Initialize(const Json& params);
  void Initialized();
  // The workspace folders: one added (`uri` the client's), and the
  // folders' changes (workspace/didChangeWorkspaceFolders).
  void AddFolder(const std::string& uri);
  void FoldersChanged(const Json& params);
  // The scope of the rule configuration that checks module `dir`: the
  // deepest workspace folder that holds it; "" outside every folder, and
  // for every module with --config.
  std::string ScopeOf(const std::string& dir) const;
  // The quick fixes asked for; nullopt when the params say not for what.
  std::optional<Json> CodeActions(const Json& params);
  void Opened(const Json& params);
  void Changed(const Json& params);
  void Closed(const Json& params);
  // Clears the diagnostics shown for `key` under `uri` (under every URI
  // when it is empty).
  void Unshow(const std::string& key, const std::string& uri);
  // A file changed: in an open buffer of the editor (`open`), or on disk.
  void Touched(const std::string& path, bool open);
  // Keeps the open documents within kMaxOpenBytes: past it, `key` is
  // dropped (its file is checked from disk) and the editor told.
  void WithinLimit(const std::string& key);

  // Loads the --var-file files once after they changed; false while they
  // cannot be used (the editor is told once).
  bool LoadVariables();
  // The rule configuration of a scope (ScopeOf), loaded once after it
  // changed, applied to the engine for a module's check; null while it
  // cannot be used (the editor is told once).
  const RuleConfiguration* RulesFor(const std::string& scope);
  void LoadRules(const std::string& scope);
  // The configuration files' errors of `owner` on the files that are open,
  // and no longer those it showed before.
  void ShowConfigurationErrors(const std::string& owner, const std::vector<LintError>& errors,
                               const std::map<std::string, std::string>& texts);
  // A configuration that does not load: the editor is told what it stops.
  std::string Stopped(const std::string& scope) const;
  void TellFailures(const std::string& stopped, const std::vector<std::string>& failures);
  // Whether modules wait for a check that can run.
  bool Checkable() const;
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
  std::set<std::string> folders_;  // the workspace folders, NormalPath with no trailing separator
  bool folders_refused_ = false;   // the editor was told of a folder past the limits
  bool watch_files_ = false;       // the client registers file watchers the server asks for
  bool relative_patterns_ = false;  // and takes them relative to a directory
  int64_t next_request_id_ = 1;
  std::set<std::string> pending_;  // the ids of the server's requests not answered yet, as JSON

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
  // A rule configuration, and the files whose change may choose another or
  // change it (NormalPath): the folder's .ostrel.hcl, else the working
  // directory's and the home directory's; with --config, that file.
  struct Rules {
    Config state = Config::kUnread;
    RuleConfiguration rc;
    std::set<std::string> files;
  };
  std::map<std::string, Rules> rules_;   // by scope (ScopeOf)
  Config vars_ = Config::kUnread;        // the --var-file files
  std::set<std::string> var_files_;      // as NormalPath
  std::map<std::string, ConfigShown> config_shown_;  // by key
  VariableInputs inputs_;
};

// The owner of the --var-file files' errors shown in the editor (a scope
// is a path, or empty).
constexpr char kVarFiles[] = "--var-file";

// --- The serving loop --------------------------------------------------------

int Server::Run(ReadFn in) {
  base::SetLogFilter([](std::string_view) { return false; });
  engine_ = std::make_unique<InProcessEngine>("vidozud", std::string(project::Version), rules::Rules());
  for (const std::string& path : o_.var_files) var_files_.insert(NormalPath(Absolute(path)));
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
// is done with an answer. One to no request waiting for it (answered
// already, or never asked) is dropped.
void Server::HandleResponse(const Incoming& m) {
  const std::string id = m.id.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (pending_.erase(id) == 0) {
    Log("an unexpected answer to request " + (id.size() > 32 ? id.substr(0, 32) + "..." : id) + " is dropped");
    return;
  }
  if (m.error.is_null()) return;
  const std::string* message = StringMember(m.error, "message");
  Log("the client answered request " + id + " with an error" + (message != nullptr ? ": " + *message : ""));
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
  } else if (m.method == "workspace/didChangeWorkspaceFolders") {
    FoldersChanged(m.params);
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
  relative_patterns_ = watched != nullptr && BoolMember(*watched, "relativePatternSupport").value_or(false);
  if (const Json* folders = ArrayMember(params, "workspaceFolders")) {
    for (const Json& f : *folders) {
      if (const std::string* uri = StringMember(f, "uri")) AddFolder(*uri);
    }
  }
  if (folders_.empty()) {
    if (const std::string* root = StringMember(params, "rootUri")) AddFolder(*root);
  }
  return Json{{"capabilities",
               {{"positionEncoding", encoding_ == Encoding::kUtf8 ? "utf-8" : "utf-16"},
                {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix"})}}},
                {"workspace", {{"workspaceFolders", {{"supported", true}, {"changeNotifications", true}}}}}}},
              {"serverInfo", {{"name", "vidozud-lint"}, {"version", kLintVersion}}}};
}

// The files whose changes on disk the server hears of, in every workspace
// folder: one glob a line.
constexpr const char* kWatchedGlobs[] = {
    "**/*.tf",
    "**/*.tf.json",
    "**/*.tfvars",
    "**/*.tfvars.json",
    "**/.ostrel.hcl",
    "**/.terraform/modules/modules.json",
};

// A file name as a glob that matches it alone: the characters that mean
// something in a glob, each in a class of its own.
std::string GlobOf(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '{' || c == '}') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// The pattern of the records of installed modules in the data directory
// `data_dir` (TF_DATA_DIR) of every module, or the one record where it is
// absolute (characters that patterns give a meaning matched as themselves);
// empty when it climbs out of the module's directory, which no pattern of
// a workspace folder reaches.
std::string ManifestGlob(const std::string& data_dir) {
  std::string record = fs::path(data_dir).lexically_normal().generic_string();
  while (record.size() > 1 && record.back() == '/') record.pop_back();
  if (record.empty() || base::HasPrefix(record, "../") || record == "..") return "";
  record = GlobOf(record) + "/" + std::string(kInstalledModulesDir) + "/" + std::string(kManifestName);
  if (fs::path(data_dir).is_absolute() || base::HasPrefix(record, "/")) return record;
  return base::HasPrefix(record, "./") ? "**/" + record.substr(2) : "**/" + record;
}

// Editors tell of changes on disk only through watchers registered by the
// server: the configuration files, the rule configuration and variables,
// and the records of installed modules (also the one in the directory
// TF_DATA_DIR names). Besides the globs, each file that the options name
// or choose, which may lie outside every workspace folder or have another
// name: the --config file, else the working directory's and the home
// directory's .ostrel.hcl, and the --var-file files.
void Server::Initialized() {
  if (!watch_files_) return;
  watch_files_ = false;  // once
  Json watchers = Json::array();
  for (const char* glob : kWatchedGlobs) watchers.push_back(Json{{"globPattern", glob}});
  if (std::string data = ManifestGlob(o_.data_dir); !data.empty() && data != kWatchedGlobs[std::size(kWatchedGlobs) - 1]) {
    watchers.push_back(Json{{"globPattern", data}});
  }
  std::set<std::string> files = var_files_;
  if (o_.config_file_given) {
    files.insert(NormalPath(Absolute(o_.config_file)));
  } else {
    files.insert(NormalPath(Absolute(".ostrel.hcl")));
    if (std::string home = base::os::LookupEnv("HOME").value_or(""); !home.empty()) {
      files.insert(NormalPath(Absolute((fs::path(home) / ".ostrel.hcl").string())));
    }
  }
  for (const std::string& file : files) {
    const fs::path p(file);
    if (relative_patterns_) {
      watchers.push_back(Json{{"globPattern", {{"baseUri", UriOfPath(p.parent_path().string())},
                                                {"pattern", GlobOf(p.filename().string())}}}});
    } else {
      watchers.push_back(Json{{"globPattern", GlobOf(p.generic_string())}});
    }
  }
  Json registration{{"id", "vidozud-lint-files"},
                    {"method", "workspace/didChangeWatchedFiles"},
                    {"registerOptions", Json{{"watchers", std::move(watchers)}}}};
  const int64_t id = next_request_id_++;
  pending_.insert(Json(id).dump());
  Write(RequestBody(id, "client/registerCapability", Json{{"registrations", Json::array({std::move(registration)})}}));
}

// More folders than this, or a folder's path longer, is not taken (the
// editor is told): a client cannot grow the server without end.
constexpr size_t kMaxFolders = 1024;
constexpr size_t kMaxFolderPath = 32 << 10;

void Server::AddFolder(const std::string& uri) {
  std::string folder = FolderOfUri(uri);
  if (folder.empty() || folders_.count(folder)) return;
  if (folders_.size() >= kMaxFolders || folder.size() > kMaxFolderPath) {
    if (!folders_refused_) {  // told once: a flood of them is not a flood of messages
      const std::string text = base::Sprintf(
          "the server takes %zu workspace folders at most, each a path of %zu KiB at most; the modules of a "
          "folder past that (the first: %s) are checked as outside it",
          kMaxFolders, kMaxFolderPath >> 10, uri.substr(0, 200).c_str());
      Log(text);
      ShowMessage(2, "vidozud-lint: " + text);
    }
    folders_refused_ = true;
    return;
  }
  folders_.insert(std::move(folder));
}

void Server::FoldersChanged(const Json& params) {
  const Json* event = ObjectMember(params, "event");
  if (event == nullptr) return;
  std::map<std::string, std::string> before;  // by module: its scope
  for (const std::string& m : modules_) before[m] = ScopeOf(m);
  if (const Json* removed = ArrayMember(*event, "removed")) {
    for (const Json& f : *removed) {
      const std::string* uri = StringMember(f, "uri");
      const std::string folder = uri != nullptr ? FolderOfUri(*uri) : std::string();
      if (folder.empty() || folders_.erase(folder) == 0) continue;
      ShowConfigurationErrors(folder, {}, {});  // its configuration's no longer count
      rules_.erase(folder);
    }
  }
  if (const Json* added = ArrayMember(*event, "added")) {
    for (const Json& f : *added) {
      if (const std::string* uri = StringMember(f, "uri")) AddFolder(*uri);
    }
  }
  // The modules that another configuration checks now.
  for (const auto& [module, scope] : before) {
    if (ScopeOf(module) != scope) dirty_.insert(module);
  }
}

std::string Server::ScopeOf(const std::string& dir) const {
  if (o_.config_file_given || folders_.empty()) return "";
  for (fs::path p(dir);;) {
    if (folders_.count(p.string())) return p.string();
    fs::path up = p.parent_path();
    if (up.empty() || up == p) return "";  // past the root: in no folder
    p = std::move(up);
  }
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
  const std::string uri = doc->second.uris.back();
  docs_.erase(doc);
  ShowMessage(1, base::Sprintf("vidozud-lint: the open documents hold more than %zu MiB; "
                               "%s is not checked until it is opened again",
                               kMaxOpenBytes >> 20, uri.c_str()));
}

// The spellings of a URI that a document is answered under at most.
constexpr size_t kMaxSpellings = 8;

void Server::Opened(const Json& params) {
  const Json* doc = ObjectMember(params, "textDocument");
  const std::string* uri = doc != nullptr ? StringMember(*doc, "uri") : nullptr;
  const std::string* text = doc != nullptr ? StringMember(*doc, "text") : nullptr;
  const std::string path = uri != nullptr ? PathOfUri(*uri) : std::string();
  if (path.empty() || text == nullptr) return;
  const std::string key = CanonicalUri(*uri);
  Document& d = docs_[key];
  if (std::find(d.uris.begin(), d.uris.end(), *uri) == d.uris.end()) {
    d.uris.push_back(*uri);
    if (d.uris.size() > kMaxSpellings) {
      // Every spelling gets every answer: bounded, so that a client
      // cannot make one check cost many. The one opened first goes.
      Log("the document " + d.uris.front() + " is opened under more than " + std::to_string(kMaxSpellings) +
          " spellings; it is no longer answered under this one");
      const std::string dropped = d.uris.front();
      d.uris.erase(d.uris.begin());
      Unshow(key, dropped);
    }
  }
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
  // The spelling closed. One it was not opened under (another of the same
  // path) closes it when it is open under one only; else which one is
  // meant is not known.
  std::vector<std::string>& uris = it->second.uris;
  auto spelled = std::find(uris.begin(), uris.end(), *uri);
  if (spelled == uris.end()) {
    if (uris.size() != 1) {
      Log("a close of " + *uri + ", which the document was not opened under, is ignored");
      return;
    }
    spelled = uris.begin();
  }
  const std::string closed = *spelled;
  uris.erase(spelled);
  const bool last = uris.empty();
  Unshow(key, last ? std::string() : closed);
  if (!last) return;  // still open under another: its buffer still counts
  const std::string path = it->second.path;
  docs_.erase(it);
  closed_.insert(key);
  Touched(path, true);
}

void Server::Unshow(const std::string& key, const std::string& uri) {
  auto clear = [&](std::set<std::string>& shown) {
    for (auto u = shown.begin(); u != shown.end();) {
      if (!uri.empty() && *u != uri) {
        ++u;
        continue;
      }
      PublishDiagnostics(*u, Json::array(), std::nullopt);
      u = shown.erase(u);
    }
    return shown.empty();
  };
  if (auto shown = shown_.find(key); shown != shown_.end() && clear(shown->second.uris)) shown_.erase(shown);
  if (auto shown = config_shown_.find(key); shown != config_shown_.end() && clear(shown->second.uris)) {
    config_shown_.erase(shown);
  }
}

void Server::Touched(const std::string& path, bool open) {
  const std::string name = NameOf(path);
  const std::string dir = DirOf(path);
  // A --var-file: every module again, once they load. A rule
  // configuration's file (or one whose coming or going chooses another):
  // the modules of its scope, once it loads.
  bool configuration = false;
  if (var_files_.count(path)) {
    vars_ = Config::kUnread;
    dirty_.insert(modules_.begin(), modules_.end());
    configuration = true;
  }
  for (auto& [scope, rules] : rules_) {
    if (!rules.files.count(path)) continue;
    rules.state = Config::kUnread;
    for (const std::string& m : modules_) {
      if (ScopeOf(m) == scope) dirty_.insert(m);
    }
    configuration = true;
  }
  if (configuration || name == ".ostrel.hcl") return;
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

// What of a configuration cannot be used, and its errors with a place in
// their files (with those files' bytes).
struct Failures {
  std::vector<std::string> what;
  std::vector<LintError> errors;
  std::map<std::string, std::string> texts;

  // A file that does not load: `failure` with its errors, which are kept
  // to be shown on the file; its warnings go to `log` only.
  template <typename LogFn>
  void Add(std::string failure, const std::vector<LintError>& problems, LogFn log) {
    for (const LintError& e : problems) {
      if (e.Warning) {
        log(Where(e));
        continue;
      }
      failure += "; " + Where(e);
      errors.push_back(e);
    }
    what.push_back(std::move(failure));
  }
};

bool Server::LoadVariables() {
  if (vars_ != Config::kUnread) return vars_ == Config::kLoaded;
  Failures f;
  VariableInputs inputs;
  inputs.vars = o_.vars;
  for (const std::string& path : o_.var_files) {
    auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true);
    if (!bytes.ok()) {
      f.what.push_back("the variables file \"" + path + "\" could not be read: " + bytes.error().Text());
      continue;
    }
    std::vector<LintError> problems;
    inputs.var_files.push_back(ParseVariablesFile(path, *bytes, problems));
    if (std::any_of(problems.begin(), problems.end(), [](const LintError& e) { return !e.Warning; })) {
      f.texts[path] = *bytes;
      f.Add("the variables file \"" + path + "\" is not valid", problems, [this](const std::string& l) { Log(l); });
    } else {
      for (const LintError& e : problems) Log(Where(e));
    }
  }
  ShowConfigurationErrors(kVarFiles, f.errors, f.texts);
  if (!f.what.empty()) {
    vars_ = Config::kFailed;
    TellFailures("nothing is checked", f.what);
    return false;
  }
  vars_ = Config::kLoaded;
  inputs_ = std::move(inputs);
  return true;
}

const RuleConfiguration* Server::RulesFor(const std::string& scope) {
  Rules& rules = rules_[scope];
  if (rules.state == Config::kUnread) LoadRules(scope);
  if (rules.state != Config::kLoaded) return nullptr;
  // The engine has one configuration at a time, another scope's maybe:
  // applied again for each module (some microseconds; it applied when
  // loaded, so it applies again).
  if (base::Error e = engine_->ApplyConfig(rules.rc.marshalled); !e.ok()) {
    rules.state = Config::kFailed;
    TellFailures(Stopped(scope), {"the rule configuration: " + e.Text()});
    return nullptr;
  }
  return &rules.rc;
}

void Server::LoadRules(const std::string& scope) {
  Rules& rules = rules_[scope];
  RuleChoice choice{o_.config_file_given, o_.config_file, base::os::LookupEnv("HOME").value_or(""),
                    o_.only_rules, o_.enable_rules, o_.disable_rules};
  rules.files.clear();
  if (choice.config_file_given) {
    rules.files.insert(NormalPath(Absolute(choice.config_file)));
  } else {
    if (!scope.empty()) {
      // The folder's own file; else as on the command line.
      const std::string own = (fs::path(scope) / ".ostrel.hcl").string();
      rules.files.insert(NormalPath(own));
      std::error_code ec;
      if (fs::is_regular_file(own, ec)) {
        choice.config_file_given = true;
        choice.config_file = own;
      }
    }
    if (!choice.config_file_given) {
      rules.files.insert(NormalPath(Absolute(".ostrel.hcl")));
      if (!choice.home.empty()) rules.files.insert(NormalPath(Absolute((fs::path(choice.home) / ".ostrel.hcl").string())));
    }
  }
  Failures f;
  RuleConfiguration rc;
  base::Result<LoadedRuleConfiguration> loaded = LoadRuleConfiguration(choice);
  if (!loaded.ok()) {
    f.what.push_back(loaded.error().Text());
  } else if (!loaded->failure.empty()) {
    f.texts[loaded->path] = loaded->bytes;
    f.Add(loaded->failure, loaded->errors, [this](const std::string& l) { Log(l); });
  } else {
    for (const LintError& e : loaded->errors) Log(Where(e));
    rc = std::move(loaded->config);
  }
  if (f.what.empty()) {
    if (base::Error e = engine_->ApplyConfig(rc.marshalled); !e.ok()) f.what.push_back("the rule configuration: " + e.Text());
  }
  ShowConfigurationErrors(scope, f.errors, f.texts);
  if (!f.what.empty()) {
    // Checked with another configuration than the user's, the findings
    // would mislead: those shown stay until it loads.
    rules.state = Config::kFailed;
    TellFailures(Stopped(scope), f.what);
    return;
  }
  rules.state = Config::kLoaded;
  rules.rc = std::move(rc);
}

std::string Server::Stopped(const std::string& scope) const {
  if (!scope.empty()) return "nothing in " + scope + " is checked";
  return folders_.empty() || o_.config_file_given ? "nothing is checked" : "nothing outside the workspace folders is checked";
}

void Server::TellFailures(const std::string& stopped, const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& f : failures) text += (text.empty() ? "" : "; ") + f;
  Log(text);
  ShowMessage(1, "vidozud-lint: " + stopped + " until the configuration loads: " + text);
}

bool Server::Checkable() const {
  if (vars_ == Config::kFailed) return false;
  return std::any_of(dirty_.begin(), dirty_.end(), [this](const std::string& dir) {
    auto rules = rules_.find(ScopeOf(dir));
    return rules == rules_.end() || rules->second.state != Config::kFailed;
  });
}

void Server::ShowConfigurationErrors(const std::string& owner, const std::vector<LintError>& errors,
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
  for (auto it = config_shown_.begin(); it != config_shown_.end();) {
    if (it->second.owner != owner || by_key.count(it->first)) {
      ++it;
      continue;
    }
    for (const std::string& uri : it->second.uris) PublishDiagnostics(uri, Json::array(), std::nullopt);
    it = config_shown_.erase(it);
  }
  for (auto& [key, diagnostics] : by_key) {
    ConfigShown& shown = config_shown_[key];
    const std::vector<std::string> uris = UrisOf(key);
    for (const std::string& uri : shown.uris) {
      if (std::find(uris.begin(), uris.end(), uri) == uris.end()) PublishDiagnostics(uri, Json::array(), std::nullopt);
    }
    shown = ConfigShown{{uris.begin(), uris.end()}, owner};
    for (const std::string& uri : uris) PublishDiagnostics(uri, diagnostics, std::nullopt);
  }
}

void Server::CheckDirty() {
  if (dirty_.empty() || !LoadVariables()) return;
  auto overlay = std::make_shared<FileOverlay>();
  for (const auto& [key, d] : docs_) (*overlay)[d.path] = d.text;
  for (auto next = dirty_.begin(); next != dirty_.end();) {
    const std::string dir = *next;
    // With the rule configuration of its folder: while that does not
    // load, the module waits.
    const RuleConfiguration* rules = RulesFor(ScopeOf(dir));
    if (rules == nullptr) {
      ++next;
      continue;
    }
    next = dirty_.erase(next);
    modules_.insert(dir);
    // The module's files: those on disk, and buffers not saved yet.
    std::set<std::string> files;
    if (auto on_disk = ListConfigFiles(dir); on_disk.ok()) files.insert(on_disk->begin(), on_disk->end());
    for (const auto& [path, text] : *overlay) {
      if (DirOf(path) == dir && IsConfigFileName(NameOf(path))) files.insert(path);
    }
    ModuleDir md{dir, std::vector<std::string>(files.begin(), files.end()), {}, dir, overlay};
    ModuleChecks checks(SettingsFor(o_, *engine_, *rules, inputs_));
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
    checks.Merge({md}, rules->severities, {}, report, ignores);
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
    {
      base::MutexLock lock(inbox_->mu);
      if (!inbox_->queue.empty()) break;
    }
    // This check may have made others due, wherever they sort.
    next = dirty_.begin();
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
    // An open file's under every URI the client opened it with.
    const std::vector<std::string> uris = UrisOf(key);
    if (shown != shown_.end()) {
      for (const std::string& uri : shown->second.uris) {
        if (std::find(uris.begin(), uris.end(), uri) == uris.end()) {
          PublishDiagnostics(uri, Json::array(), std::nullopt);  // shown under another spelling
        }
      }
    }
    const bool any = !f.diagnostics.empty();
    std::optional<int64_t> version;
    if (doc != docs_.end()) version = doc->second.version;
    for (size_t i = 0; i < uris.size(); ++i) {
      PublishDiagnostics(uris[i], i + 1 < uris.size() ? f.diagnostics : std::move(f.diagnostics), version);
    }
    if (any) {
      shown_[key] = Shown{{uris.begin(), uris.end()}, dir};
    } else if (shown != shown_.end()) {
      shown_.erase(shown);
    }
    said.insert(key);
  }
  // Files this module's last check gave findings in that it has none for now.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->second.module == dir && !said.count(it->first)) {
      for (const std::string& uri : it->second.uris) PublishDiagnostics(uri, Json::array(), std::nullopt);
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
  // An open file's edits under a URI it is open under: the one asked with
  // when that is one, else the one it was opened under last.
  auto uri_of = [&](const std::string& k) {
    auto open = docs_.find(k);
    if (open == docs_.end()) return k;
    const std::vector<std::string>& uris = open->second.uris;
    return k == key && std::find(uris.begin(), uris.end(), *uri) != uris.end() ? *uri : uris.back();
  };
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
    std::string edit_uri = uri_of(key);
    Json edit_range = r;
    std::string new_text = i.SuggestionFix;
    if (i.Fix) {
      const std::string fix_key = KeyOf(i.Fix->Range.Filename);
      auto in = checked->second.texts.find(fix_key);
      if (in == checked->second.texts.end()) continue;
      edit_uri = uri_of(fix_key);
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
