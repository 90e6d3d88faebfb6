// Automatic mutual TLS: the generated certificate, key pairs and pools, the
// handshake's verification rules, and TLS streams used by a reader and a
// writer at the same time.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/os.h"
#include "base/strings.h"
#include "pluginserver/tls.h"

namespace {

namespace tls = pluginserver::tls;
using namespace std::chrono_literals;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Deleter> ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<X509, X509Deleter>(x);
}

std::string NameEntry(X509_NAME* name, int nid) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
  return buf;
}

std::int64_t Seconds(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  using namespace std::chrono;
  sys_days day{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return duration_cast<seconds>(day.time_since_epoch()).count() + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

TEST(TlsCertificateTest, GeneratedCertificateFields) {
  std::int64_t before = std::time(nullptr);
  auto pem = tls::GenerateCertificate();
  ASSERT_TRUE(pem.ok()) << pem.error().Text();
  EXPECT_TRUE(base::HasPrefix(pem->cert, "-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(base::HasPrefix(pem->key, "-----BEGIN EC PRIVATE KEY-----\n"));
  auto cert = ParseCert(pem->cert);
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);

  X509_NAME* subject = X509_get_subject_name(cert.get());
  EXPECT_EQ(NameEntry(subject, NID_commonName), "localhost");
  EXPECT_FALSE(NameEntry(subject, NID_organizationName).empty());
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  std::int64_t not_before = Seconds(X509_get0_notBefore(cert.get()));
  std::int64_t not_after = Seconds(X509_get0_notAfter(cert.get()));
  EXPECT_GE(not_before, before - 30 - 1);
  EXPECT_LE(not_before, std::time(nullptr) - 30);
  EXPECT_EQ(not_after - not_before, 262980LL * 3600 + 30);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "secp521r1");
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA512);
  EXPECT_EQ(X509_verify(cert.get(), key), 1);  // self-signed

  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_client_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);
  EXPECT_EQ(X509_check_ca(cert.get()), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "example.com", 0, 0, nullptr), 0);

  // Every call makes a new key and serial.
  auto other = tls::GenerateCertificate();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->key, pem->key);
  auto other_cert = ParseCert(other->cert);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(other_cert.get())), 0);
}

TEST(TlsCertificateTest, KeyPairsAndPools) {
  auto a = tls::GenerateCertificate();
  auto b = tls::GenerateCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  auto pair = tls::KeyPair::Load(a->cert, a->key);
  ASSERT_TRUE(pair.ok()) << pair.error().Text();
  EXPECT_GT(pair->LeafDer().size(), 100u);
  EXPECT_EQ(static_cast<unsigned char>(pair->LeafDer()[0]), 0x30);  // DER SEQUENCE

  EXPECT_FALSE(tls::KeyPair::Load(a->cert, b->key).ok());
  EXPECT_FALSE(tls::KeyPair::Load("garbage", a->key).ok());
  EXPECT_FALSE(tls::KeyPair::Load(a->cert, "").ok());

  // Non-certificate blocks, text between blocks and broken blocks are skipped.
  std::string mixed = "junk\n" + a->cert + a->key + "more junk\n" +
                      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + b->cert;
  EXPECT_EQ(tls::CertPool::FromPem(mixed).size(), 2u);
  EXPECT_EQ(tls::CertPool::FromPem("not pem at all").size(), 0u);
  EXPECT_EQ(tls::CertPool::FromPem("").size(), 0u);
  tls::CertPool pool;
  EXPECT_TRUE(pool.AddDer(pair->LeafDer()).ok());
  EXPECT_FALSE(pool.AddDer("\x30\x03xyz").ok());
  EXPECT_EQ(pool.size(), 1u);
}

// --- Connections --------------------------------------------------------------

// A connected TCP pair: {accepted, dialled}.
std::pair<std::unique_ptr<base::Stream>, std::unique_ptr<base::Stream>> TcpPair() {
  auto listener = base::os::TcpListener::Listen("127.0.0.1", 0);
  if (!listener.ok()) return {};
  auto dialled = std::async(std::launch::async, [port = (*listener)->Port()] {
    return base::os::ConnectTcp("127.0.0.1", port);
  });
  auto accepted = (*listener)->Accept();
  auto client = dialled.get();
  if (!accepted.ok() || !client.ok()) return {};
  return {std::move(*accepted), std::move(*client)};
}

struct Party {
  tls::CertificatePem pem;
  std::optional<tls::KeyPair> pair;
};

Party NewParty() {
  Party p;
  auto pem = tls::GenerateCertificate();
  if (!pem.ok()) return p;
  p.pem = *pem;
  auto pair = tls::KeyPair::Load(pem->cert, pem->key);
  if (pair.ok()) p.pair = *pair;
  return p;
}

struct TlsPair {
  std::unique_ptr<tls::TlsStream> server, client;
};

// The server trusts `client_trusted`; the client presents `client` (none
// when null) and trusts the server's certificate under `server_name`.
TlsPair Connect(const Party& server, const Party& client_trusted, const Party* client,
                const std::string& server_name = "localhost") {
  auto [accepted, dialled] = TcpPair();
  if (!accepted) return {};
  auto server_config = tls::Config::Server(*server.pair, tls::CertPool::FromPem(client_trusted.pem.cert));
  auto client_config = tls::Config::Client(client != nullptr ? &*client->pair : nullptr,
                                           tls::CertPool::FromPem(server.pem.cert), server_name);
  if (!server_config.ok() || !client_config.ok()) return {};
  return {(*server_config)->Wrap(std::move(accepted)), (*client_config)->Wrap(std::move(dialled))};
}

class TlsConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Party(NewParty());
    host_ = new Party(NewParty());
    stranger_ = new Party(NewParty());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete host_;
    delete stranger_;
  }
  static Party* server_;
  static Party* host_;
  static Party* stranger_;
};
Party* TlsConnectionTest::server_ = nullptr;
Party* TlsConnectionTest::host_ = nullptr;
Party* TlsConnectionTest::stranger_ = nullptr;

// Runs both handshakes at once; gives {server error, client error}.
std::pair<base::Error, base::Error> Handshake(TlsPair& p) {
  auto server = std::async(std::launch::async, [&] {
    base::Error e = p.server->Handshake();
    // A TLS 1.3 client finishes before the server has judged its
    // certificate; closing lets a client that is still reading learn of it.
    if (!e.ok()) p.server->Close().Ignore();
    return e;
  });
  base::Error client = p.client->Handshake();
  if (client.ok()) {
    // The server's verdict on the client's certificate arrives with the
    // first read.
    auto srv = server.get();
    if (srv.ok()) return {srv, client};
    char c;
    auto r = p.client->Read(&c, 1);
    return {srv, r.ok() && *r > 0 ? base::Error() : base::Error::New("client read failed")};
  }
  p.client->Close().Ignore();
  return {server.get(), client};
}

TEST_F(TlsConnectionTest, HandshakeVerification) {
  Party other_server = NewParty();
  struct Case {
    const char* name;
    const Party* client;
    const Party* trusted_by_server;
    const Party* presented_server;
    std::string server_name;
    bool ok;
  } const cases[] = {
      {"trusted client", host_, host_, server_, "localhost", true},
      {"no client certificate", nullptr, host_, server_, "localhost", false},
      {"untrusted client certificate", stranger_, host_, server_, "localhost", false},
      {"client trusts another server", host_, host_, &other_server, "localhost", false},
      {"wrong server name", host_, host_, server_, "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client always trusts `server_`; `presented_server` is what the
    // server shows.
    auto [accepted, dialled] = TcpPair();
    ASSERT_TRUE(accepted);
    auto sc = tls::Config::Server(*c.presented_server->pair, tls::CertPool::FromPem(c.trusted_by_server->pem.cert));
    auto cc = tls::Config::Client(c.client ? &*c.client->pair : nullptr, tls::CertPool::FromPem(server_->pem.cert),
                                  c.server_name);
    ASSERT_TRUE(sc.ok() && cc.ok());
    TlsPair p{(*sc)->Wrap(std::move(accepted)), (*cc)->Wrap(std::move(dialled))};
    auto [server_err, client_err] = Handshake(p);
    if (c.ok) {
      EXPECT_TRUE(server_err.ok()) << server_err.Text();
      EXPECT_TRUE(client_err.ok()) << client_err.Text();
    } else {
      EXPECT_FALSE(server_err.ok());
      EXPECT_FALSE(client_err.ok());
      // A failed handshake fails every later call.
      if (!server_err.ok()) {
        char buf[8];
        EXPECT_FALSE(p.server->Read(buf, sizeof buf).ok());
        EXPECT_FALSE(p.server->Write("x").ok());
      }
    }
  }
}

TEST_F(TlsConnectionTest, EchoAndCleanEnd) {
  TlsPair p = Connect(*server_, *host_, host_);
  ASSERT_TRUE(p.server && p.client);
  auto echo = std::async(std::launch::async, [&] {
    char buf[1024];
    for (;;) {
      auto n = p.server->Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) return n.ok();
      if (!p.server->Write(std::string_view(buf, *n)).ok()) return false;
    }
  });
  std::string msg = "hello over tls";
  ASSERT_TRUE(p.client->Write(msg).ok());
  std::string got(msg.size(), '\0');
  ASSERT_TRUE(base::ReadFull(*p.client, got.data(), got.size()).ok());
  EXPECT_EQ(got, msg);
  // After Close the peer reads a clean end of stream.
  ASSERT_TRUE(p.client->Close().ok());
  EXPECT_TRUE(echo.get());
  char c;
  EXPECT_FALSE(p.client->Read(&c, 1).ok());
  EXPECT_FALSE(p.client->Write("x").ok());
}

TEST_F(TlsConnectionTest, CloseUnblocksAReader) {
  TlsPair p = Connect(*server_, *host_, host_);
  ASSERT_TRUE(p.server && p.client);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return p.server->Read(buf, sizeof buf);
  });
  ASSERT_TRUE(p.client->Handshake().ok());
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  p.server->Close().Ignore();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  auto r = reader.get();
  EXPECT_TRUE(!r.ok() || *r == 0);
}

// Both sides write and read large amounts at the same time, each on its own
// reader and writer task, as the multiplexer does. With one lock held across
// socket I/O this deadlocks once the socket buffers fill.
TEST_F(TlsConnectionTest, ConcurrentReadAndWriteBothWays) {
  TlsPair p = Connect(*server_, *host_, host_);
  ASSERT_TRUE(p.server && p.client);
  constexpr size_t kBytes = 8 << 20;
  auto pattern = [](size_t i, int side) { return static_cast<char>((i * 31 + side * 7) & 0xFF); };

  auto writer = [&](tls::TlsStream* s, int side) {
    std::string chunk;
    size_t sent = 0;
    size_t step = 1;
    while (sent < kBytes) {
      size_t n = std::min(kBytes - sent, (step++ * 4099) % 70000 + 1);
      chunk.resize(n);
      for (size_t k = 0; k < n; ++k) chunk[k] = pattern(sent + k, side);
      if (!s->Write(chunk).ok()) return false;
      sent += n;
    }
    return true;
  };
  auto reader = [&](tls::TlsStream* s, int side) {
    std::vector<char> buf(50000);
    size_t got = 0;
    while (got < kBytes) {
      auto n = s->Read(buf.data(), buf.size());
      if (!n.ok() || *n == 0) return false;
      for (size_t k = 0; k < *n; ++k) {
        if (buf[k] != pattern(got + k, side)) return false;
      }
      got += *n;
    }
    return true;
  };
  auto server_writes = std::async(std::launch::async, writer, p.server.get(), 0);
  auto client_writes = std::async(std::launch::async, writer, p.client.get(), 1);
  auto server_reads = std::async(std::launch::async, reader, p.server.get(), 1);
  auto client_reads = std::async(std::launch::async, reader, p.client.get(), 0);

  bool finished = true;
  for (auto* f : {&server_writes, &client_writes, &server_reads, &client_reads}) {
    if (f->wait_for(120s) != std::future_status::ready) finished = false;
  }
  if (!finished) {
    p.server->Close().Ignore();
    p.client->Close().Ignore();
  }
  ASSERT_TRUE(finished) << "transfer stalled";
  EXPECT_TRUE(server_writes.get());
  EXPECT_TRUE(client_writes.get());
  EXPECT_TRUE(server_reads.get());
  EXPECT_TRUE(client_reads.get());
}

TEST_F(TlsConnectionTest, ListenerWrapsAcceptedConnections) {
  auto tcp = base::os::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(tcp.ok());
  int port = (*tcp)->Port();
  auto sc = tls::Config::Server(*server_->pair, tls::CertPool::FromPem(host_->pem.cert));
  auto cc = tls::Config::Client(&*host_->pair, tls::CertPool::FromPem(server_->pem.cert), "localhost");
  ASSERT_TRUE(sc.ok() && cc.ok());
  auto listener = tls::NewTlsListener(pluginserver::NewTcpListener(std::move(*tcp)), *sc);
  EXPECT_EQ(listener->Address(), "127.0.0.1:" + std::to_string(port));
  auto client = std::async(std::launch::async, [&]() -> std::string {
    auto conn = base::os::ConnectTcp("127.0.0.1", port);
    if (!conn.ok()) return "dial failed";
    auto s = (*cc)->Wrap(std::move(*conn));
    if (!s->Write("ping").ok()) return "write failed";
    char buf[4];
    if (!base::ReadFull(*s, buf, 4).ok()) return "read failed";
    return std::string(buf, 4);
  });
  auto accepted = listener->Accept();
  ASSERT_TRUE(accepted.ok());
  char buf[4];
  ASSERT_TRUE(base::ReadFull(**accepted, buf, 4).ok());
  EXPECT_EQ(std::string(buf, 4), "ping");
  ASSERT_TRUE((*accepted)->Write("pong").ok());
  EXPECT_EQ(client.get(), "pong");

  auto blocked = std::async(std::launch::async, [&] { return listener->Accept().ok(); });
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  listener->Close();
  EXPECT_FALSE(blocked.get());
}

}  // namespace
