// Turning the host's source fragments back into parsed forms with true file
// positions, and the decoders of the configuration records.
//
// The syntax is chosen by the file name alone: a name ending in ".tf" is
// the native syntax, one ending in ".tf.json" the JSON syntax; any other
// name fails with "Unexpected file: <name>".
#ifndef OSTREL_SDK_OSTREL_CLIENT_DECODE_H_
#define OSTREL_SDK_OSTREL_CLIENT_DECODE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hcl/diagnostics.h"
#include "hcl/hcl.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/runner.h"
#include "sdk/terraform/configs/configs.h"

namespace client {

// A decoder's result: usable only when it has not failed. A fragment of a
// file of neither kind fails with `error` ("Unexpected file: <name>");
// every other failure is in `diags`.
template <class T>
struct Decoded {
  std::optional<T> value;
  hcl::Diagnostics diags;
  base::Error error;

  bool failed() const { return !error.ok() || diags.HasErrors(); }
  // The failure as an error value; success when not failed.
  base::Error Err() const { return error.ok() ? diags.ToError() : error; }
};

// An expression fragment. For ".tf" one line feed is appended before
// parsing; ".tf.json" fragments are parsed unchanged. The error is set only
// for a file name of neither kind.
struct ParsedExpression {
  hcl::Expression expr;
  hcl::Diagnostics diags;
  base::Error error;
};
ParsedExpression parseExpression(std::string_view src, const std::string& filename, hcl::Pos start);

// A body fragment or a whole file. A native-syntax parse that reports an
// unterminated template string is tried once more with a line feed
// appended; the second result is taken only when it no longer reports one.
struct ParsedConfig {
  hcl::File file;
  hcl::Diagnostics diags;
  base::Error error;
};
ParsedConfig parseConfig(std::string_view src, const std::string& filename, hcl::Pos start);

// Whether a diagnostic says "Unterminated template string" / "No closing
// marker was found for the string.".
bool hasUnterminatedTemplateString(const hcl::Diagnostics& diags);

Decoded<ostrel::ConfigAttribute> decodeAttribute(const Attribute& attr);
Decoded<ostrel::ConfigBlock> decodeBlock(const Block& block);

// A version-constraint text at its range. An empty range gives no
// constraints, whatever the text.
Decoded<configs::VersionConstraint> parseVersionConstraint(const std::string& text, const hcl::Range& range);

Decoded<configs::Backend> decodeBackend(const Backend* backend);  // null: none
Decoded<configs::Config> decodeConfig(const Config* config);
Decoded<configs::Module> decodeModule(const Module* module);
Decoded<configs::ModuleCall> decodeModuleCall(const ModuleCall& call);
Decoded<configs::Provider> decodeProvider(const Provider* provider);  // null: none
Decoded<configs::ProviderMeta> decodeProviderMeta(const ProviderMeta& meta);
Decoded<configs::RequiredProviders> decodeRequiredProviders(const RequiredProviders* providers);
Decoded<configs::RequiredProvider> decodeRequiredProvider(const RequiredProvider& provider);
Decoded<configs::Variable> decodeVariable(const Variable& variable);
Decoded<configs::VariableValidation> decodeVariableValidation(const VariableValidation& validation);
Decoded<configs::Local> decodeLocal(const Local& local);
Decoded<configs::Output> decodeOutput(const Output& output);
Decoded<configs::Resource> decodeResource(const Resource& resource);
Decoded<configs::ManagedResource> decodeManagedResource(const ManagedResource& managed);
Decoded<configs::Provisioner> decodeProvisioner(const Provisioner& provisioner);
Decoded<configs::Connection> decodeConnection(const Connection& connection);

}  // namespace client

#endif  // OSTREL_SDK_OSTREL_CLIENT_DECODE_H_
