// The value system's own serialisation of values and types inside the
// record encoding (gob), as the host's value library writes it: a type is a
// nested stream holding a record {Version, Impl} whose open Impl names one
// of the library's type records; a value a nested stream holding {Version,
// Ty, V} with the raw contents in the open V (strings, big-float numbers,
// bools, lists of open values, maps of open values, sets as a nested stream
// of their own). Version 0 only.
//
// GobType and GobValue are the fields that wire records declare (`Type` of
// EvalExprRequest, `Val` of EvalExprResponse). The nil type and the nil
// value are left out of records, as the host leaves them out.
//
// What cannot travel, as on the host: unknown values ("error encoding
// cty.Value: gob: type not registered for interface: cty.unknownType") and
// the dynamic pseudo-type ("error encoding cty.Type: gob: type not
// registered for interface: cty.pseudoTypeDynamic"). Decoded contents that
// do not fit their type are refused.
//
// The names under which the parts travel are registered with the record
// encoding on first use (RegisterGobTypes may be called earlier).
// Nested streams number their type ids from one table shared by the whole
// process, as the host's runtime does.
//
// A component of its own above both the values (src/cty) and the record
// encoding (src/pluginserver), so that neither reaches into the other; the
// names stay in the value system's namespace.
//
// Thread safety: safe to use from any thread.
#ifndef OSTREL_CTYGOB_GOB_FORM_H_
#define OSTREL_CTYGOB_GOB_FORM_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cty/value.h"

namespace pluginserver::gob {
class TypeIds;
}

namespace cty {

struct GobType {
  Type type;

  static constexpr std::string_view kGobName = "Type";
  static constexpr std::string_view kGoSpelling = "cty.Type";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
  bool GobIsZero() const { return type.IsNil(); }
};

struct GobValue {
  Value value;

  static constexpr std::string_view kGobName = "Value";
  static constexpr std::string_view kGoSpelling = "cty.Value";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
  bool GobIsZero() const { return value.IsNil(); }
};

// Registers the open-value names of the value system's parts. Idempotent.
base::Error RegisterGobTypes();

// Replaces the process-wide id table of nested streams (tests start from a
// fresh table to compare bytes with a fresh host process).
void SetGobTypeIds(std::shared_ptr<pluginserver::gob::TypeIds> ids);

}  // namespace cty

#endif  // OSTREL_CTYGOB_GOB_FORM_H_
