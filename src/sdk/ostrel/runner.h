// The Runner: how a rule reads the configuration under check and reports
// what it finds. The system's implementation forwards every operation to
// the host; tests use in-memory ones.
//
// Thread safety: a runner serves one check on one thread. Callbacks run on
// the caller's thread and may call other operations of the same runner.
#ifndef OSTREL_SDK_OSTREL_RUNNER_H_
#define OSTREL_SDK_OSTREL_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cty/type.h"
#include "hcl/diagnostics.h"
#include "hcl/hcl.h"
#include "hcl/pos.h"

namespace configs {
struct Backend;
struct Config;
struct ModuleCall;
struct Provider;
struct Resource;
}  // namespace configs

namespace ostrel {

class Rule;

using SourcePos = hcl::Pos;
using SourceRange = hcl::Range;
using Expression = hcl::Expression;

struct ConfigAttribute {
  std::string Name;
  Expression Expr;
  SourceRange Range;
  SourceRange NameRange;
};

struct ConfigBlock {
  std::string Type;
  std::vector<std::string> Labels;
  hcl::Body Body;
  SourceRange DefRange;
  SourceRange TypeRange;
  std::vector<SourceRange> LabelRanges;
};

// A whole configuration file: the bytes that were parsed and their body.
using ConfigFile = hcl::File;

// Decodes a rule's configuration body into the caller's record, giving the
// decoding's diagnostics (see hcl/decode.h: RecordSchema<T>::Decode).
using RuleConfigDecoder = std::function<hcl::Diagnostics(const hcl::Body& body)>;

// Where an evaluated value is stored: a variable of one of the kinds the
// host exchange can carry.
using EvalTarget =
    std::variant<std::string*, int64_t*, int32_t*, int16_t*, int8_t*, uint64_t*, uint32_t*,
                 uint16_t*, uint8_t*, double*, bool*, std::optional<std::string>*,
                 std::optional<int64_t>*, std::optional<double>*, std::optional<bool>*,
                 std::vector<std::string>*, std::vector<int64_t>*, std::vector<double>*>;

class Runner {
 public:
  virtual ~Runner() = default;

  template <class T>
  using Callback = std::function<base::Error(const T&)>;

  // Walks: the runner gets the complete list from the host first, then
  // converts and visits the items in order; the first callback error ends
  // the walk and is returned unchanged.
  virtual base::Error WalkResourceAttributes(std::string_view resourceType,
                                             std::string_view attributeName,
                                             const Callback<ConfigAttribute>& callback) = 0;
  virtual base::Error WalkResourceBlocks(std::string_view resourceType, std::string_view block_type,
                                         const Callback<ConfigBlock>& callback) = 0;
  virtual base::Error WalkResources(std::string_view resourceType,
                                    const Callback<configs::Resource>& callback) = 0;
  virtual base::Error WalkModuleCalls(const Callback<configs::ModuleCall>& callback) = 0;

  // Lookups. A null pointer means "none".
  virtual base::Result<std::shared_ptr<const configs::Backend>> Backend() = 0;
  virtual base::Result<std::shared_ptr<const configs::Config>> Config() = 0;
  virtual base::Result<ConfigFile> File(std::string_view filename) = 0;
  virtual base::Result<std::shared_ptr<const configs::Provider>> RootProvider(
      std::string_view name) = 0;
  // Decodes the rule's configuration block, if the user wrote one, into
  // `target`; without one, `target` is untouched.
  virtual base::Error DecodeRuleConfig(std::string_view rule_name, const RuleConfigDecoder& decode) = 0;

  // Evaluation. `want_type` may be null. On failure a scalar target keeps
  // its previous value.
  virtual base::Error EvaluateExpr(const Expression& expr, EvalTarget target,
                                   const cty::Type* want_type) = 0;
  virtual base::Error EvaluateExprOnRootCtx(const Expression& expr, EvalTarget target,
                                            const cty::Type* want_type) = 0;
  // Whether the host judges the value null; meaningful only without error.
  virtual base::Result<bool> IsNullExpr(const Expression& expr) = 0;

  // Emission: the rule's name, enabled flag, severity and link are read at
  // the time of the call.
  virtual base::Error EmitIssueOnExpr(const Rule& rule, std::string_view message,
                                      const Expression& expr) = 0;
  virtual base::Error EmitIssue(const Rule& rule, std::string_view message,
                                const SourceRange& location) = 0;

  // See ostrel::EnsureNoError.
  virtual base::Error EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) = 0;
};

}  // namespace ostrel

#endif  // OSTREL_SDK_OSTREL_RUNNER_H_
