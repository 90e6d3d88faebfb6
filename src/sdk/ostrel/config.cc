#include "sdk/ostrel/config.h"

namespace ostrel {

base::Result<Config> MarshalledConfig::Unmarshal() const {
  // Always the native syntax, whatever the file name says.
  std::string_view bytes(reinterpret_cast<const char*>(BodyBytes.data()), BodyBytes.size());
  hcl::ParsedFile parsed = hcl::ParseConfig(bytes, BodyRange.Filename, BodyRange.Start);
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  Config config;
  config.Rules = Rules;
  config.DisabledByDefault = DisabledByDefault;
  config.Body = parsed.file.Body;
  return config;
}

}  // namespace ostrel
