/*
 * Registers the error record, then the value system's types if that succeeded.
 */
#include "sdk/ostrel/client/wire.h"

namespace client {

base::Error RegisterWireTypes() {
  base::Error err = pluginserver::gob::Register<ostrel::Error>(kErrorTypeName);
  if (!err.ok()) return err;
  return cty::RegisterGobTypes();
}

}  // namespace client
