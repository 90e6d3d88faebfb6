/*
 * Carries a rule's requests to the host and turns the answers into values the rule can use. The
 * walks share one template that calls, decodes and hands over records; the single-object getters
 * follow the same steps but return a shared pointer. Work on an expression first fetches its file,
 * because the expression is sent as source bytes with a range, and evaluation ends by storing the
 * answer in the rule's variable. A transport failure is checked before an error reported in the
 * response, and both come back as ordinary errors.
 */
#include "sdk/ostrel/client/client.h"

#include <algorithm>
#include <type_traits>

#include "base/log.h"
#include "base/strings.h"
#include "cty/gocty.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/encode.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/errors.h"

namespace client {
namespace {

namespace gob = pluginserver::gob;

// The record encoding's own name for each kind of target.
template <class T>
constexpr const char* KindName() {
  // These tests run at compile time, one instantiation per type. A type missing from the chain
  // still compiles and yields the empty name, so a new target type needs a line here too.
  if constexpr (std::is_same_v<T, std::string>) return "string";
  if constexpr (std::is_same_v<T, int64_t>) return "int64";
  if constexpr (std::is_same_v<T, int32_t>) return "int32";
  if constexpr (std::is_same_v<T, int16_t>) return "int16";
  if constexpr (std::is_same_v<T, int8_t>) return "int8";
  if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
  if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, double>) return "float64";
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return "[]string";
  if constexpr (std::is_same_v<T, std::vector<int64_t>>) return "[]int64";
  if constexpr (std::is_same_v<T, std::vector<double>>) return "[]float64";
  return "";
}

// Strips one level of std::optional, so that optional and plain targets of the same kind share one
// name.
template <class T>
struct Unoptional {
  using type = T;
};
template <class T>
struct Unoptional<std::optional<T>> {
  using type = T;
};

// The target's current value as an open value. A reference that is absent
// travels as its kind's zero value, so that the host still learns the kind.
gob::Interface CurrentValue(const ostrel::EvalTarget& target) {
  return std::visit(
      [](auto* ptr) -> gob::Interface {
        using V = std::remove_pointer_t<decltype(ptr)>;
        using T = typename Unoptional<V>::type;
        if constexpr (std::is_same_v<V, T>) {
          return gob::Interface::Named(KindName<T>(), *ptr);
        } else {
          // T{} stands in for an absent value: an empty optional int64 target is sent as "int64"
          // with 0. The host therefore cannot tell it from a target that holds 0.
          return gob::Interface::Named(KindName<T>(), ptr->has_value() ? **ptr : T{});
        }
      },
      target);
}

template <class T>
std::shared_ptr<const T> Share(std::optional<T>&& v) {
  // Absence becomes a null pointer, not an error, so callers of the getters below must test the
  // pointer even after success.
  if (!v) return nullptr;
  return std::make_shared<const T>(std::move(*v));
}

}  // namespace

const char* TargetKindName(const ostrel::EvalTarget& target) {
  return std::visit(
      [](auto* ptr) {
        using V = std::remove_pointer_t<decltype(ptr)>;
        return KindName<typename Unoptional<V>::type>();
      },
      target);
}

base::Error StoreValue(const cty::Value& v, const ostrel::EvalTarget& target, const ostrel::Expression& expr) {
  // The visit selects the conversion for the target's actual pointer type, and writes through that
  // pointer into the rule's own variable.
  base::Error cause = std::visit([&](auto* ptr) { return cty::FromCtyValue(v, ptr); }, target);
  if (cause.ok()) return base::Error();
  const hcl::Range range = expr.Range();
  base::Error mismatch = ostrel::MakeError(
      "E:TypeMismatch", ostrel::kErrorLevel,
      base::Sprintf("Invalid type expression in %s:%lld", range.Filename.c_str(), static_cast<long long>(range.Start.Line)),
      cause);
  base::Log("[ERROR] " + mismatch.Text());
  return mismatch;
}

namespace {

// Calls `method` and hands each record of the answer's `records`, decoded by
// `decode`, to `callback`; stops at the first failure, the callback's too.
template <class Request, class Response, class Record, class T>
base::Error Walk(pluginserver::RpcClient& rpc, const char* method, const Request& req,
                 std::vector<Record> Response::*records, Decoded<T> (*decode)(const Record&),
                 const ostrel::Runner::Callback<T>& callback) {
  // The whole answer is held locally before the first callback runs, so a callback may make
  // further calls through the same client.
  Response resp;
  if (base::Error err = rpc.Call(method, req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  // Decoding and callback alternate record by record. If the second of three records fails to
  // decode, the callback has already run for the first, and the third is never looked at.
  for (const Record& r : resp.*records) {
    Decoded<T> d = decode(r);
    if (d.failed()) return d.Err();
    if (base::Error err = callback(*d.value); !err.ok()) return err;
  }
  return base::Error();
}

}  // namespace

base::Error Client::WalkResourceAttributes(std::string_view resourceType, std::string_view attributeName,
                                           const Callback<ostrel::ConfigAttribute>& callback) {
  base::Logf("[DEBUG] Walk `%s.*.%s` attribute", std::string(resourceType).c_str(),
             std::string(attributeName).c_str());
  return Walk(*rpcClient_, "Plugin.Attributes", AttributesRequest{std::string(resourceType), std::string(attributeName)},
              &AttributesResponse::Attributes, decodeAttribute, callback);
}

base::Error Client::WalkResourceBlocks(std::string_view resourceType, std::string_view block_type,
                                       const Callback<ostrel::ConfigBlock>& callback) {
  base::Logf("[DEBUG] Walk `%s.*.%s` block", std::string(resourceType).c_str(), std::string(block_type).c_str());
  return Walk(*rpcClient_, "Plugin.Blocks", BlocksRequest{std::string(resourceType), std::string(block_type)},
              &BlocksResponse::Blocks, decodeBlock, callback);
}

base::Error Client::WalkResources(std::string_view resourceType, const Callback<configs::Resource>& callback) {
  base::Logf("[DEBUG] Walk `%s` resource", std::string(resourceType).c_str());
  return Walk(*rpcClient_, "Plugin.Resources", ResourcesRequest{std::string(resourceType)},
              &ResourcesResponse::Resources, decodeResource, callback);
}

base::Error Client::WalkModuleCalls(const Callback<configs::ModuleCall>& callback) {
  base::Log("[DEBUG] WalkModuleCalls");
  return Walk(*rpcClient_, "Plugin.ModuleCalls", ModuleCallsRequest{}, &ModuleCallsResponse::ModuleCalls,
              decodeModuleCall, callback);
}

base::Result<std::shared_ptr<const configs::Backend>> Client::Backend() {
  base::Log("[DEBUG] Backend");
  BackendRequest req;
  BackendResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.Backend", req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  // The decoder takes a pointer so that an absent record can be passed as null; the same form is
  // used for the config and the provider.
  auto d = decodeBackend(resp.Backend ? &*resp.Backend : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Config>> Client::Config() {
  base::Log("[DEBUG] Accessing to Config");
  ConfigRequest req;
  ConfigResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.Config", req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  auto d = decodeConfig(resp.Config ? &*resp.Config : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Provider>> Client::RootProvider(std::string_view name) {
  base::Logf("[DEBUG] Accessing to the `%s` provider config in the root module", std::string(name).c_str());
  RootProviderRequest req{std::string(name)};
  RootProviderResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.RootProvider", req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  auto d = decodeProvider(resp.Provider ? &*resp.Provider : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<ostrel::ConfigFile> Client::File(std::string_view filename) {
  FileRequest req{std::string(filename)};
  FileResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.File", req, &resp); !err.ok()) return err;
  // The parse is a function of the name, the start and the bytes alone; the
  // bytes are compared in full.
  const std::string_view fetched(reinterpret_cast<const char*>(resp.Bytes.data()), resp.Bytes.size());
  for (size_t i = 0; i < parsedFiles_.size(); ++i) {
    ParsedFile& p = parsedFiles_[i];
    // The cheap comparisons come first and the byte comparison last. Only the first `size` bytes
    // of the parse are compared, since its own text may be longer than what was fetched.
    if (p.filename == filename && p.start == resp.Range.Start && p.size == fetched.size() &&
        p.file.Bytes().substr(0, p.size) == fetched) {
      // Moves entry i to the front and shifts those before it back by one: with i = 2, [a, b, c,
      // d] becomes [c, a, b, d]. Afterwards `p` refers to a different entry, which is why the
      // result is read from the front.
      std::rotate(parsedFiles_.begin(), parsedFiles_.begin() + static_cast<ptrdiff_t>(i),
                  parsedFiles_.begin() + static_cast<ptrdiff_t>(i) + 1);
      return parsedFiles_.front().file;
    }
  }
  // Parsed under the name asked for, from where the host says the bytes start.
  ParsedConfig parsed = parseConfig(fetched, std::string(filename), resp.Range.Start);
  // Both failure exits come before the cache is touched, so a failed parse is not stored and an
  // earlier entry for the name remains.
  if (!parsed.error.ok()) return parsed.error;
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  // Drops the entry made from older content or another start, keeping one entry per name.
  std::erase_if(parsedFiles_, [&](const ParsedFile& p) { return p.filename == filename; });
  parsedFiles_.insert(parsedFiles_.begin(),
                      ParsedFile{std::string(filename), resp.Range.Start, fetched.size(), parsed.file});
  size_t kept = 0, total = 0;
  // Keeps the longest leading run that fits. With sizes of 5, 2 and 3 MiB the total reaches 7, and
  // the third would make 10, over the limit of 8, so two stay. The kept == 0 test retains the
  // newest file even when it alone exceeds the limit. Anything after the first misfit is dropped,
  // however small.
  while (kept < parsedFiles_.size() && kept < kParsedFiles &&
         (kept == 0 || total + parsedFiles_[kept].size <= kParsedBytes)) {
    total += parsedFiles_[kept++].size;
  }
  parsedFiles_.resize(kept);
  // Moving is possible because the cache received its own copy of the file object above.
  return std::move(parsed.file);
}

base::Error Client::DecodeRuleConfig(std::string_view rule_name, const ostrel::RuleConfigDecoder& decode) {
  RuleConfigRequest req{std::string(rule_name)};
  RuleConfigResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.RuleConfig", req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  // With no configuration for the rule, this succeeds without calling `decode`, so whatever
  // defaults the rule has set remain.
  if (!resp.Exists) return base::Error();
  // Always the native syntax, parsed once, whatever the file name.
  hcl::ParsedFile parsed = hcl::ParseConfig(
      std::string_view(reinterpret_cast<const char*>(resp.Config.data()), resp.Config.size()), resp.Range.Filename,
      resp.Range.Start);
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  hcl::Diagnostics diags = decode(parsed.file.Body);
  return diags.ToError();
}

// Shared body of both evaluation calls, which differ only in the method name. The target is read
// before the call and written only in the last step, so a failed fetch or call leaves it
// unchanged.
base::Error Client::Evaluate(const char* method, const ostrel::Expression& expr, ostrel::EvalTarget target,
                             const cty::Type* want_type) {
  hcl::Range range = expr.Range();
  auto file = File(range.Filename);
  if (!file.ok()) return file.error();
  auto [bytes, expr_range] = encodeExpr(file->Bytes(), expr);
  EvalExprRequest req;
  req.Expr = std::move(bytes);
  req.ExprRange = expr_range;
  // A null `want_type` leaves the request's type at its default.
  if (want_type) req.Type.type = *want_type;
  req.Ret = CurrentValue(target);
  EvalExprResponse resp;
  if (base::Error err = rpcClient_->Call(method, req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  return StoreValue(resp.Val.value, target, expr);
}

base::Error Client::EvaluateExpr(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                 const cty::Type* want_type) {
  return Evaluate("Plugin.EvalExpr", expr, target, want_type);
}

base::Error Client::EvaluateExprOnRootCtx(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                          const cty::Type* want_type) {
  return Evaluate("Plugin.EvalExprOnRootCtx", expr, target, want_type);
}

base::Result<bool> Client::IsNullExpr(const ostrel::Expression& expr) {
  auto file = File(expr.Range().Filename);
  if (!file.ok()) return file.error();
  // The expression is encoded from the file's bytes, so the file must be fetched first; if that
  // fails, the host is not asked.
  auto [bytes, range] = encodeExpr(file->Bytes(), expr);
  IsNullExprRequest req{std::move(bytes), range};
  IsNullExprResponse resp;
  if (base::Error err = rpcClient_->Call("Plugin.IsNullExpr", req, &resp); !err.ok()) return err;
  if (!resp.Err.ok()) return resp.Err;
  return resp.Ret;
}

base::Error Client::EmitIssueOnExpr(const ostrel::Rule& rule, std::string_view message,
                                    const ostrel::Expression& expr) {
  auto file = File(expr.Range().Filename);
  if (!file.ok()) return file.error();
  EmitIssueRequest req;
  req.Rule = encodeRule(rule);
  req.Message = std::string(message);
  auto [bytes, range] = encodeExpr(file->Bytes(), expr);
  // The expression's range serves both as the place to report and as the position of the bytes
  // sent.
  req.Location = range;
  req.Expr = std::move(bytes);
  req.ExprRange = range;
  gob::Interface reply;
  // The reply is received but not read; only the outcome of the call reaches the rule.
  return rpcClient_->Call("Plugin.EmitIssue", req, &reply);
}

base::Error Client::EmitIssue(const ostrel::Rule& rule, std::string_view message, const hcl::Range& location) {
  EmitIssueRequest req;
  req.Rule = encodeRule(rule);
  req.Message = std::string(message);
  // No expression is involved, so no file is fetched and the request's expression fields keep
  // their defaults.
  req.Location = location;
  gob::Interface reply;
  return rpcClient_->Call("Plugin.EmitIssue", req, &reply);
}

base::Error Client::EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) {
  return ostrel::EnsureNoError(err, proc);
}

}  // namespace client
