/*
 * Answers a plug-in's requests about the module under check from scope_, the host's own record of
 * it. Every request runs under mu_, so concurrent calls are served one after another and
 * TakeIssues never meets a list in mid-change. Expressions arrive as source text with a range and
 * are parsed again before evaluation. An error returned from a handler fails the call itself,
 * whereas a failed evaluation travels inside the response.
 */
#include "host/engine/runner_service.h"

#include "sdk/ostrel/client/decode.h"

namespace host {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The expression the plug-in sent (`src` at `sent`), parsed again where it
// was written: for one of a merged body, from the file that sets it (the
// plug-in cut nothing, past the end of the body's file); fails only when
// the fragment does not parse.
base::Result<hcl::Expression> Sent(const CheckScope& scope, const std::vector<uint8_t>& src, const hcl::Range& sent) {
  // Where WrittenAt finds no fragment, the sent text is parsed instead, with its range mapped back
  // by Original so that positions refer to the file and not to the merged body.
  if (std::optional<Fragment> written = scope.WrittenAt(sent)) return ParseFragment(written->text, written->range);
  return ParseFragment(std::string_view(reinterpret_cast<const char*>(src.data()), src.size()),
                       scope.merged().Original(sent));
}

}  // namespace

// The swap leaves issues_ empty, so each issue is handed out once and a second call returns only
// what was emitted since.
std::vector<Issue> RunnerService::TakeIssues() {
  base::MutexLock lock(mu_);
  std::vector<Issue> out;
  out.swap(issues_);
  return out;
}

base::Error RunnerService::Attributes(const server::AttributesRequest& req, server::AttributesResponse* resp) {
  base::MutexLock lock(mu_);
  const Module& module = scope_.module();
  // Resources gives indices into module.resources, not the declarations themselves.
  for (size_t i : scope_.Resources(req.Resource)) {
    const ResourceDecl& r = module.resources[i];
    // A resource that does not set the attribute adds nothing, so the response may hold fewer
    // entries than there are resources, or none.
    if (std::optional<hcl::Attribute> a = r.Attribute(req.AttributeName)) {
      resp->Attributes.push_back(
          server::Attribute{a->Name, Bytes(a->Expr.SourceText()), a->Expr.Range(), a->Range, a->NameRange});
    }
  }
  return base::Error();
}

base::Error RunnerService::Blocks(const server::BlocksRequest& req, server::BlocksResponse* resp) {
  base::MutexLock lock(mu_);
  const Module& module = scope_.module();
  for (size_t i : scope_.Resources(req.Resource)) {
    const ResourceDecl& r = module.resources[i];
    // The overrides are passed along with the body, and one resource may add several blocks or
    // none.
    for (const hcl::Block& b : BlocksOf(r.body(), r.overrides(), req.BlockType)) {
      resp->Blocks.push_back(scope_.WireBlock(b));
    }
  }
  return base::Error();
}

base::Error RunnerService::Resources(const server::ResourcesRequest& req, server::ResourcesResponse* resp) {
  base::MutexLock lock(mu_);
  for (size_t i : scope_.Resources(req.Name)) resp->Resources.push_back(scope_.WireResource(i));
  return base::Error();
}

base::Error RunnerService::ModuleCalls(const server::ModuleCallsRequest&, server::ModuleCallsResponse* resp) {
  base::MutexLock lock(mu_);
  // WireModuleCall takes the call's name, so only the map's key is used.
  for (const auto& [name, m] : scope_.module().module_calls) resp->ModuleCalls.push_back(scope_.WireModuleCall(name));
  return base::Error();
}

base::Error RunnerService::Backend(const server::BackendRequest&, server::BackendResponse* resp) {
  base::MutexLock lock(mu_);
  resp->Backend = scope_.WireBackend();
  return base::Error();
}

base::Error RunnerService::RootProvider(const server::RootProviderRequest& req, server::RootProviderResponse* resp) {
  base::MutexLock lock(mu_);
  resp->Provider = scope_.WireRootProvider(req.Name);
  return base::Error();
}

base::Error RunnerService::Config(const server::ConfigRequest&, server::ConfigResponse* resp) {
  base::MutexLock lock(mu_);
  resp->Config = scope_.WireConfig();
  return base::Error();
}

base::Error RunnerService::File(const server::FileRequest& req, server::FileResponse* resp) {
  base::MutexLock lock(mu_);
  const LoadedFile* f = scope_.module().FindFile(req.Filename);
  // A file that is not in the module fails the call, unlike a rule without configuration in
  // RuleConfig.
  if (!f) return base::Error::New("file not found: " + req.Filename);
  resp->Bytes = Bytes(f->bytes());
  resp->Range = hcl::Range{f->path, hcl::Pos{1, 1, 0}, f->end};
  return base::Error();
}

base::Error RunnerService::RuleConfig(const server::RuleConfigRequest& req, server::RuleConfigResponse* resp) {
  base::MutexLock lock(mu_);
  auto it = scope_.rule_blocks().find(req.Name);
  // A rule without a block is no error: the response is left as it came, and Exists is not set.
  if (it == scope_.rule_blocks().end()) return base::Error();
  resp->Exists = true;
  resp->Config = Bytes(it->second.source);
  resp->Range = it->second.range;
  return base::Error();
}

base::Error RunnerService::Eval(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  base::MutexLock lock(mu_);
  const hcl::Range original = scope_.merged().Original(req.ExprRange);
  base::Result<hcl::Expression> expr = Sent(scope_, req.Expr, req.ExprRange);
  // Text that does not parse fails the call; only errors from the evaluation go into resp->Err.
  if (!expr.ok()) return expr.error();
  // The type the plug-in wants, from its target's kind when it named no type.
  const cty::Type want = req.Type.type.IsNil() ? WantedType(req.Ret.name()) : req.Type.type;
  EvalAnswer answer = scope_.AnswerEval(*expr, Written(original), want);
  resp->Err = std::move(answer.err);
  // The value is moved over only on success, so a response with an error carries none.
  if (resp->Err.ok()) resp->Val.value = std::move(answer.value);
  return base::Error();
}

// Must not take mu_ here, because Eval locks it itself; the same holds for EvalExprOnRootCtx.
base::Error RunnerService::EvalExpr(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  return Eval(req, resp);
}

base::Error RunnerService::EvalExprOnRootCtx(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  // Modules are linted one directory at a time: the root context is the module's own.
  return Eval(req, resp);
}

base::Error RunnerService::IsNullExpr(const server::IsNullExprRequest& req, server::IsNullExprResponse* resp) {
  base::MutexLock lock(mu_);
  const hcl::Range original = scope_.merged().Original(req.Range);
  base::Result<hcl::Expression> expr = Sent(scope_, req.Expr, req.Range);
  if (!expr.ok()) return expr.error();
  base::Result<bool> is_null = scope_.AnswerIsNull(*expr, Written(original));
  if (is_null.ok()) {
    resp->Ret = *is_null;
  } else {
    // As in Eval, the failure is part of the answer and the call itself succeeds.
    resp->Err = is_null.error();
  }
  return base::Error();
}

// The issue stays in issues_ until TakeIssues collects it. The expression's source text goes along
// with the location, and the reply has nothing to carry.
base::Error RunnerService::EmitIssue(const server::EmitIssueRequest& req, pluginserver::gob::Interface*) {
  base::MutexLock lock(mu_);
  issues_.push_back(
      scope_.MakeIssue(req.Rule.Data, req.Message, req.Location, std::string(req.Expr.begin(), req.Expr.end())));
  return base::Error();
}

}  // namespace host
