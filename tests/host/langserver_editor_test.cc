// The language server in a real editor: Debian's Neovim, headless, opens a
// file of a module, starts `vidozud-lint --langserver` with its built-in
// client, and writes down the diagnostics it holds. Skipped where Neovim
// is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;

constexpr char kNeovim[] = "/usr/bin/nvim";

// Waits for the first diagnostics of the buffer (ten seconds at most),
// writes them as JSON to the file named by DIAGNOSTICS_OUT, and quits.
constexpr char kInit[] = R"(
local buf = vim.api.nvim_get_current_buf()
local client = vim.lsp.start_client({
  name = 'vidozud-lint',
  cmd = { os.getenv('LINT'), '--langserver' },
  root_dir = vim.fn.getcwd(),
})
vim.lsp.buf_attach_client(buf, client)
vim.wait(30000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local out = {}
for _, d in ipairs(vim.diagnostic.get(buf)) do
  table.insert(out, { lnum = d.lnum, col = d.col, end_lnum = d.end_lnum, end_col = d.end_col,
                      severity = d.severity, message = d.message, code = d.code, source = d.source })
end
local f = io.open(os.getenv('DIAGNOSTICS_OUT'), 'w')
f:write(vim.fn.json_encode(out))
f:close()
vim.lsp.stop_client(client)
vim.wait(5000, function() return vim.lsp.client_is_stopped(client) end, 20)
vim.cmd('qa!')
)";

TEST(LangserverEditorTest, NeovimHoldsTheDiagnostics) {
  if (!fs::exists(kNeovim)) GTEST_SKIP() << kNeovim << " is not installed";
  Dir d;
  // Text before the finding on its line that is not ASCII: the editor's
  // columns (bytes) come from the server's UTF-16 positions.
  d.Write("main.tf",
          "resource \"vidozud_eventhub_namespace\" \"e\" {\n"
          "  sku = /* é😀 */ \"standard\"\n"
          "}\n");
  d.Write("other.tf", "resource \"vidozud_eventhub_namespace\" \"o\" {\n  capacity = 99\n}\n");
  const std::string init = d.Write("init.lua", kInit);
  const std::string out = (d.path() / "diagnostics.json").string();
  base::os::ChildOptions o;
  o.path = kNeovim;
  o.args = {"--headless", "--clean", "-n", "-c", "luafile " + init, "main.tf"};
  o.dir = d.path().string();
  o.set_env = {{"LINT", LINT_PATH}, {"DIAGNOSTICS_OUT", out}, {"HOME", d.path().string()},
               {"XDG_STATE_HOME", (d.path() / "state").string()}, {"XDG_DATA_HOME", (d.path() / "data").string()}};
  o.new_process_group = true;
  o.die_with_parent = true;
  lint_test::Outcome r = lint_test::RunToEnd(std::move(o), {}, 120000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::ifstream f(out);
  ASSERT_TRUE(f) << "Neovim wrote no diagnostics\n" << r.out << r.err;
  Json got = Json::parse(f, nullptr, false);
  ASSERT_TRUE(got.is_array()) << got;
  ASSERT_EQ(got.size(), 1u) << got;
  const Json& diag = got[0];
  EXPECT_EQ(diag["lnum"], 1);
  EXPECT_EQ(diag["col"], 21);  // bytes: "  sku = /* " 11, "é" 2, "😀" 4, " */ " 4
  EXPECT_EQ(diag["end_lnum"], 1);
  EXPECT_EQ(diag["end_col"], 31);
  EXPECT_EQ(diag["severity"], 1);  // error
  EXPECT_EQ(diag["code"], "vidozud_eventhub_namespace_invalid_sku");
  EXPECT_EQ(diag["source"], "vidozud-lint");
  EXPECT_EQ(diag["message"], "\"standard\" is an invalid value as sku");
}

}  // namespace
