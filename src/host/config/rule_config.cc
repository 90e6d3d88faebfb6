/*
 * Builds the rule settings for one run in two layers: first the blocks of a configuration file, if
 * one is found, then the command line's lists. Each file block is evaluated on its own, and the
 * problems found are gathered in one list of diagnostics, so that a single run reports them
 * together. An unreadable file ends the load with an error, while an invalid one still returns a
 * result, carrying its path, bytes and errors for display. The lists are applied last because each
 * writes over the entries made before it.
 */
#include "host/config/rule_config.h"

#include <filesystem>
#include <system_error>

#include "base/os.h"
#include "hcl/hcl.h"
#include "host/config/module.h"

namespace host {

namespace fs = std::filesystem;

base::Result<LoadedRuleConfiguration> LoadRuleConfiguration(const RuleChoice& choice) {
  LoadedRuleConfiguration out;
  RuleConfiguration& rc = out.config;
  const bool given = choice.config_file_given;
  std::string path = given ? choice.config_file : ".ostrel.hcl";
  bool missing = false;
  // The default file must be a regular file; one named on the command line
  // may be anything readable (a pipe from a shell's process substitution).
  auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/!given, &missing);
  // Only an absent default file leads to the home directory. One that is there but cannot be read
  // keeps its error and is reported below.
  if (!bytes.ok() && missing && !given) {
    // Not in the working directory: the user's own, in the home directory.
    if (!choice.home.empty()) {
      std::string in_home = (fs::path(choice.home) / ".ostrel.hcl").string();
      bool home_missing = false;
      auto home_bytes = base::os::ReadFile(in_home, kMaxFileBytes, /*regular_only=*/true, &home_missing);
      // A home directory that cannot even be looked into (the run drops
      // privileges, say) has no file for this run; a file there that
      // cannot be read is an error, as in the working directory.
      std::error_code ec;
      // When the read fails, a status lookup that succeeds shows that something stands at that
      // path. If the lookup fails too, the first result stays in place and the run goes on without
      // a file.
      const bool visible = home_bytes.ok() || (fs::exists(fs::status(in_home, ec)) && !ec);
      if (visible && (home_bytes.ok() || !home_missing)) {
        path = in_home;
        // The result is taken over even when it is an error, together with its path, so that the
        // message below names the file in the home directory.
        bytes = std::move(home_bytes);
        missing = home_missing;
      }
    }
  }
  // A missing file is an error only when it was named; without a default file the settings come
  // from the command line alone.
  if (!bytes.ok() && (given || !missing)) {
    return base::Error::New("cannot read the configuration file " + path + ": " + bytes.error().Text());
  }
  if (bytes.ok()) {
    // Path and bytes are stored before parsing, since the early return for an invalid file needs
    // them to show the faulty lines.
    out.path = path;
    out.bytes = *bytes;
    hcl::ParsedFile parsed = hcl::ParseConfig(*bytes, path, hcl::Pos{1, 1, 0});
    hcl::Diagnostics diags = parsed.diags;
    // Sets `dst` only from a known, non-null bool. Otherwise `dst` keeps its value and an error is
    // recorded, so `enabled = "yes"` makes the whole file invalid.
    auto bool_attr = [&](const hcl::Attribute& a, bool& dst) {
      hcl::Diagnostics vd;
      cty::Value v = a.Expr.Evaluate(vd);
      diags.Extend(vd);
      if (vd.HasErrors()) return;
      if (v.IsKnown() && !v.IsNull() && v.type() == cty::Type::Bool()) {
        dst = v.AsBool();
      } else {
        diags.Append(hcl::Diagnostic{hcl::Severity::kError, "Incorrect attribute value type",
                                     a.Name + " must be a bool.", a.Expr.Range(), std::nullopt});
      }
    };
    if (!diags.HasErrors()) {
      // Partial content lets other top-level items pass without an error. A `plugin` block is
      // matched with its one label, but nothing is taken from it here.
      hcl::BodyContent content = parsed.file.Body.PartialContent(
          hcl::BodySchema{{}, {{"config", {}}, {"rule", {"name"}}, {"plugin", {"name"}}}}, nullptr, diags);
      for (const hcl::Block& b : content.Blocks) {
        if (b.Type == "config") {
          hcl::Body remain;
          hcl::BodyContent c = b.Body.PartialContent(hcl::BodySchema{{{"disabled_by_default", false}}, {}}, &remain, diags);
          if (const hcl::Attribute* a = c.Attr("disabled_by_default")) bool_attr(*a, rc.marshalled.DisabledByDefault);
        } else if (b.Type == "rule") {
          const std::string& name = b.Labels[0];
          hcl::Body remain;
          hcl::BodyContent c =
              b.Body.PartialContent(hcl::BodySchema{{{"enabled", false}, {"severity", false}}, {}}, &remain, diags);
          // Writing the block is enough to turn a rule on: `rule "x" {}` gives true, and only an
          // explicit `enabled = false` turns it off.
          bool enabled = true;
          if (const hcl::Attribute* a = c.Attr("enabled")) bool_attr(*a, enabled);
          if (const hcl::Attribute* a = c.Attr("severity")) {
            hcl::Diagnostics vd;
            cty::Value v = a->Expr.Evaluate(vd);
            diags.Extend(vd);
            std::string severity;
            if (!vd.HasErrors() && v.IsKnown() && !v.IsNull() && v.type() == cty::Type::String()) {
              severity = SeverityName(v.AsString());
            }
            if (severity.empty()) {
              // A failed evaluation has already been reported, so the second message is added only
              // for a value that was evaluated but is no severity.
              if (!vd.HasErrors()) {
                diags.Append(hcl::Diagnostic{hcl::Severity::kError, "Invalid severity",
                                             "severity must be \"error\", \"warning\" or \"notice\".", a->Expr.Range(),
                                             std::nullopt});
              }
            } else {
              rc.severities[name] = severity;
            }
          }
          // A later block for the same rule replaces this entry and the stored block.
          rc.marshalled.Rules[name] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{name, enabled});
          Fragment f = FragmentOf(b.Body);
          rc.blocks[name] = RuleBlock{std::move(f.text), f.range};
        }
      }
    }
    // Returned as a result and not as an error, so that the caller can print the diagnostics. The
    // command line's lists have not been applied at this point.
    if (diags.HasErrors()) {
      out.errors = FromDiagnostics(diags);
      out.failure = "the configuration file " + path + " is not valid";
      return out;
    }
    rc.marshalled.BodyBytes.assign(bytes->begin(), bytes->end());
    rc.marshalled.BodyRange = hcl::Range{path, hcl::Pos{1, 1, 0}, hcl::Pos{1, 1, 0}};
  }
  // Without a file the range still gets a name, that of the default file.
  if (rc.marshalled.BodyRange.Filename.empty()) rc.marshalled.BodyRange.Filename = path;
  if (!choice.only.empty()) {
    // Everything is off unless it has an entry of its own; the loop then writes an enabled entry
    // for each listed rule, even over a file's `enabled = false`.
    rc.marshalled.DisabledByDefault = true;
    for (const auto& r : choice.only) {
      rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
    }
  }
  for (const auto& r : choice.enable) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
  }
  // Runs last, so disabling wins: a rule listed in both `enable` and `disable` ends with false.
  for (const auto& r : choice.disable) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, false});
  }
  return out;
}

}  // namespace host
