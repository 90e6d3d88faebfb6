#include "host/engine/module_runner.h"

#include <algorithm>

#include "base/log.h"
#include "base/strings.h"
#include "ctygob/gob_form.h"
#include "host/engine/suggestion.h"
#include "rules/apispec/attribute_rule.h"
#include "sdk/ostrel/client/client.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/encode.h"
#include "sdk/ostrel/errors.h"

namespace host {
namespace {

// An empty optional becomes a null pointer inside a successful result, so callers have to test the
// pointer as well as the result.
template <class T>
std::shared_ptr<const T> Share(std::optional<T>&& v) {
  if (!v) return nullptr;
  return std::make_shared<const T>(std::move(*v));
}

}  // namespace

base::Result<const LoadedFile*> ModuleRunner::FindFile(const std::string& filename) const {
  const LoadedFile* f = scope_.module().FindFile(filename);
  if (!f) return base::Error::New("file not found: " + filename);
  return f;
}

// Looks the file up by the identity of the expression's parse, not by name. The last answer is
// cached, null included, so repeated questions about one source cost a single comparison. Null
// means that the expression has no source, or that its source is none of the module's files.
const LoadedFile* ModuleRunner::OwnFile(const ostrel::Expression& expr) {
  const hcl::SourceFile* source = expr.file().get();
  if (!source) return nullptr;
  if (source != last_source_) {
    last_file_ = scope_.module().FileOf(source);
    last_source_ = source;
  }
  return last_file_;
}

base::Error ModuleRunner::InModule(const ostrel::Expression& expr) {
  // Most expressions are the module's own: their parse is one of its files'.
  if (OwnFile(expr)) return base::Error();
  // An expression with some other parse still passes when the file name in its range is one of the
  // module's.
  base::Result<const LoadedFile*> f = FindFile(expr.Range().Filename);
  return f.ok() ? base::Error() : f.error();
}

base::Error ModuleRunner::WalkResourceAttributes(std::string_view resourceType, std::string_view attributeName,
                                                 const Callback<ostrel::ConfigAttribute>& callback) {
  if (debug_) {
    base::Logf("[DEBUG] Walk `%.*s.*.%.*s` attribute", static_cast<int>(resourceType.size()), resourceType.data(),
               static_cast<int>(attributeName.size()), attributeName.data());
  }
  const Module& module = scope_.module();
  for (size_t i : scope_.Resources(resourceType)) {
    const ResourceDecl& r = module.resources[i];
    std::optional<hcl::Attribute> a = r.Attribute(attributeName);
    if (!a) continue;
    // The rule reads this attribute's expression next: its file is the
    // resource's (or, for one merged from an override, found by its parse).
    last_source_ = r.file().file.source.get();
    // Both cache fields have to change together: OwnFile trusts last_file_ whenever last_source_
    // matches.
    last_file_ = &r.file();
    // The first error from the callback ends the walk and is returned as it is, so later resources
    // are not visited.
    if (base::Error err = callback(ostrel::ConfigAttribute{std::move(a->Name), std::move(a->Expr), a->Range, a->NameRange});
        !err.ok()) {
      return err;
    }
  }
  return base::Error();
}

base::Error ModuleRunner::WalkResourceBlocks(std::string_view resourceType, std::string_view block_type,
                                             const Callback<ostrel::ConfigBlock>& callback) {
  if (debug_) {
    base::Logf("[DEBUG] Walk `%.*s.*.%.*s` block", static_cast<int>(resourceType.size()), resourceType.data(),
               static_cast<int>(block_type.size()), block_type.data());
  }
  const Module& module = scope_.module();
  const std::string type(block_type);
  for (size_t i : scope_.Resources(resourceType)) {
    const ResourceDecl& r = module.resources[i];
    for (const hcl::Block& b : BlocksOf(r.body(), r.overrides(), type)) {
      // The body as a plug-in has it: parsed again from its fragment, so
      // that its range and missing-item range are those a plug-in sees.
      client::Decoded<ostrel::ConfigBlock> d = client::decodeBlock(scope_.WireBlock(b));
      // One block that fails to decode ends the whole walk, after earlier blocks have already
      // reached the callback.
      if (d.failed()) return d.Err();
      if (base::Error err = callback(*d.value); !err.ok()) return err;
    }
  }
  return base::Error();
}

base::Error ModuleRunner::WalkResources(std::string_view resourceType, const Callback<configs::Resource>& callback) {
  if (debug_) {
    base::Logf("[DEBUG] Walk `%.*s` resource", static_cast<int>(resourceType.size()), resourceType.data());
  }
  for (size_t i : scope_.Resources(resourceType)) {
    client::Decoded<configs::Resource> d = client::decodeResource(scope_.WireResource(i));
    if (d.failed()) return d.Err();
    // `d` lives for this iteration only, so a callback must not keep a reference to the value.
    if (base::Error err = callback(*d.value); !err.ok()) return err;
  }
  return base::Error();
}

base::Error ModuleRunner::WalkModuleCalls(const Callback<configs::ModuleCall>& callback) {
  base::Log("[DEBUG] WalkModuleCalls");
  for (const auto& [name, call] : scope_.module().module_calls) {
    client::Decoded<configs::ModuleCall> d = client::decodeModuleCall(scope_.WireModuleCall(name));
    if (d.failed()) return d.Err();
    if (base::Error err = callback(*d.value); !err.ok()) return err;
  }
  return base::Error();
}

base::Result<std::shared_ptr<const configs::Backend>> ModuleRunner::Backend() {
  base::Log("[DEBUG] Backend");
  std::optional<client::Backend> wire = scope_.WireBackend();
  // A module without a backend gives the decoder a null record. If decoding then yields no value
  // and no failure, the caller gets a null pointer, not an error.
  client::Decoded<configs::Backend> d = client::decodeBackend(wire ? &*wire : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Config>> ModuleRunner::Config() {
  base::Log("[DEBUG] Accessing to Config");
  client::Config wire = scope_.WireConfig();
  client::Decoded<configs::Config> d = client::decodeConfig(&wire);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Provider>> ModuleRunner::RootProvider(std::string_view name) {
  base::Logf("[DEBUG] Accessing to the `%s` provider config in the root module", std::string(name).c_str());
  std::optional<client::Provider> wire = scope_.WireRootProvider(name);
  client::Decoded<configs::Provider> d = client::decodeProvider(wire ? &*wire : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<ostrel::ConfigFile> ModuleRunner::File(std::string_view filename) {
  base::Result<const LoadedFile*> f = FindFile(std::string(filename));
  if (!f.ok()) return f.error();
  return (*f)->file;
}

base::Error ModuleRunner::DecodeRuleConfig(std::string_view rule_name, const ostrel::RuleConfigDecoder& decode) {
  auto it = scope_.rule_blocks().find(std::string(rule_name));
  // A rule without a block in the user's configuration is no error: `decode` is not called, and
  // whatever it would have filled in keeps its present values.
  if (it == scope_.rule_blocks().end()) return base::Error();
  // Always the native syntax, whatever the file name.
  hcl::ParsedFile parsed = hcl::ParseConfig(it->second.source, it->second.range.Filename, it->second.range.Start);
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  return decode(parsed.file.Body).ToError();
}

// The checks run in a fixed order: the expression's file, the wanted type, then the evaluation.
// The first failure is returned, and `target` is handed on for writing only in the last step.
base::Error ModuleRunner::EvaluateExpr(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                       const cty::Type* want_type) {
  if (base::Error err = InModule(expr); !err.ok()) return err;
  // A wanted type that the plug-in protocol cannot carry (the dynamic
  // pseudo-type, also inside another type) fails as its request would.
  if (want_type && !want_type->IsPrimitive()) {
    // The encoded text is thrown away; only whether the type can be encoded matters.
    if (base::Result<std::string> wire = cty::GobType{*want_type}.GobEncode(); !wire.ok()) return wire.error();
  }
  // Without an explicit type, the kind of the target variable decides what the value is converted
  // to.
  const cty::Type want = want_type ? *want_type : WantedType(client::TargetKindName(target));
  EvalAnswer answer;
  // With no merged bodies the expression already stands where it was written, so it needs no
  // second parse, and its range is worked out only if asked for.
  if (scope_.merged().empty()) {
    answer = scope_.AnswerEval(expr, Written(expr, scope_.merged()), want);
  } else {
    // Written keeps a pointer to this range, so it has to be a named local that outlives the
    // AnswerEval call.
    const hcl::Range original = scope_.merged().Original(expr.Range());
    base::Result<hcl::Expression> written = AsWritten(expr);
    if (!written.ok()) return written.error();
    answer = scope_.AnswerEval(*written, Written(original), want);
  }
  // Unknown and null values leave here too, as warning-level records, before anything is stored in
  // `target`.
  if (!answer.err.ok()) return answer.err;
  return client::StoreValue(answer.value, target, expr);
}

base::Result<hcl::Expression> ModuleRunner::AsWritten(const hcl::Expression& expr) const {
  std::optional<Fragment> written = scope_.WrittenAt(expr.Range());
  // No fragment means that the expression is already in its own place. Take a file of 400 bytes
  // with a merged body placed after it: an expression at byte 120 is returned unchanged, while one
  // at byte 450 is parsed again from its text, at its range in the file that sets it.
  if (!written) return expr;
  return ParseFragment(written->text, written->range);
}

base::Error ModuleRunner::EvaluateExprOnRootCtx(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                                const cty::Type* want_type) {
  // Modules are linted one directory at a time: the root context is the module's own.
  return EvaluateExpr(expr, target, want_type);
}

base::Result<bool> ModuleRunner::IsNullExpr(const ostrel::Expression& expr) {
  if (base::Error err = InModule(expr); !err.ok()) return err;
  // The same two paths as in EvaluateExpr, but with no wanted type, since a null test converts
  // nothing.
  if (scope_.merged().empty()) return scope_.AnswerIsNull(expr, Written(expr, scope_.merged()));
  const hcl::Range original = scope_.merged().Original(expr.Range());
  base::Result<hcl::Expression> written = AsWritten(expr);
  if (!written.ok()) return written.error();
  return scope_.AnswerIsNull(*written, Written(original));
}

base::Error ModuleRunner::EmitIssueOnExpr(const ostrel::Rule& rule, std::string_view message,
                                          const ostrel::Expression& expr) {
  // The parse is tried before the file name, so that an expression of a module file needs no
  // look-up by name.
  const LoadedFile* own = OwnFile(expr);
  base::Result<const LoadedFile*> f = own ? base::Result<const LoadedFile*>(own) : FindFile(expr.Range().Filename);
  if (!f.ok()) return f.error();
  // The issue's source is the file's text at the expression's range, as
  // the plug-in would send it (a merged body's expression names the file
  // of the block it merges into).
  auto [bytes, range] = client::encodeExpr((*f)->bytes(), expr);
  Issue issue = scope_.MakeIssue(client::encodeRule(rule).Data, std::string(message), range,
                                 std::string(bytes.begin(), bytes.end()));
  // This must come before the move below. It reports no failure, so the issue is emitted with or
  // without a suggestion.
  Suggest(rule, expr, issue);
  issues_.push_back(std::move(issue));
  return base::Error();
}

namespace {

// Whether `s` is a name as references write it.
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '-') return false;
  }
  return true;
}

// What a template that is one interpolation and nothing else ("${x}",
// blanks inside it or not) holds, as written; empty for anything else. Its
// value is that of the expression inside, in either syntax.
std::string_view SoleInterpolation(std::string_view source) {
  if (source.size() < 5 || !base::HasPrefix(source, "\"${") || !base::HasSuffix(source, "}\"")) return {};
  std::string_view inner = source.substr(3, source.size() - 5);
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = inner.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return inner.substr(first, inner.find_last_not_of(kBlanks) + 1 - first);
}

// Why a value written as `source` other than as the plain literal, and not
// as a variable, gets no fix.
std::string WrittenOtherwise(std::string_view source) {
  std::string_view inner = SoleInterpolation(source);
  if (inner.empty()) inner = source;
  if (base::HasPrefix(inner, "local.") && IsName(inner.substr(6))) return "the value comes from a local value";
  const bool string = base::HasPrefix(source, "\"") || base::HasPrefix(source, "<<");
  const bool templated = source.find("${") != std::string_view::npos || source.find("%{") != std::string_view::npos;
  if (string && !templated) return "the value is not written as a plain string";
  return "the value comes from an expression";
}

}  // namespace

void ModuleRunner::Suggest(const ostrel::Rule& rule, const ostrel::Expression& expr, Issue& issue) {
  const std::vector<std::string>* allowed = rules::apispec::AllowedValues(rule);
  if (!allowed) return;
  // The value as the rule read it (the finding's message may shorten it).
  std::string value;
  if (!EvaluateExpr(expr, &value, nullptr).ok()) return;
  // A check meets the same wrong value of a rule many times over.
  auto [it, added] = suggested_.try_emplace(std::make_pair(&rule, value));
  if (added) it->second = NearestAllowed(value, *allowed);
  const std::optional<std::string>& nearest = it->second;
  if (!nearest) return;
  issue.Suggestion = *nearest;
  // A fix only where the value stands written as it is.
  std::optional<std::string> written = PlainStringLiteral(value);
  std::optional<std::string> fix = PlainStringLiteral(*nearest);
  if (!written || !fix) {
    issue.NotFixed = written ? "the suggested value cannot be written as a plain string"
                             : "the value cannot be written as a plain string";
    return;
  }
  if (issue.Source == *written) {
    issue.SuggestionFix = *fix;
    SetFix(issue.Range, *written, *fix, "", issue);
    return;
  }
  // `var.NAME`, or a template that is only its interpolation ("${var.NAME}",
  // the one way JSON writes it), whose value is the variable's default,
  // written as that literal: the fix goes to the default.
  std::string_view name = SoleInterpolation(issue.Source);
  if (name.empty() && !expr.IsJSON()) name = issue.Source;
  if (!base::HasPrefix(name, "var.") || !IsName(name.substr(4))) {
    issue.NotFixed = WrittenOtherwise(issue.Source);
    return;
  }
  name.remove_prefix(4);
  const std::string var(name);
  auto decl = scope_.module().variables.find(var);
  if (decl == scope_.module().variables.end()) {
    issue.NotFixed = "the value comes from an expression";
    return;
  }
  if (scope_.evaluator().CallInputs().count(var)) {
    issue.NotFixed = "the value comes from a module argument";
    return;
  }
  if (!decl->second.default_expr || !scope_.evaluator().FromDefault(var)) {
    issue.NotFixed = "the variable \"" + var + "\" is set by an input (a variables file, --var or TF_VAR_" + var + ")";
    return;
  }
  const hcl::Expression& def = *decl->second.default_expr;
  if (def.SourceText() != *written) {
    issue.NotFixed = "the default of the variable \"" + var + "\" is not written as a plain string";
    return;
  }
  SetFix(def.Range(), *written, *fix, var, issue);
}

void ModuleRunner::SetFix(const hcl::Range& range, const std::string& old_text, const std::string& new_text,
                          const std::string& variable, Issue& issue) const {
  // Only a range of one of the module's own files that holds the text.
  const LoadedFile* f = scope_.module().FindFile(range.Filename);
  if (!f || range.Start.Byte < 0 || range.End.Byte < range.Start.Byte ||
      static_cast<uint64_t>(range.End.Byte) > f->bytes().size() ||
      f->bytes().substr(static_cast<size_t>(range.Start.Byte),
                        static_cast<size_t>(range.End.Byte - range.Start.Byte)) != old_text) {
    issue.NotFixed = "the value's text is not where the finding is";
    return;
  }
  issue.Fix = Issue::Edit{range, old_text, new_text, variable};
}

base::Error ModuleRunner::EmitIssue(const ostrel::Rule& rule, std::string_view message, const hcl::Range& location) {
  // A bare location comes with no expression, so the source text is empty and no suggestion is
  // looked for.
  issues_.push_back(scope_.MakeIssue(client::encodeRule(rule).Data, std::string(message), location, ""));
  return base::Error();
}

base::Error ModuleRunner::EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) {
  return ostrel::EnsureNoError(err, proc);
}

}  // namespace host
