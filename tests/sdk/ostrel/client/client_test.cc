// The runner client against a scripted host: an RpcServer serving the
// "Plugin.*" methods on one end of an in-memory pipe, the Client's
// RpcClient on the other.
#include "sdk/ostrel/client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "client_test_util.h"
#include "cty/value.h"
#include "hcl/decode.h"
#include "pluginserver/rpc.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/errors.h"
#include "sdk/terraform/configs/configs.h"

namespace {

namespace gob = pluginserver::gob;
using clienttest::At;
using clienttest::Bytes;
using clienttest::PosOf;
using Strings = std::vector<std::string>;

std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// One method of the fake host: the script and what it received.
template <class Req, class Resp>
struct Method {
  // Tests replace this between client calls; Serve copies it under the lock for each call, so a
  // new script takes effect with the next one.
  std::function<base::Error(const Req&, Resp*)> handler;  // none: empty reply
  // Grows over the whole test. Forget leaves it alone, so a test that counts requests per case has
  // to clear it first.
  std::vector<Req> requests;
};

const char kMainTf[] =
    "resource \"vidozud_vm\" \"a\" {\n"
    "  name = \"abc\"\n"
    "  size = 300\n"
    "}\n";

class ClientTest : public ::testing::Test {
 protected:
  // Runs once for this suite and again for WalkTest, which inherits it, so the registration has to
  // succeed when repeated in one process.
  static void SetUpTestSuite() { ASSERT_TRUE(client::RegisterWireTypes().ok()); }

  // The methods are registered before the serving thread starts, so no call can arrive for a
  // method the server does not know yet.
  void SetUp() override {
    Serve("Plugin.Attributes", attributes_);
    Serve("Plugin.Blocks", blocks_);
    Serve("Plugin.Resources", resources_);
    Serve("Plugin.ModuleCalls", moduleCalls_);
    Serve("Plugin.Backend", backend_);
    Serve("Plugin.Config", config_);
    Serve("Plugin.File", file_);
    Serve("Plugin.RootProvider", rootProvider_);
    Serve("Plugin.RuleConfig", ruleConfig_);
    Serve("Plugin.EvalExpr", evalExpr_);
    Serve("Plugin.EvalExprOnRootCtx", evalExprOnRootCtx_);
    Serve("Plugin.IsNullExpr", isNullExpr_);
    Serve("Plugin.EmitIssue", emitIssue_);
    auto [ours, peer] = base::NewMemoryPipe();
    // Held by the fixture and not by the thread, because ServeStream works on it by reference
    // until the thread is joined.
    served_ = std::move(ours);
    serving_ = std::thread([this] { server_.ServeStream(*served_); });
    rpc_ = std::make_unique<pluginserver::RpcClient>(std::move(peer));
    // The client gets a plain pointer, so rpc_ has to outlive it; TearDown releases them in that
    // order.
    client_ = std::make_unique<client::Client>(rpc_.get());
    // The sink catches log lines as they are written, so tests can compare them with an exact
    // list, including an empty one.
    base::SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // "YYYY/MM/DD HH:MM:SS message\n"
      if (line.size() < 21 || line[19] != ' ' || line.back() != '\n') {
        // A line of the wrong shape is recorded instead of dropped, so that the comparison in the
        // test fails and shows the text.
        logs_.push_back("malformed: " + std::string(line));
        return;
      }
      // The time stamp and its blank take 20 characters, and the line feed at the end is cut too.
      // A line of 26 characters thus leaves a message of 5.
      logs_.push_back(std::string(line.substr(20, line.size() - 21)));
    });
  }

  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is removed before the fixture goes away.
    base::SetLogSinkForTesting(nullptr);
    client_.reset();
    rpc_.reset();  // ends the stream; the server's loop returns
    // Has to follow the reset of rpc_: with the connection still open, the serving loop would wait
    // for more requests and the join would not return.
    serving_.join();
  }

  template <class Req, class Resp>
  void Serve(const std::string& name, Method<Req, Resp>& m) {
    // The script is captured by reference, so it must be a member of the fixture. The wrapper
    // records the call and then hands over to whatever handler is set at that moment.
    base::Error err = server_.Register<Req, Resp>(name, [this, name, &m](const Req& req, Resp* resp) {
      std::function<base::Error(const Req&, Resp*)> handler;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the handler runs, so a call that the host fails is still listed.
        calls_.push_back(name);
        m.requests.push_back(req);
        // Copied so that it can run after the lock is released. A handler may then use Calls or
        // Logs, which take the same mutex.
        handler = m.handler;
      }
      // Without a handler the call succeeds and the response keeps its initial values, which tests
      // use as the host that has nothing to report.
      return handler ? handler(req, resp) : base::Error();
    });
    ASSERT_TRUE(err.ok()) << err.Text();
  }

  Strings Calls() {
    // The server's thread appends to the list, so the copy is made under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  Strings Logs() {
    std::lock_guard<std::mutex> lock(mu_);
    return logs_;
  }
  // Clears the lists of calls and log lines between cases. Handlers and recorded requests stay as
  // they are.
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
    logs_.clear();
  }

  // The host answers "Plugin.File" for `name` with `content` starting at
  // `start`, naming `range_file` in its range (default: `name`); any other
  // name fails.
  void ServeFile(const std::string& name, const std::string& content, hcl::Pos start = {1, 1, 0},
                 std::string range_file = "") {
    if (range_file.empty()) range_file = name;
    // Captures by value, since the handler runs long after the arguments of this function are
    // gone.
    file_.handler = [=](const client::FileRequest& req, client::FileResponse* resp) {
      // Serving some other name is how tests make a fetch fail.
      if (req.Filename != name) return base::Error::New("no such file: " + req.Filename);
      resp->Bytes = Bytes(content);
      resp->Range = hcl::Range{range_file, start, start};
      return base::Error();
    };
  }

  // The expression `needle` as it stands in `content`.
  static hcl::Expression ExprIn(const std::string& content, const std::string& needle,
                                const std::string& filename = "main.tf") {
    // Parsing at the position the text has in the whole file gives the expression the range it
    // would have there, without asking the host for anything.
    client::ParsedExpression p = client::parseExpression(needle, filename, PosOf(content, needle));
    EXPECT_TRUE(p.error.ok() && !p.diags.HasErrors());
    return p.expr;
  }

  // The inner error makes the tests notice if the cause is lost on its way through the encoding.
  static base::Error HostError(const std::string& level) {
    return ostrel::MakeError("E:HostSide", level, "cannot evaluate",
                             ostrel::MakeError("E:Inner", ostrel::kErrorLevel, "because of this"));
  }
  // The host's Error record arrived whole.
  static void ExpectHostError(const base::Error& err, const std::string& level) {
    // As gives null for an error of another type, so reaching the fields proves that the record
    // arrived as an ostrel error and not as plain text.
    const ostrel::Error* e = err.As<ostrel::Error>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code, "E:HostSide");
    EXPECT_EQ(e->Level, level);
    EXPECT_EQ(e->Message, "cannot evaluate");
    const ostrel::Error* cause = e->Cause.As<ostrel::Error>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->Code, "E:Inner");
    // The text of the error is its message and that of its cause, joined by a semicolon.
    EXPECT_EQ(err.Text(), "cannot evaluate; because of this");
  }

  pluginserver::RpcServer server_;
  // The host's end of the pipe, used by serving_ until it is joined.
  std::unique_ptr<base::Stream> served_;
  std::thread serving_;
  std::unique_ptr<pluginserver::RpcClient> rpc_;
  std::unique_ptr<client::Client> client_;

  // Guards calls_ and logs_, and is also held while Serve records a request or copies a handler,
  // because those run on the server's thread.
  std::mutex mu_;
  Strings calls_;
  Strings logs_;

  Method<client::AttributesRequest, client::AttributesResponse> attributes_;
  Method<client::BlocksRequest, client::BlocksResponse> blocks_;
  Method<client::ResourcesRequest, client::ResourcesResponse> resources_;
  Method<client::ModuleCallsRequest, client::ModuleCallsResponse> moduleCalls_;
  Method<client::BackendRequest, client::BackendResponse> backend_;
  Method<client::ConfigRequest, client::ConfigResponse> config_;
  Method<client::FileRequest, client::FileResponse> file_;
  Method<client::RootProviderRequest, client::RootProviderResponse> rootProvider_;
  Method<client::RuleConfigRequest, client::RuleConfigResponse> ruleConfig_;
  Method<client::EvalExprRequest, client::EvalExprResponse> evalExpr_;
  Method<client::EvalExprRequest, client::EvalExprResponse> evalExprOnRootCtx_;
  Method<client::IsNullExprRequest, client::IsNullExprResponse> isNullExpr_;
  // The reply has no record of its own. The handlers in these tests leave it untouched and answer
  // with success or an error alone.
  Method<client::EmitIssueRequest, gob::Interface> emitIssue_;
};

// --- Walks -------------------------------------------------------------

// One of the four walks, driven uniformly: items are named "item<i>" and
// either re-parse or not.
struct WalkKind {
  const char* name;
  // Compared with the recorded calls, and used to pick the script that a failing call replaces.
  const char* method;
  // The one line the walk must log, without its time stamp.
  std::string log;
  // Sets a handler that returns one item for each flag, well-formed or broken. The error goes into
  // the response next to the items; it does not make the call itself fail.
  std::function<void(ClientTest*, std::vector<bool> parses, base::Error err)> answer;
  // Runs the walk and passes on only the index of each item, so that one test body fits all four
  // kinds.
  std::function<base::Error(client::Client&, std::function<base::Error(int)> visit)> run;
  // Expects a single recorded request, so it is of use only after the first walk of its kind in a
  // test.
  std::function<void(ClientTest*)> check_request;
};

// Builds on the same fake host and describes the four walks as data. An item's index is encoded in
// its name and its position, which lets a callback tell which item it got.
class WalkTest : public ClientTest {
 protected:
  // Skips the four letters of "item": item2 gives 2.
  static int Index(const std::string& name) { return std::stoi(name.substr(4)); }
  static std::string Name(size_t i) { return "item" + std::to_string(i); }
  static hcl::Range Where(size_t i) { return At("main.tf", static_cast<int64_t>(i) + 2, 3, 40 * i + 30, 4); }

  std::vector<WalkKind> Kinds() {
    std::vector<WalkKind> kinds;
    kinds.push_back(WalkKind{
        "attributes", "Plugin.Attributes", "[DEBUG] Walk `vidozud_vm.*.size` attribute",
        [](ClientTest* t, std::vector<bool> parses, base::Error err) {
          // The cast is needed for access: from inside WalkTest, protected members of the base can
          // be reached only through a WalkTest. The other kinds do the same.
          static_cast<WalkTest*>(t)->attributes_.handler = [=](const client::AttributesRequest&,
                                                               client::AttributesResponse* resp) {
            for (size_t i = 0; i < parses.size(); ++i) {
              // "(300" lacks its closing parenthesis and cannot be parsed. All three ranges are
              // the same here, as the test looks at the expression's start alone.
              resp->Attributes.push_back({Name(i), Bytes(parses[i] ? "300" : "(300"), Where(i), Where(i), Where(i)});
            }
            // Set even when items are present, so a client that looked at the items first would be
            // caught.
            resp->Err = err;
            return base::Error();
          };
        },
        [](client::Client& c, std::function<base::Error(int)> visit) {
          return c.WalkResourceAttributes("vidozud_vm", "size", [&](const ostrel::ConfigAttribute& a) {
            // The expression parsed again on this side must begin where the host placed it, not at
            // the start of its own bytes.
            EXPECT_EQ(a.Expr.Range().Start, Where(Index(a.Name)).Start);
            return visit(Index(a.Name));
          });
        },
        [](ClientTest* t) {
          auto& reqs = static_cast<WalkTest*>(t)->attributes_.requests;
          ASSERT_EQ(reqs.size(), 1u);
          EXPECT_EQ(reqs[0].Resource, "vidozud_vm");
          EXPECT_EQ(reqs[0].AttributeName, "size");
        }});
    kinds.push_back(WalkKind{
        "blocks", "Plugin.Blocks", "[DEBUG] Walk `vidozud_vm.*.os_disk` block",
        [](ClientTest* t, std::vector<bool> parses, base::Error err) {
          static_cast<WalkTest*>(t)->blocks_.handler = [=](const client::BlocksRequest&, client::BlocksResponse* resp) {
            for (size_t i = 0; i < parses.size(); ++i) {
              client::Block b;
              b.Type = "os_disk";
              // A block has no name, so its index travels in its first label.
              b.Labels = {Name(i)};
              b.Body = Bytes(parses[i] ? "caching = \"None\"\n" : "caching = = 1\n");
              b.BodyRange = Where(i);
              b.LabelRanges = {Where(i)};
              resp->Blocks.push_back(b);
            }
            resp->Err = err;
            return base::Error();
          };
        },
        [](client::Client& c, std::function<base::Error(int)> visit) {
          return c.WalkResourceBlocks("vidozud_vm", "os_disk", [&](const ostrel::ConfigBlock& b) {
            return visit(Index(b.Labels.at(0)));
          });
        },
        [](ClientTest* t) {
          auto& reqs = static_cast<WalkTest*>(t)->blocks_.requests;
          ASSERT_EQ(reqs.size(), 1u);
          EXPECT_EQ(reqs[0].Resource, "vidozud_vm");
          EXPECT_EQ(reqs[0].BlockType, "os_disk");
        }});
    kinds.push_back(WalkKind{
        "resources", "Plugin.Resources", "[DEBUG] Walk `vidozud_vm` resource",
        [](ClientTest* t, std::vector<bool> parses, base::Error err) {
          static_cast<WalkTest*>(t)->resources_.handler = [=](const client::ResourcesRequest&,
                                                              client::ResourcesResponse* resp) {
            for (size_t i = 0; i < parses.size(); ++i) {
              client::Resource r;
              r.Name = Name(i);
              r.Type = "vidozud_vm";
              // The string is not closed, so the body of a broken item does not parse.
              r.Config = Bytes(parses[i] ? "size = 1\n" : "size = \"1\n");
              r.ConfigRange = Where(i);
              resp->Resources.push_back(r);
            }
            resp->Err = err;
            return base::Error();
          };
        },
        [](client::Client& c, std::function<base::Error(int)> visit) {
          return c.WalkResources("vidozud_vm", [&](const configs::Resource& r) { return visit(Index(r.Name)); });
        },
        [](ClientTest* t) {
          auto& reqs = static_cast<WalkTest*>(t)->resources_.requests;
          ASSERT_EQ(reqs.size(), 1u);
          EXPECT_EQ(reqs[0].Name, "vidozud_vm");
        }});
    kinds.push_back(WalkKind{
        "module calls", "Plugin.ModuleCalls", "[DEBUG] WalkModuleCalls",
        [](ClientTest* t, std::vector<bool> parses, base::Error err) {
          static_cast<WalkTest*>(t)->moduleCalls_.handler = [=](const client::ModuleCallsRequest&,
                                                                client::ModuleCallsResponse* resp) {
            for (size_t i = 0; i < parses.size(); ++i) {
              client::ModuleCall m;
              m.Name = Name(i);
              m.Config = Bytes("source = \"./net\"\n");
              m.ConfigRange = Where(i);
              if (!parses[i]) {
                // The body of a module call parses in both cases; a broken item differs by an
                // unfinished count expression. A good item leaves Count empty, and the walk must
                // take that as no count at all.
                m.Count = Bytes("length(");
                m.CountRange = Where(i);
              }
              resp->ModuleCalls.push_back(m);
            }
            resp->Err = err;
            return base::Error();
          };
        },
        [](client::Client& c, std::function<base::Error(int)> visit) {
          return c.WalkModuleCalls([&](const configs::ModuleCall& m) { return visit(Index(m.Name)); });
        },
        [](ClientTest* t) { EXPECT_EQ(static_cast<WalkTest*>(t)->moduleCalls_.requests.size(), 1u); }});
    return kinds;
  }
};

TEST_F(WalkTest, VisitsEveryItemInOrder) {
  for (const WalkKind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    // The kinds share one fixture, so earlier calls and log lines must not count for this one.
    Forget();
    k.answer(this, {true, true, true}, base::Error());
    std::vector<int> visited;
    base::Error err = k.run(*client_, [&](int i) {
      visited.push_back(i);
      return base::Error();
    });
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
    // One call fetches the whole answer, however many items it holds.
    EXPECT_EQ(Calls(), Strings{k.method});
    EXPECT_EQ(Logs(), Strings{k.log});
    k.check_request(this);
  }
}

// Fixes which failure wins and how many items the callback has seen by then: the call, then the
// response's Err, then item by item, parse before visit. An item is converted only after the
// callback has accepted the one before it.
TEST_F(WalkTest, FailuresInOrder) {
  struct Case {
    const char* name;
    std::vector<bool> parses;
    bool call_error;      // the host's service fails
    bool response_error;  // the response carries an Err
    int fail_at;          // the callback fails on this item; -1: never
    // Includes the item on which the callback fails, since it is noted before the error is
    // returned: failing on item 1 gives 0 and 1.
    std::vector<int> visited;
  };
  const Case cases[] = {
      {"empty answer", {}, false, false, -1, {}},
      {"call fails", {true, true}, true, false, -1, {}},
      {"Err before any item", {true, false}, false, true, -1, {}},
      // The third item would not re-parse: it is never converted.
      {"callback fails on the second", {true, true, false}, false, false, 1, {0, 1}},
      {"second item does not re-parse", {true, false, true}, false, false, -1, {0}},
  };
  for (const WalkKind& k : Kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.name);
      Forget();
      // The error has warning level and still ends the walk; the level matters only to callers
      // that pass the error to EnsureNoError.
      k.answer(this, c.parses, c.response_error ? HostError(ostrel::kWarningLevel) : base::Error());
      if (c.call_error) {
        base::Error gone = base::Error::New("runner service is gone");
        // Replace the script by a failing one for this method.
        if (std::string(k.method) == "Plugin.Attributes") {
          // The generic lambda fits the request and response types of each method, so the same
          // text serves in all four branches.
          attributes_.handler = [=](const auto&, auto*) { return gone; };
        } else if (std::string(k.method) == "Plugin.Blocks") {
          blocks_.handler = [=](const auto&, auto*) { return gone; };
        } else if (std::string(k.method) == "Plugin.Resources") {
          resources_.handler = [=](const auto&, auto*) { return gone; };
        } else {
          moduleCalls_.handler = [=](const auto&, auto*) { return gone; };
        }
      }
      const base::Error callback_error = base::Error::New("rule failed");
      std::vector<int> visited;
      base::Error err = k.run(*client_, [&](int i) {
        visited.push_back(i);
        return i == c.fail_at ? callback_error : base::Error();
      });
      EXPECT_EQ(visited, c.visited);
      EXPECT_EQ(Logs(), Strings{k.log});  // logged before the call, whatever follows
      EXPECT_EQ(Calls(), Strings{k.method});
      if (c.call_error) {
        EXPECT_EQ(err.Text(), "runner service is gone");
      } else if (c.response_error) {
        ExpectHostError(err, ostrel::kWarningLevel);
      } else if (c.fail_at >= 0) {
        // Compares info() rather than the text, which an error worded the same would also pass.
        EXPECT_EQ(err.info(), callback_error.info());
      } else if (c.visited.size() < c.parses.size()) {
        // Reached only when no other failure was scripted, so a short list of visits means that an
        // item failed to parse. The order of these branches matters, because the earlier failures
        // also leave items unvisited.
        ASSERT_NE(err.As<hcl::Diagnostics>(), nullptr) << err.Text();
        EXPECT_TRUE(err.As<hcl::Diagnostics>()->HasErrors());
      } else {
        EXPECT_TRUE(err.ok()) << err.Text();
      }
    }
  }
}

// --- Lookups -----------------------------------------------------------

TEST_F(ClientTest, BackendAbsentPresentOrFailing) {
  // No record and no Err: none, success.
  auto none = client_->Backend();
  ASSERT_TRUE(none.ok()) << none.error().Text();
  // Success with a null pointer: a missing backend is an ordinary answer, to be told apart from a
  // failed lookup.
  EXPECT_EQ(*none, nullptr);

  backend_.handler = [](const client::BackendRequest&, client::BackendResponse* resp) {
    client::Backend b;
    b.Type = "local";
    b.Config = Bytes("path = \"terraform.tfstate\"\n");
    b.ConfigRange = At("backend.tf", 3, 5, 40, 4);
    b.TypeRange = At("backend.tf", 2, 11, 20, 7);
    resp->Backend = b;
    return base::Error();
  };
  auto got = client_->Backend();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->Type, "local");
  // The type's range is kept apart from the range of the body, which starts one line further down.
  EXPECT_EQ((*got)->TypeRange, At("backend.tf", 2, 11, 20, 7));

  backend_.handler = [](const client::BackendRequest&, client::BackendResponse* resp) {
    client::Backend b;
    // The record is there but its body does not parse, so the failure arises on the client's side
    // and comes as diagnostics.
    b.Config = Bytes("path = = 1");
    b.ConfigRange = At("backend.tf", 3, 5, 40, 4);
    resp->Backend = b;
    return base::Error();
  };
  auto bad = client_->Backend();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().As<hcl::Diagnostics>(), nullptr);

  // The Err wins over a record that would not decode.
  auto inner = backend_.handler;
  // Wraps the handler before it, so the response carries both the broken record and an Err. The
  // copy is captured by value because this assignment replaces the original.
  backend_.handler = [inner](const client::BackendRequest& req, client::BackendResponse* resp) {
    base::Error ignored = inner(req, resp);
    resp->Err = HostError(ostrel::kErrorLevel);
    return ignored;
  };
  ExpectHostError(client_->Backend().error(), ostrel::kErrorLevel);

  backend_.handler = [](const client::BackendRequest&, client::BackendResponse*) {
    return base::Error::New("backend lookup failed");
  };
  EXPECT_EQ(client_->Backend().error().Text(), "backend lookup failed");
  // Five lookups with five outcomes log one line each, so the line does not depend on the result.
  EXPECT_EQ(Logs(), Strings(5, "[DEBUG] Backend"));
}

TEST_F(ClientTest, ConfigIsDecodedWhole) {
  config_.handler = [](const client::ConfigRequest&, client::ConfigResponse* resp) {
    client::Config c;
    c.Path = {"net"};
    c.Version = "1.4.0";
    // The module is optional in the record and has to be created before its fields can be set.
    c.Module.emplace();
    c.Module->SourceDir = "modules/net";
    c.Module->ProviderRequirements.emplace();
    client::Local l;
    l.Name = "prefix";
    l.Expr = Bytes("\"vz\"");
    l.ExprRange = At("locals.tf", 2, 12, 20, 4);
    c.Module->Locals["prefix"] = l;
    resp->Config = c;
    return base::Error();
  };
  auto got = client_->Config();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->Path, addrs::Module{"net"});
  EXPECT_EQ((*got)->Version->String(), "1.4.0");
  EXPECT_EQ((*got)->Module.SourceDir, "modules/net");
  // The local's expression was parsed again from its bytes; its range must still be the one in
  // locals.tf.
  EXPECT_EQ((*got)->Module.Locals.at("prefix").Expr.Range(), At("locals.tf", 2, 12, 20, 4));

  // A host that answers without a configuration gets an error, not a crash.
  config_.handler = nullptr;
  auto absent = client_->Config();
  // An empty reply is a failure here, unlike for the backend and the provider, where the same
  // reply means that there is none.
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().As<hcl::Diagnostics>(), nullptr);

  config_.handler = [](const client::ConfigRequest&, client::ConfigResponse* resp) {
    resp->Err = HostError(ostrel::kWarningLevel);
    return base::Error();
  };
  ExpectHostError(client_->Config().error(), ostrel::kWarningLevel);
  EXPECT_EQ(Logs(), Strings(3, "[DEBUG] Accessing to Config"));
}

TEST_F(ClientTest, RootProviderByName) {
  // No handler is set yet, so the reply holds no provider: success with a null pointer.
  auto none = client_->RootProvider("vidozud");
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_EQ(*none, nullptr);

  rootProvider_.handler = [](const client::RootProviderRequest& req, client::RootProviderResponse* resp) {
    client::Provider p;
    // Echoes the requested name, so the check on the result also shows that the name reached the
    // host.
    p.Name = req.Name;
    p.Version = ">= 3.0";
    p.VersionRange = At("providers.tf", 2, 13, 30, 8);
    p.Config = Bytes("features {}\n");
    p.ConfigRange = At("providers.tf", 3, 3, 42, 1);
    resp->Provider = p;
    return base::Error();
  };
  auto got = client_->RootProvider("vidozud");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->Name, "vidozud");
  EXPECT_EQ(version::String((*got)->Version.Required), ">= 3.0");

  rootProvider_.handler = [](const client::RootProviderRequest&, client::RootProviderResponse* resp) {
    client::Provider p;
    p.Version = "three";
    p.VersionRange = At("providers.tf", 2, 13, 30, 5);
    resp->Provider = p;
    return base::Error();
  };
  auto bad = client_->RootProvider("vidozud");
  ASSERT_FALSE(bad.ok());
  // The position comes from the version range sent by the host: it starts at column 13 and covers
  // the five letters of three, hence 13-18.
  EXPECT_EQ(bad.error().Text(),
            "providers.tf:2,13-18: Failed to reparse version constraint; Version constraint 'three' parse error: "
            "Malformed constraint: three");

  // Three lookups, three requests: the client asks the host again although the name is the same.
  ASSERT_EQ(rootProvider_.requests.size(), 3u);
  EXPECT_EQ(rootProvider_.requests[0].Name, "vidozud");
  EXPECT_EQ(Logs(), Strings(3, "[DEBUG] Accessing to the `vidozud` provider config in the root module"));
}

// --- File --------------------------------------------------------------

TEST_F(ClientTest, FileIsParsedUnderTheAskedName) {
  // The host's range names another file and starts further in.
  ServeFile("main.tf", "size = 300\n", {5, 1, 100}, "elsewhere.tf");
  auto f = client_->File("main.tf");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->Bytes(), "size = 300\n");
  hcl::Diagnostics diags;
  auto attrs = f->Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 1u);
  // The start {5, 1, 100} shifts each position while the file name is the one asked for. The value
  // follows "size = ", seven bytes, so it begins at column 8 and byte 107.
  EXPECT_EQ(attrs[0].NameRange, At("main.tf", 5, 1, 100, 4));
  EXPECT_EQ(attrs[0].Expr.Range(), At("main.tf", 5, 8, 107, 3));
  ASSERT_EQ(file_.requests.size(), 1u);
  EXPECT_EQ(file_.requests[0].Filename, "main.tf");

  // JSON syntax by the asked name's suffix.
  ServeFile("main.tf.json", "{\"locals\": {\"a\": 1}}", {1, 1, 0}, "main.tf");
  // The range names main.tf, but the asked name ends in .tf.json and decides the syntax.
  f = client_->File("main.tf.json");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_TRUE(f->Body.IsJSON());

  // A file ending in a heredoc's closing marker is retried with a line feed.
  ServeFile("main.tf", "a = <<EOT\nx\nEOT");
  f = client_->File("main.tf");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  // The added line feed is part of the bytes the file reports, so they are one byte longer than
  // what the host sent.
  EXPECT_EQ(f->Bytes(), "a = <<EOT\nx\nEOT\n");
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ClientTest, FileFailures) {
  struct Case {
    const char* name;
    std::string asked;
    // What the host serves under the asked name; when empty, it serves only other.tf and the fetch
    // fails.
    std::string served;  // empty: the host fails
    std::string error;   // empty: diagnostics
  };
  const Case cases[] = {
      {"host fails", "main.tf", "", "no such file: main.tf"},
      {"unexpected name, asked after the host answered", "main.hcl", "a = 1\n", "Unexpected file: main.hcl"},
      {"upper-case suffix", "MAIN.TF", "a = 1\n", "Unexpected file: MAIN.TF"},
      {"does not parse", "main.tf", "a = = 1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    if (c.served.empty()) {
      ServeFile("other.tf", "");
    } else {
      ServeFile(c.asked, c.served);
    }
    auto f = client_->File(c.asked);
    ASSERT_FALSE(f.ok());
    if (c.error.empty()) {
      EXPECT_NE(f.error().As<hcl::Diagnostics>(), nullptr) << f.error().Text();
    } else {
      EXPECT_EQ(f.error().Text(), c.error);
    }
    // One fetch in each case: a name with an unsuitable suffix is refused only after the host has
    // answered, and .TF is not taken for .tf.
    EXPECT_EQ(Calls(), Strings{"Plugin.File"});
  }
}

// A file's parse is kept between operations only while the host serves the
// same bytes, from the same start, under the same name.
TEST_F(ClientTest, FileIsParsedAgainWhenWhatTheHostServesChanges) {
  std::string content = "size = 300\n";
  hcl::Pos start{1, 1, 0};
  std::string range_file = "main.tf";
  // Captures by reference, so changing content, start or range_file below changes the next answer
  // without setting a new handler.
  file_.handler = [&](const client::FileRequest& req, client::FileResponse* resp) {
    resp->Bytes = Bytes(content);
    resp->Range = hcl::Range{range_file, start, start};
    return base::Error();
  };
  // The single attribute's name range and value, read from a fresh fetch.
  auto attribute = [&](const std::string& name) -> std::pair<hcl::Range, std::string> {
    auto f = client_->File(name);
    // Failures are turned into text in place of the value, so that a failed comparison prints what
    // went wrong.
    if (!f.ok()) return {hcl::Range{}, "error: " + f.error().Text()};
    hcl::Diagnostics diags;
    auto attrs = f->Body.JustAttributes(diags);
    if (attrs.size() != 1) return {hcl::Range{}, "attributes: " + std::to_string(attrs.size())};
    cty::Value v = attrs[0].Expr.Evaluate(diags);
    return {attrs[0].NameRange, v.GoString()};
  };
  using Seen = std::pair<hcl::Range, std::string>;
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 1, 1, 0, 4), cty::NumberIntVal(300).GoString()}));
  // Nothing has changed since the call before, so this is the case in which a kept parse may be
  // used; the result must be the same.
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 1, 1, 0, 4), cty::NumberIntVal(300).GoString()}));
  content = "size = 301\n";  // one byte, same length
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 1, 1, 0, 4), cty::NumberIntVal(301).GoString()}));
  start = {4, 1, 50};  // same bytes further in
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 4, 1, 50, 4), cty::NumberIntVal(301).GoString()}));
  range_file = "elsewhere.tf";  // the host's range names another file: ignored
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 4, 1, 50, 4), cty::NumberIntVal(301).GoString()}));
  // The bytes and the start are unchanged but the name is new. A parse kept for main.tf must not
  // be handed out, since its ranges carry the old name.
  EXPECT_EQ(attribute("other.tf"), (Seen{At("other.tf", 4, 1, 50, 4), cty::NumberIntVal(301).GoString()}));
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 4, 1, 50, 4), cty::NumberIntVal(301).GoString()}));

  // A syntax error that appears between two fetches surfaces, and the fixed
  // file parses again.
  content = "size = = 301\n";
  auto broken = client_->File("main.tf");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().As<hcl::Diagnostics>(), nullptr) << broken.error().Text();
  std::string value = "kept";
  // The file is fetched and parsed before the evaluation is sent, so the syntax error ends the
  // operation and the target keeps its value.
  EXPECT_NE(client_->EvaluateExpr(ExprIn("size = 301\n", "301"), &value, nullptr).As<hcl::Diagnostics>(), nullptr);
  EXPECT_EQ(value, "kept");
  content = "size = 301\n";
  EXPECT_EQ(attribute("main.tf"), (Seen{At("main.tf", 4, 1, 50, 4), cty::NumberIntVal(301).GoString()}));

  // The expression sent is cut from the bytes of this fetch.
  start = {1, 1, 0};
  const hcl::Expression expr = ExprIn(content, "301");
  // Changed after the expression was parsed: its range still covers bytes 7 to 10, where the file
  // now says 302.
  content = "size = 302\n";
  evalExpr_.handler = [](const client::EvalExprRequest& req, client::EvalExprResponse* resp) {
    // Returns the bytes it was sent, so the evaluated text shows what the client cut out of the
    // file.
    resp->Val.value = cty::StringVal(Str(req.Expr));
    return base::Error();
  };
  ASSERT_TRUE(client_->EvaluateExpr(expr, &value, nullptr).ok());
  EXPECT_EQ(value, "302");
  // Eight attribute reads, the broken fetch and two evaluations make eleven.
  EXPECT_EQ(file_.requests.size(), 11u);  // one fetch per operation, always
}

// One client for a whole script of operations (parses reused) against a new
// client for every operation (nothing to reuse): the host sees the same
// calls with the same requests, and the rule the same results.
TEST_F(ClientTest, ReusedParsesChangeNothingTheHostOrARuleSees) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) {
    std::string text;
    for (int j = 0; j <= i; ++j) text += "# line " + std::to_string(j) + "\n";
    files["f" + std::to_string(i) + ".tf"] = text + kMainTf;
  }
  files["j.tf.json"] = "{\"resource\": {\"vidozud_vm\": {\"a\": {\"name\": \"abc\", \"size\": 300}}}}";
  file_.handler = [&](const client::FileRequest& req, client::FileResponse* resp) {
    auto it = files.find(req.Filename);
    if (it == files.end()) return base::Error::New("no such file: " + req.Filename);
    resp->Bytes = Bytes(it->second);
    resp->Range = hcl::Range{req.Filename, {1, 1, 0}, {1, 1, 0}};
    return base::Error();
  };
  evalExpr_.handler = [](const client::EvalExprRequest& req, client::EvalExprResponse* resp) {
    // Adds the range to the echoed bytes, so that a wrong position shows in the rule's result as
    // well as in the request.
    resp->Val.value = cty::StringVal(Str(req.Expr) + "@" + req.ExprRange.String());
    return base::Error();
  };
  isNullExpr_.handler = [](const client::IsNullExprRequest& req, client::IsNullExprResponse* resp) {
    resp->Ret = Str(req.Expr) == "300";
    return base::Error();
  };
  // Names visited: in runs, alternating, and more than are kept at once.
  const Strings order = {"f0.tf", "f0.tf", "f1.tf", "f0.tf", "f1.tf", "f2.tf", "f3.tf", "f4.tf", "f5.tf",
                         "f0.tf", "j.tf.json", "f5.tf", "j.tf.json", "missing.tf", "f5.tf", "f5.tf"};
  auto expr_in = [&](const std::string& name, const std::string& needle) {
    // This file is unknown to the host, so the expression is taken from the standard text under
    // the missing name.
    if (name == "missing.tf") return ExprIn(kMainTf, needle, name);
    std::string want = name == "j.tf.json" && needle == "\"abc\"" ? "\"abc\"" : needle;
    client::ParsedExpression p =
        client::parseExpression(want, name, PosOf(files[name], want));
    return p.expr;
  };
  // What one run showed to both sides: the calls and requests at the host, and the results as a
  // rule gets them.
  struct Record {
    Strings calls, results;
    std::vector<client::EvalExprRequest> evals;
    std::vector<client::IsNullExprRequest> nulls;
    std::vector<client::EmitIssueRequest> issues;
  };
  auto run = [&](bool fresh) {
    Forget();
    // file_.requests is not cleared, so it adds up over both runs: 16 names, 2 expressions, 4
    // operations and 2 runs make 256 fetches.
    evalExpr_.requests.clear();
    isNullExpr_.requests.clear();
    emitIssue_.requests.clear();
    Record rec;
    clienttest::RecordingRule rule;
    for (const std::string& name : order) {
      for (const char* needle : {"\"abc\"", "300"}) {
        // Parsed directly and not through the client, so this step adds no fetch to the counts.
        const hcl::Expression expr = expr_in(name, needle);
        // A new client on the same connection has no parse to reuse, while the fake host goes on
        // recording as before.
        if (fresh) client_ = std::make_unique<client::Client>(rpc_.get());
        std::string text;
        base::Error err = client_->EvaluateExpr(expr, &text, nullptr);
        rec.results.push_back(err.ok() ? text : "error: " + err.Text());
        if (fresh) client_ = std::make_unique<client::Client>(rpc_.get());
        auto is_null = client_->IsNullExpr(expr);
        rec.results.push_back(is_null.ok() ? (*is_null ? "null" : "not null") : "error: " + is_null.error().Text());
        if (fresh) client_ = std::make_unique<client::Client>(rpc_.get());
        rec.results.push_back(client_->EmitIssueOnExpr(rule, "m", expr).Text());
        if (fresh) client_ = std::make_unique<client::Client>(rpc_.get());
        auto f = client_->File(name);
        rec.results.push_back(f.ok() ? std::string(f->Bytes()) + "|" + f->Body.SrcRange().String()
                                     : "error: " + f.error().Text());
      }
    }
    rec.calls = Calls();
    rec.evals = evalExpr_.requests;
    rec.nulls = isNullExpr_.requests;
    rec.issues = emitIssue_.requests;
    return rec;
  };
  const Record reused = run(false);
  // Leaves a new client behind, which is why the run that reuses parses goes first, with the
  // fixture's single client.
  const Record fresh = run(true);
  EXPECT_EQ(reused.calls, fresh.calls);
  EXPECT_EQ(reused.results, fresh.results);
  // The sizes are asserted before the loop, which indexes both lists by the length of one.
  ASSERT_EQ(reused.evals.size(), fresh.evals.size());
  for (size_t i = 0; i < reused.evals.size(); ++i) {
    EXPECT_EQ(reused.evals[i].Expr, fresh.evals[i].Expr);
    EXPECT_EQ(reused.evals[i].ExprRange, fresh.evals[i].ExprRange);
  }
  ASSERT_EQ(reused.nulls.size(), fresh.nulls.size());
  for (size_t i = 0; i < reused.nulls.size(); ++i) {
    EXPECT_EQ(reused.nulls[i].Expr, fresh.nulls[i].Expr);
    EXPECT_EQ(reused.nulls[i].Range, fresh.nulls[i].Range);
  }
  ASSERT_EQ(reused.issues.size(), fresh.issues.size());
  for (size_t i = 0; i < reused.issues.size(); ++i) {
    EXPECT_EQ(reused.issues[i].Expr, fresh.issues[i].Expr);
    EXPECT_EQ(reused.issues[i].Location, fresh.issues[i].Location);
  }
  // Every operation fetched its file; the missing one failed each time.
  EXPECT_EQ(file_.requests.size(), 2 * order.size() * 2 * 4);
  // For each of the two expressions, the evaluation, the null test and the fetch report this text.
  // The emission fails too, but its text is recorded without the "error: " in front and is not
  // counted.
  EXPECT_EQ(std::count(reused.results.begin(), reused.results.end(), "error: no such file: missing.tf"), 2 * 3);
  // The missing file never gets as far as an evaluation, so 15 of the 16 names send two requests
  // each.
  EXPECT_EQ(reused.evals.size(), (order.size() - 1) * 2);
}

// --- DecodeRuleConfig --------------------------------------------------

struct RuleSettings {
  bool enabled = false;
  int64_t limit = 0;
  // Optional, so a body without it still decodes, and the absence can be told from an empty text.
  std::optional<std::string> note;
};

TEST_F(ClientTest, DecodeRuleConfig) {
  hcl::RecordSchema<RuleSettings> schema;
  schema.Attr("enabled", &RuleSettings::enabled).Attr("limit", &RuleSettings::limit).Attr("note", &RuleSettings::note);
  // Counts the runs of the decoder, which shows whether a failure came before it or from it.
  int decodes = 0;
  RuleSettings settings;
  // A mark no answer here sets, so finding it unchanged proves that the settings were not written.
  settings.limit = -1;
  auto decode = [&](const hcl::Body& body) {
    ++decodes;
    return schema.Decode(body, &settings);
  };
  auto answer = [this](bool exists, std::string body, base::Error err = {}) {
    ruleConfig_.handler = [=](const client::RuleConfigRequest&, client::RuleConfigResponse* resp) {
      resp->Exists = exists;
      resp->Config = Bytes(body);
      // The rule configuration file is no ".tf" file; its name is not looked at.
      resp->Range = hcl::Range{".ostrel.hcl", {3, 3, 40}, {5, 1, 80}};
      resp->Err = err;
      return base::Error();
    };
  };

  // No block: success without parsing, even with bytes that would not parse.
  answer(false, "enabled = = true");
  EXPECT_TRUE(client_->DecodeRuleConfig("test_rule", decode).ok());
  // Neither the parser nor the decoder may run, although the answer carries bytes.
  EXPECT_EQ(decodes, 0);
  EXPECT_EQ(settings.limit, -1);

  answer(true, "enabled = true\nlimit = 5\n");
  base::Error err = client_->DecodeRuleConfig("test_rule", decode);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(decodes, 1);
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.limit, 5);
  EXPECT_FALSE(settings.note.has_value());

  // A decoding problem, reported at its true position.
  answer(true, "enabled = true\nlimit = \"many\"\n");
  err = client_->DecodeRuleConfig("test_rule", decode);
  const hcl::Diagnostics* diags = err.As<hcl::Diagnostics>();
  ASSERT_NE(diags, nullptr) << err.Text();
  EXPECT_EQ((*diags)[0].Summary, "Unsuitable value type");
  EXPECT_EQ((*diags)[0].Subject->Filename, ".ostrel.hcl");
  EXPECT_EQ((*diags)[0].Subject->Start.Line, 4);

  // Parse problems end it before the decoder runs; the body is parsed once,
  // with nothing appended (a closing heredoc marker at the very end stays
  // unterminated).
  decodes = 0;
  for (const char* body : {"enabled = = true\n", "note = <<EOT\nx\nEOT"}) {
    answer(true, body);
    err = client_->DecodeRuleConfig("test_rule", decode);
    ASSERT_NE(err.As<hcl::Diagnostics>(), nullptr) << body;
    EXPECT_EQ(decodes, 0);
  }

  // The host's Err comes first, whatever Exists says.
  answer(false, "", HostError(ostrel::kErrorLevel));
  ExpectHostError(client_->DecodeRuleConfig("test_rule", decode), ostrel::kErrorLevel);

  ruleConfig_.handler = [](const client::RuleConfigRequest&, client::RuleConfigResponse*) {
    return base::Error::New("no rule config");
  };
  EXPECT_EQ(client_->DecodeRuleConfig("test_rule", decode).Text(), "no rule config");
  // All the calls, the failed ones included, asked for the same rule name.
  for (const auto& req : ruleConfig_.requests) EXPECT_EQ(req.Name, "test_rule");
  EXPECT_TRUE(Logs().empty());
}

// --- Evaluation --------------------------------------------------------

// One target kind: makes the variable, evaluates into it and prints it.
struct Conversion {
  const char* name;
  cty::Value value;
  // Evaluates into a fresh variable and prints it afterwards, on failure too, so that a changed
  // target does not go unnoticed.
  std::function<base::Error(client::Client&, const hcl::Expression&, std::string* after)> run;
  std::string ret_name;  // the encoding's name for the target's kind
  std::string cause;    // empty: success
  // On failure this is the starting value, since a failed conversion must leave the target alone.
  std::string after;
};

template <class T>
std::string Print(const T& v) {
  // The order of the branches matters: bool and double are arithmetic types as well and have to be
  // caught before the integer branch.
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return v ? *v : "<absent>";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    return std::to_string(v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else {
    std::string out;
    // What is left is a list, printed element by element with commas: a and b give "a,b", and an
    // empty list gives nothing.
    for (const auto& e : v) out += (out.empty() ? "" : ",") + Print(e);
    return out;
  }
}

template <class T>
auto Into(T initial) {
  // Hides the target's type behind one signature, so that cases of different types fit in one
  // table. The starting value is held by copy and each run begins with it again.
  return [initial](client::Client& c, const hcl::Expression& e, std::string* after) {
    T target = initial;
    base::Error err = c.EvaluateExpr(e, &target, nullptr);
    *after = Print(target);
    return err;
  };
}

TEST_F(ClientTest, EvaluateExprConversions) {
  ServeFile("main.tf", kMainTf);
  const hcl::Expression expr = ExprIn(kMainTf, "300");
  const std::string int64_range = "value must be a whole number, between -9223372036854775808 and 9223372036854775807";
  // Each case pairs the host's value with a target type. Numbers must fit the target exactly: 300
  // is too large for int8, 1.5 is not whole, and nothing is rounded or clipped. Text and numbers
  // are not converted into each other. In the list of 1 and 1.5 the first element would fit, but
  // the target must still keep its old 9.
  const Conversion cases[] = {
      {"string", cty::StringVal("abc"), Into<std::string>("old"), "string", "", "abc"},
      {"number into string", cty::NumberIntVal(1), Into<std::string>("old"), "string", "string value is required",
       "old"},
      {"null into string", cty::NullVal(cty::Type::String()), Into<std::string>("old"), "string",
       "null value is not allowed", "old"},
      {"null into optional", cty::NullVal(cty::Type::String()), Into<std::optional<std::string>>("x"), "string", "",
       "<absent>"},
      {"string into optional", cty::StringVal("y"), Into<std::optional<std::string>>(std::nullopt), "string", "", "y"},
      {"300 into int8", cty::NumberIntVal(300), Into<int8_t>(1), "int8",
       "value must be a whole number, between -128 and 127", "1"},
      {"1.5 into int64", cty::NumberFloatVal(1.5), Into<int64_t>(7), "int64", int64_range, "7"},
      {"42 into int64", cty::NumberIntVal(42), Into<int64_t>(7), "int64", "", "42"},
      {"-1 into uint8", cty::NumberIntVal(-1), Into<uint8_t>(3), "uint8",
       "value must be a whole number, between 0 and 255 inclusive", "3"},
      {"1.5 into double", cty::NumberFloatVal(1.5), Into<double>(0), "float64", "", std::to_string(1.5)},
      {"bool", cty::True(), Into<bool>(false), "bool", "", "true"},
      {"string into bool", cty::StringVal("true"), Into<bool>(false), "bool", "bool value is required", "false"},
      {"list of strings", cty::ListVal({cty::StringVal("a"), cty::StringVal("b")}),
       Into<std::vector<std::string>>({"z"}), "[]string", "", "a,b"},
      {"list with a bad element", cty::ListVal({cty::NumberIntVal(1), cty::NumberFloatVal(1.5)}),
       Into<std::vector<int64_t>>({9}), "[]int64", int64_range, "9"},
      {"string into list", cty::StringVal("a"), Into<std::vector<double>>({}), "[]float64",
       "list or set value is required", ""},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // The size is asserted to be 1 below, and Forget does not empty this list.
    evalExpr_.requests.clear();
    const cty::Value value = c.value;
    evalExpr_.handler = [value](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
      resp->Val.value = value;
      return base::Error();
    };
    std::string after;
    base::Error err = c.run(*client_, expr, &after);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(Calls(), (Strings{"Plugin.File", "Plugin.EvalExpr"}));
    ASSERT_EQ(evalExpr_.requests.size(), 1u);
    // The request tells the host the kind of the target, taken from the C++ type and written in
    // the encoding's own names.
    EXPECT_EQ(evalExpr_.requests[0].Ret.name(), c.ret_name);
    if (c.cause.empty()) {
      EXPECT_TRUE(err.ok()) << err.Text();
      EXPECT_TRUE(Logs().empty());
      continue;
    }
    const ostrel::Error* e = err.As<ostrel::Error>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code, "E:TypeMismatch");
    EXPECT_EQ(e->Level, "Error");
    EXPECT_EQ(e->Message, "Invalid type expression in main.tf:3");
    EXPECT_EQ(e->Cause.Text(), c.cause);
    // The mismatch is both logged and returned, and the logged line joins message and cause in one
    // text.
    EXPECT_EQ(Logs(), Strings{"[ERROR] Invalid type expression in main.tf:3; " + c.cause});
  }
}

TEST_F(ClientTest, EvaluateExprRequest) {
  ServeFile("main.tf", kMainTf);
  const hcl::Expression expr = ExprIn(kMainTf, "\"abc\"");
  evalExpr_.handler = [](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
    resp->Val.value = cty::StringVal("evaluated");
    return base::Error();
  };

  std::string text;  // never set: the empty text travels
  ASSERT_TRUE(client_->EvaluateExpr(expr, &text, nullptr).ok());
  EXPECT_EQ(text, "evaluated");
  // The target's value before the evaluation travels with the request, so 7 is expected there
  // although the result is 8.
  int64_t number = 7;
  evalExpr_.handler = [](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
    resp->Val.value = cty::NumberIntVal(8);
    return base::Error();
  };
  const cty::Type want = cty::Type::Number();
  ASSERT_TRUE(client_->EvaluateExpr(expr, &number, &want).ok());
  EXPECT_EQ(number, 8);

  ASSERT_EQ(evalExpr_.requests.size(), 2u);
  const client::EvalExprRequest& first = evalExpr_.requests[0];
  EXPECT_EQ(Str(first.Expr), "\"abc\"");
  EXPECT_EQ(first.ExprRange, expr.Range());
  EXPECT_EQ(first.ExprRange, At("main.tf", 2, 10, 37, 5));
  // Passing no wanted type sends a nil type, while the second request carries the number type it
  // was given.
  EXPECT_TRUE(first.Type.type.IsNil());
  ASSERT_NE(first.Ret.Get<std::string>(), nullptr);
  EXPECT_EQ(*first.Ret.Get<std::string>(), "");
  EXPECT_EQ(first.Ret.name(), "string");
  const client::EvalExprRequest& second = evalExpr_.requests[1];
  EXPECT_EQ(second.Type.type, cty::Type::Number());
  ASSERT_NE(second.Ret.Get<int64_t>(), nullptr);
  // Still 7 after the evaluation wrote 8, so the request held a copy of the old value.
  EXPECT_EQ(*second.Ret.Get<int64_t>(), 7);
  EXPECT_EQ(second.Ret.name(), "int64");
  ASSERT_EQ(file_.requests.size(), 2u);
  EXPECT_EQ(file_.requests[1].Filename, "main.tf");

  // The root-context variant differs only in its method.
  evalExprOnRootCtx_.handler = [](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
    resp->Val.value = cty::StringVal("root");
    return base::Error();
  };
  // The calls made so far are dropped, so the next check covers only the variant in the root
  // context.
  Forget();
  ASSERT_TRUE(client_->EvaluateExprOnRootCtx(expr, &text, nullptr).ok());
  EXPECT_EQ(text, "root");
  EXPECT_EQ(Calls(), (Strings{"Plugin.File", "Plugin.EvalExprOnRootCtx"}));
  ASSERT_EQ(evalExprOnRootCtx_.requests.size(), 1u);
  // The same variable is used again, so the request carries what the first evaluation stored in
  // it.
  EXPECT_EQ(*evalExprOnRootCtx_.requests[0].Ret.Get<std::string>(), "evaluated");
}

// What the record encoding cannot carry never reaches the conversion: a
// wanted type of the dynamic pseudo-type fails here before anything is sent
// (the host could not read it), and an unknown value makes the host's reply
// fail, which ends the connection.
TEST_F(ClientTest, ValuesTheEncodingCannotCarry) {
  ServeFile("main.tf", kMainTf);
  const hcl::Expression expr = ExprIn(kMainTf, "300");
  std::string text = "kept";
  const cty::Type dynamic = cty::Type::Dynamic();
  // Encoding the wanted type fails on the client's side. By then the file has been fetched, which
  // is the only call the host sees.
  base::Error err = client_->EvaluateExpr(expr, &text, &dynamic);
  EXPECT_NE(err.Text().find("cty.pseudoTypeDynamic"), std::string::npos) << err.Text();
  EXPECT_EQ(Calls(), Strings{"Plugin.File"});

  // The client is still usable.
  evalExpr_.handler = [](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
    resp->Val.value = cty::UnknownVal(cty::Type::String());
    return base::Error();
  };
  Forget();
  err = client_->EvaluateExpr(expr, &text, nullptr);
  EXPECT_FALSE(err.ok());  // the stream's end, as the RPC layer words it
  // The failure belongs to the connection and not to the evaluation, so it must not look like an
  // error that the host reported.
  EXPECT_EQ(err.As<ostrel::Error>(), nullptr) << err.Text();
  EXPECT_EQ(text, "kept");
  // The request did arrive; what failed was writing the reply.
  EXPECT_EQ(Calls(), (Strings{"Plugin.File", "Plugin.EvalExpr"}));
  // rfind from position 0 returns 0 only if the line begins with "[ERROR]". No type mismatch may
  // be logged, because no value came back to convert.
  for (const std::string& line : Logs()) EXPECT_NE(line.rfind("[ERROR]", 0), 0u) << line;
  // From here on the connection cannot be used, so even a plain fetch fails.
  EXPECT_EQ(client_->File("main.tf").error().Text(), "connection is shut down");
}

TEST_F(ClientTest, EvaluateExprFailureOrder) {
  const hcl::Expression expr = ExprIn(kMainTf, "\"abc\"");
  struct Case {
    const char* name;
    // Sets up the host just before the case runs, because the cases share one fixture and each
    // replaces the handlers of the one before.
    std::function<void()> script;
    hcl::Expression expr;
    Strings calls;
    std::string error;  // empty: diagnostics; "host": the host's Error
  };
  // Builds a script with an error for the call and one for the response, next to a value that
  // would not convert. Whichever the client reports shows what it looks at first.
  auto eval_returns = [this](base::Error call_err, base::Error resp_err) {
    return [=, this] {
      ServeFile("main.tf", kMainTf);
      evalExpr_.handler = [=](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
        resp->Val.value = cty::NumberIntVal(1);  // would not fit a text either
        resp->Err = resp_err;
        return call_err;
      };
    };
  };
  // The cases follow the order of the steps: fetch, parse, call, response, conversion. In the
  // fourth the call's own error wins over the Err, and in the last the Err wins over the value's
  // type mismatch.
  const Case cases[] = {
      {"file fetch fails", [this] { ServeFile("other.tf", kMainTf); }, expr, {"Plugin.File"},
       "no such file: main.tf"},
      {"file does not re-parse", [this] { ServeFile("main.tf", "resource {"); }, expr, {"Plugin.File"}, ""},
      {"file of another kind", [this] { ServeFile("main.hcl", kMainTf); }, hcl::Expression::Static(cty::StringVal("abc"), At("main.hcl", 2, 10, 37, 5)),
       {"Plugin.File"}, "Unexpected file: main.hcl"},
      {"call fails", eval_returns(base::Error::New("evaluation crashed"), HostError(ostrel::kErrorLevel)), expr,
       {"Plugin.File", "Plugin.EvalExpr"}, "evaluation crashed"},
      {"Err before conversion", eval_returns(base::Error(), HostError(ostrel::kWarningLevel)), expr,
       {"Plugin.File", "Plugin.EvalExpr"}, "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    c.script();
    std::string target = "kept";
    base::Error err = client_->EvaluateExpr(c.expr, &target, nullptr);
    // Whichever step fails, the caller's variable stays as it was.
    EXPECT_EQ(target, "kept");
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_TRUE(Logs().empty());  // only a type mismatch is logged
    if (c.error == "host") {
      ExpectHostError(err, ostrel::kWarningLevel);
    } else if (c.error.empty()) {
      EXPECT_NE(err.As<hcl::Diagnostics>(), nullptr) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.error);
    }
  }
}

TEST_F(ClientTest, WarningFromTheHostSkipsTheAttribute) {
  ServeFile("main.tf", kMainTf);
  evalExpr_.handler = [](const client::EvalExprRequest&, client::EvalExprResponse* resp) {
    // Warning level is how the host says that an attribute cannot be judged yet.
    resp->Err = ostrel::MakeError("E:Unknown", ostrel::kWarningLevel, "value is not known yet");
    return base::Error();
  };
  std::string value;
  base::Error err = client_->EvaluateExpr(ExprIn(kMainTf, "\"abc\""), &value, nullptr);
  ASSERT_NE(err.As<ostrel::Error>(), nullptr);
  EXPECT_EQ(err.As<ostrel::Error>()->Level, "Warning");
  bool ran = false;
  // A warning is swallowed: the result is success, and the callback that would judge the value
  // does not run.
  EXPECT_TRUE(client_->EnsureNoError(err, [&] {
                       ran = true;
                       return base::Error::New("judged");
                     }).ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(emitIssue_.requests.empty());
  // Without an error the callback runs and its own result is passed on.
  EXPECT_EQ(client_->EnsureNoError(base::Error(), [] { return base::Error::New("judged"); }).Text(), "judged");
}

// --- IsNullExpr --------------------------------------------------------

TEST_F(ClientTest, IsNullExpr) {
  ServeFile("main.tf", kMainTf);
  const hcl::Expression expr = ExprIn(kMainTf, "300");
  // Both answers are tried, so a result that ignored the reply would fail one of them.
  for (bool ret : {true, false}) {
    isNullExpr_.handler = [ret](const client::IsNullExprRequest&, client::IsNullExprResponse* resp) {
      resp->Ret = ret;
      return base::Error();
    };
    auto got = client_->IsNullExpr(expr);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, ret);
  }
  ASSERT_EQ(isNullExpr_.requests.size(), 2u);
  // As for an evaluation, the host gets the bytes cut from the file together with their range.
  EXPECT_EQ(Str(isNullExpr_.requests[0].Expr), "300");
  EXPECT_EQ(isNullExpr_.requests[0].Range, expr.Range());

  // The host's Err comes back as it is, whatever Ret says.
  isNullExpr_.handler = [](const client::IsNullExprRequest&, client::IsNullExprResponse* resp) {
    resp->Ret = true;
    resp->Err = HostError(ostrel::kWarningLevel);
    return base::Error();
  };
  // Even a warning is returned as an error here; whether to skip the attribute is left to the
  // caller.
  ExpectHostError(client_->IsNullExpr(expr).error(), ostrel::kWarningLevel);

  isNullExpr_.handler = [](const client::IsNullExprRequest&, client::IsNullExprResponse*) {
    return base::Error::New("null test failed");
  };
  EXPECT_EQ(client_->IsNullExpr(expr).error().Text(), "null test failed");

  Forget();
  ServeFile("other.tf", kMainTf);
  EXPECT_EQ(client_->IsNullExpr(expr).error().Text(), "no such file: main.tf");
  // The file is fetched first, so without it the null test is not sent.
  EXPECT_EQ(Calls(), Strings{"Plugin.File"});
  EXPECT_TRUE(Logs().empty());
}

// --- Emission ----------------------------------------------------------

TEST_F(ClientTest, EmitIssueOnExprSendsTheExpression) {
  ServeFile("main.tf", kMainTf);
  const hcl::Expression expr = ExprIn(kMainTf, "\"abc\"");
  clienttest::RecordingRule rule;
  base::Error err = client_->EmitIssueOnExpr(rule, "\"abc\" is an invalid value as name", expr);
  ASSERT_TRUE(err.ok()) << err.Text();
  // The rule is read through its four accessors, once each and in this order, to fill the copy
  // that is sent. The host sees that copy and not the rule object.
  EXPECT_EQ(rule.asked, (Strings{"Name", "Enabled", "Severity", "Link"}));
  EXPECT_EQ(Calls(), (Strings{"Plugin.File", "Plugin.EmitIssue"}));
  ASSERT_EQ(emitIssue_.requests.size(), 1u);
  const client::EmitIssueRequest& req = emitIssue_.requests[0];
  EXPECT_EQ(req.Rule.Name(), "test_rule");
  EXPECT_TRUE(req.Rule.Enabled());
  EXPECT_EQ(req.Rule.Severity(), "Error");
  EXPECT_EQ(req.Rule.Link(), "https://example.org/rules/test_rule.md");
  EXPECT_EQ(req.Message, "\"abc\" is an invalid value as name");
  // For an issue on an expression, the place shown and the expression's range are the same.
  EXPECT_EQ(req.Location, expr.Range());
  EXPECT_EQ(req.ExprRange, expr.Range());
  EXPECT_EQ(Str(req.Expr), "\"abc\"");

  // Without the file nothing is sent and the rule is not asked.
  Forget();
  clienttest::RecordingRule unasked;
  ServeFile("other.tf", kMainTf);
  EXPECT_EQ(client_->EmitIssueOnExpr(unasked, "m", expr).Text(), "no such file: main.tf");
  // The fetch comes before the rule is read, so a failed fetch costs the rule nothing.
  EXPECT_TRUE(unasked.asked.empty());
  EXPECT_EQ(Calls(), Strings{"Plugin.File"});

  ServeFile("main.tf", kMainTf);
  emitIssue_.handler = [](const client::EmitIssueRequest&, gob::Interface*) {
    return base::Error::New("issue refused");
  };
  EXPECT_EQ(client_->EmitIssueOnExpr(rule, "m", expr).Text(), "issue refused");
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ClientTest, EmitIssueAtAPlainRange) {
  clienttest::RecordingRule rule;
  const hcl::Range where = At("main.tf", 3, 3, 44, 4);
  ASSERT_TRUE(client_->EmitIssue(rule, "bad size", where).ok());
  EXPECT_EQ(rule.asked, (Strings{"Name", "Enabled", "Severity", "Link"}));
  // Without an expression there are no bytes to cut out, so the issue is sent without fetching the
  // file.
  EXPECT_EQ(Calls(), Strings{"Plugin.EmitIssue"});
  ASSERT_EQ(emitIssue_.requests.size(), 1u);
  const client::EmitIssueRequest& req = emitIssue_.requests[0];
  EXPECT_EQ(req.Rule.Name(), "test_rule");
  EXPECT_EQ(req.Message, "bad size");
  EXPECT_EQ(req.Location, where);
  // The expression and its range stay empty, and the place is given by Location alone.
  EXPECT_TRUE(req.Expr.empty());
  EXPECT_EQ(req.ExprRange, hcl::Range{});

  emitIssue_.handler = [](const client::EmitIssueRequest&, gob::Interface*) {
    return base::Error::New("issue refused");
  };
  EXPECT_EQ(client_->EmitIssue(rule, "m", where).Text(), "issue refused");
  EXPECT_TRUE(Logs().empty());
}

// A walk whose callback evaluates and emits, as the rules do: the nested
// exchanges do not disturb the walk.
TEST_F(ClientTest, NestedCallsInsideAWalk) {
  ServeFile("main.tf", kMainTf);
  attributes_.handler = [](const client::AttributesRequest&, client::AttributesResponse* resp) {
    for (const char* needle : {"\"abc\"", "300"}) {
      hcl::Pos at = PosOf(kMainTf, needle);
      // The range has no length; the expression gets its end when its bytes are parsed, which is
      // how all of 300 is sent later.
      hcl::Range r{"main.tf", at, at};
      resp->Attributes.push_back({"x", Bytes(needle), r, r, r});
    }
    return base::Error();
  };
  evalExpr_.handler = [](const client::EvalExprRequest& req, client::EvalExprResponse* resp) {
    resp->Val.value = cty::StringVal("v:" + Str(req.Expr));
    return base::Error();
  };
  clienttest::RecordingRule rule;
  Strings values;
  base::Error err = client_->WalkResourceAttributes("vidozud_vm", "x", [&](const ostrel::ConfigAttribute& a) {
    std::string v;
    base::Error e = client_->EvaluateExpr(a.Expr, &v, nullptr);
    // The usual shape of a rule: the evaluation's error goes through EnsureNoError, and the value
    // is used only inside the callback, where it is known to have been set.
    return client_->EnsureNoError(e, [&] {
      values.push_back(v);
      return client_->EmitIssueOnExpr(rule, v, a.Expr);
    });
  });
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(values, (Strings{"v:\"abc\"", "v:300"}));
  ASSERT_EQ(emitIssue_.requests.size(), 2u);
  EXPECT_EQ(Str(emitIssue_.requests[1].Expr), "300");
  // One call for the walk, then four for each of the two attributes: fetch and evaluate, fetch and
  // emit.
  EXPECT_EQ(Calls().size(), 9u);
}

}  // namespace
