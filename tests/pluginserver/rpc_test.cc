/*
 * Replays recorded net/rpc conversations against this client and this server, and compares the
 * bytes each one writes with the recording. The fixture loads the conversations from netrpc.json,
 * and GroupByHeader cuts each direction into one byte string per call or reply, so that a scripted
 * peer can take turns with the side under test. Both tests join the two sides with a memory pipe
 * and run the serving side on a thread, which must be joined before the pipe and the captured
 * bytes go away.
 */
#include "pluginserver/rpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "gob_test_util.h"

namespace gobtest {
namespace {

using pluginserver::RpcClient;
using pluginserver::RpcOptions;
using pluginserver::RpcRequest;
using pluginserver::RpcResponse;
using pluginserver::RpcServer;
using ::testing::HasSubstr;

// Reads exactly `n` bytes (or what there is until the end of the stream).
std::string ReadN(base::Stream& s, size_t n) {
  // A stream may return fewer bytes than asked for, so the loop goes on until `n` bytes are in. An
  // error and the end of the stream look the same to the caller: a result shorter than `n`.
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    base::Result<size_t> r = s.Read(out.data() + got, n - got);
    if (!r.ok() || *r == 0) break;
    got += *r;
  }
  // Cuts off the zero bytes that were never filled, so a short read shows up in a comparison as
  // missing data.
  out.resize(got);
  return out;
}

// The services of the recorded conversations.
void RegisterVectorServices(RpcServer& server) {
  // The extra parentheses around the call keep the commas of the template arguments from splitting
  // the macro's argument.
  ASSERT_TRUE((server.Register<gob::Interface, std::string>("Plugin.RuleSetName", [](const gob::Interface&, std::string* r) {
                  *r = "vidozud";
                  return base::Error();
                }).ok()));
  ASSERT_TRUE((server.Register<gob::Interface, std::vector<std::string>>(
                   "Plugin.RuleNames",
                   [](const gob::Interface&, std::vector<std::string>* r) {
                     *r = {"vidozud_rule_a", "vidozud_rule_b"};
                     return base::Error();
                   })
                   .ok()));
  // Accepts only the id that the recorded rpc_check call sends. A wrongly decoded argument
  // therefore becomes an error reply, which no longer matches the recorded bytes.
  ASSERT_TRUE((server.Register<uint32_t, gob::Interface>("Plugin.Check", [](const uint32_t& id, gob::Interface*) {
                  return id == 2 ? base::Error() : base::Error::New("wrong id");
                }).ok()));
  ASSERT_TRUE((server.Register<MarshalledConfig, gob::Interface>(
                   "Plugin.ApplyConfig",
                   [](const MarshalledConfig& c, gob::Interface*) {
                     // The order matters: `Rules` is tested before it is dereferenced, and `count`
                     // comes before `at`, so a lost rule gives an error reply rather than an
                     // exception.
                     if (!c.Rules || c.Rules->count("vidozud_rule_a") == 0 || !c.Rules->at("vidozud_rule_a")->Enabled ||
                         c.BodyRange.End.Byte != 43) {
                       return base::Error::New("config did not arrive whole");
                     }
                     return base::Error();
                   })
                   .ok()));
  // The error text carries the name, so a request for "x" must produce "unknown plugin type: x",
  // the text the client test expects from the recording.
  ASSERT_TRUE((server.Register<std::string, uint32_t>("Dispenser.Dispense", [](const std::string& name, uint32_t* id) {
                  if (name != "ruleset") return base::Error::New("unknown plugin type: " + name);
                  *id = 1;
                  return base::Error();
                }).ok()));
  ASSERT_TRUE((server.Register<bool, gob::EmptyStruct>(
                   "Control.Ping", [](const bool&, gob::EmptyStruct*) { return base::Error(); })
                   .ok()));
}

// Runs one recorded call on our client against the recorded server bytes.
struct ClientCase {
  const char* vector;
  // Returns success when the conversation went as recorded. A case that expects an error reply
  // checks the text itself and then returns an empty error.
  std::function<base::Error(RpcClient&)> call;
};

class RpcVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = LoadVectors("netrpc.json");
    // Every vector of the file, so that a file that fails to load or loses
    // vectors fails here rather than passing with fewer cases.
    ASSERT_TRUE(vectors_.is_array());
    // Must change together with the file; the client test has one case for each of these eight
    // vectors.
    ASSERT_EQ(vectors_.size(), 8u);
  }
  nlohmann::json vectors_;
};

MarshalledConfig VectorConfig() {
  MarshalledConfig mc;
  mc.Rules.emplace();
  (*mc.Rules)["vidozud_rule_a"] = std::make_shared<RuleConfig>(RuleConfig{"vidozud_rule_a", true});
  std::string body = "rule \"vidozud_rule_a\" {\n  enabled = true\n}\n";
  mc.BodyBytes.assign(body.begin(), body.end());
  mc.BodyRange = Range{".ostrel.hcl", {1, 1, 0}, {4, 1, 43}};
  return mc;
}

// The messages of one direction, grouped per call or reply: a group starts
// with the header's value message, or with the header's definition when
// that comes first.
std::vector<std::string> GroupByHeader(const nlohmann::json& direction) {
  const auto& msgs = direction["messages"];
  // A definition message carries the negated id of the type it defines. The direction must hold at
  // least one message.
  int64_t header = -msgs[0]["type_id"].get<int64_t>();  // the first message defines the header
  std::vector<std::string> groups;
  int64_t prev = 0;
  for (const auto& m : msgs) {
    int64_t id = m["type_id"].get<int64_t>();
    // With header type 65, the ids -65, 65, 5, 65, 5 give two groups: {-65, 65, 5} and {65, 5}.
    // The test on `prev` keeps a header value in the group that its own definition has just
    // opened. The first message always opens a group, so `back()` below has something to return.
    if (id == -header || (id == header && prev != -header)) groups.emplace_back();
    groups.back() += Unhex(m["hex"].get<std::string>());
    prev = id;
  }
  return groups;
}

// Our client writes exactly what Go's client wrote, and reads Go's server.
TEST_F(RpcVectorTest, ClientAgainstRecordedServer) {
  const ClientCase cases[] = {
      {"rpc_rulesetname",
       [](RpcClient& c) {
         std::string name;
         base::Error err = c.Call("Plugin.RuleSetName", gob::Interface(), &name);
         EXPECT_EQ(name, "vidozud");
         return err;
       }},
      {"rpc_dispense_unknown",
       [](RpcClient& c) {
         uint32_t id = 0;
         base::Error err = c.Call("Dispenser.Dispense", std::string("x"), &id);
         EXPECT_EQ(err.Text(), "unknown plugin type: x");
         return base::Error();
       }},
      {"rpc_dispense_ok",
       [](RpcClient& c) {
         uint32_t id = 0;
         base::Error err = c.Call("Dispenser.Dispense", std::string("ruleset"), &id);
         EXPECT_EQ(id, 1u);
         return err;
       }},
      {"rpc_ping",
       [](RpcClient& c) {
         gob::EmptyStruct r;
         return c.Call("Control.Ping", true, &r);
       }},
      {"rpc_rulenames_twice",
       [](RpcClient& c) {
         // Two calls on one client: a gob stream defines a type once, so the second request has to
         // go out without repeating the header's definition.
         for (int i = 0; i < 2; ++i) {
           std::vector<std::string> names;
           base::Error err = c.Call("Plugin.RuleNames", gob::Interface(), &names);
           if (!err.ok()) return err;
           EXPECT_EQ(names, (std::vector<std::string>{"vidozud_rule_a", "vidozud_rule_b"}));
         }
         return base::Error();
       }},
      {"rpc_unknown_method",
       [](RpcClient& c) {
         gob::Interface r;
         EXPECT_EQ(c.Call("Plugin.Nope", uint32_t{7}, &r).Text(), "rpc: can't find method Plugin.Nope");
         return base::Error();
       }},
      {"rpc_check",
       [](RpcClient& c) {
         gob::Interface r;
         return c.Call("Plugin.Check", uint32_t{2}, &r);
       }},
      {"rpc_applyconfig",
       [](RpcClient& c) {
         gob::Interface r;
         return c.Call("Plugin.ApplyConfig", VectorConfig(), &r);
       }},
  };
  for (const ClientCase& c : cases) {
    const nlohmann::json* v = FindVector(vectors_, c.vector);
    ASSERT_NE(v, nullptr) << c.vector;
    std::string to_server = Unhex((*v)["client_to_server"]["hex"].get<std::string>());
    std::vector<std::string> calls = GroupByHeader((*v)["client_to_server"]);
    std::vector<std::string> replies = GroupByHeader((*v)["server_to_client"]);
    auto [ours, peer] = base::NewMemoryPipe();
    std::string got_request;
    // `p` is a capture of its own because C++17 lambdas cannot capture a structured binding such
    // as `peer`.
    std::thread fake_server([&, p = peer.get()] {
      // Answers each call once it has arrived whole.
      for (size_t i = 0; i < calls.size(); ++i) {
        got_request += ReadN(*p, calls[i].size());
        p->Write(replies[i]).Ignore();
      }
    });
    {
      // The client lives in its own block, so it and the pipe end moved into it are gone before
      // the join.
      RpcClient client(std::move(ours));
      base::Error err = c.call(client);
      EXPECT_TRUE(err.ok()) << c.vector << ": " << err.Text();
    }
    fake_server.join();
    // Read only after the join, since the thread appends to `got_request`. Hex keeps a mismatch in
    // binary data readable.
    EXPECT_EQ(Hex(got_request), Hex(to_server)) << c.vector;
  }
}

// Our server answers Go's client with exactly what Go's server wrote. In the
// recording, client and server shared one process, so the server's first
// type id follows the client's last.
TEST_F(RpcVectorTest, ServerAgainstRecordedClient) {
  RegisterTestTypes();
  RpcServer server;
  RegisterVectorServices(server);
  for (const auto& v : vectors_) {
    std::string name = v["name"];
    std::vector<std::string> calls = GroupByHeader(v["client_to_server"]);
    std::vector<std::string> replies = GroupByHeader(v["server_to_client"]);
    ASSERT_EQ(calls.size(), replies.size()) << name;
    int64_t last_client_id = 64;
    for (const auto& m : v["client_to_server"]["messages"]) {
      // Only definitions have negative ids, so negating finds the highest id the client defined,
      // while value messages drop out. Definitions -65 and -66 give 66, and the server then starts
      // at 67.
      last_client_id = std::max(last_client_id, -m["type_id"].get<int64_t>());
    }
    auto [ours, peer] = base::NewMemoryPipe();
    RpcOptions options;
    // A fresh counter for each conversation; one shared between them would carry on from the
    // previous vector's ids.
    options.type_ids = std::make_shared<gob::TypeIds>(last_client_id + 1);
    std::thread serving([&, s = ours.get()] { server.ServeStream(*s, options); });
    for (size_t i = 0; i < calls.size(); ++i) {
      ASSERT_TRUE(peer->Write(calls[i]).ok());
      // Each reply is read before the next call is sent, so a wrong reply is reported with its
      // index.
      EXPECT_EQ(Hex(ReadN(*peer, replies[i].size())), Hex(replies[i])) << name << " reply " << i;
    }
    // Ends the stream so that ServeStream returns and the join can finish. The thread uses `ours`
    // through a raw pointer, so the join must come before the end of this loop body.
    peer->Close().Ignore();
    serving.join();
  }
}

}  // namespace
}  // namespace gobtest
