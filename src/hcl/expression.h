// The abstract expression of both syntaxes. Every expression node of the
// native syntax tree and every JSON-syntax value expression derives from
// hcl::Expression, so that code above the parsers (the rule set, the runner
// client, the host) can hold and pass expressions without knowing the
// syntax they came from. Parser-specific operations extend this interface.
#ifndef OSTREL_HCL_EXPRESSION_H_
#define OSTREL_HCL_EXPRESSION_H_

#include "hcl/pos.h"

namespace hcl {

class Expression {
 public:
  virtual ~Expression() = default;
  // The whole expression's range in its file.
  virtual hcl::Range SrcRange() const = 0;
  // The range of the expression's first token (or the whole range).
  virtual hcl::Range StartRange() const = 0;
};

}  // namespace hcl

#endif  // OSTREL_HCL_EXPRESSION_H_
