// Conversions between the syntax trees' constants and typed values.
#ifndef OSTREL_HCL_VALUES_H_
#define OSTREL_HCL_VALUES_H_

#include "cty/value.h"
#include "hcl/json_ast.h"
#include "hcl/native_ast.h"

namespace hcl {

cty::Value LiteralValue(const syntax::Literal& lit);

}  // namespace hcl

#endif  // OSTREL_HCL_VALUES_H_
