// Automatic mutual TLS: the self-signed certificate made at start, key
// pairs and certificate pools, TLS settings for the plug-in (server) and the
// host (client), and TLS connections as byte streams.
//
// Thread safety: KeyPair, CertPool and Config are immutable once made and
// may be shared by any tasks. A TLS stream allows one reader and one writer
// at the same time (the multiplexer's receive and send tasks); Close may be
// called from any task and unblocks both.
#ifndef OSTREL_PLUGINSERVER_TLS_H_
#define OSTREL_PLUGINSERVER_TLS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "pluginserver/server_listener.h"

namespace pluginserver::tls {

// A certificate and its key as PEM text ("CERTIFICATE" and "EC PRIVATE KEY").
struct CertificatePem {
  std::string cert;
  std::string key;
};

// Makes a new self-signed certificate: ECDSA key on P-521, random 128-bit
// serial, subject and issuer CN "localhost" with the fixed organisation,
// DNS name "localhost", valid from 30 seconds ago for 262980 hours, key
// usage digital signature, key encipherment, key agreement and certificate
// signing, extended usage client then server authentication, and a
// certificate authority. Signed with ECDSA-SHA512.
base::Result<CertificatePem> GenerateCertificate();

// A certificate with its private key.
class KeyPair {
 public:
  // Fails when either block does not parse or the key does not match.
  static base::Result<KeyPair> Load(std::string_view cert_pem, std::string_view key_pem);
  // The certificate in DER form.
  const std::string& LeafDer() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// A set of trusted certificates.
class CertPool {
 public:
  CertPool();
  // Every "CERTIFICATE" block of `pem` that parses; other blocks and
  // certificates that do not parse are skipped.
  static CertPool FromPem(std::string_view pem);
  // Adds one certificate in DER form.
  base::Error AddDer(std::string_view der);
  size_t size() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A TLS connection over another stream. The handshake runs on the first
// Read or Write, or on Handshake; its failure fails every later call.
class TlsStream : public base::Stream {
 public:
  virtual base::Error Handshake() = 0;
};

// TLS settings: TLS 1.2 is the lowest version; no renegotiation.
class Config {
 public:
  // The plug-in's side: presents `pair` and requires a client certificate
  // that verifies against `client_roots` (an empty pool fails every client).
  static base::Result<std::shared_ptr<const Config>> Server(const KeyPair& pair,
                                                            const CertPool& client_roots);
  // The host's side: presents `pair` (none when null) and verifies the
  // server's certificate against `server_roots` and `server_name`.
  static base::Result<std::shared_ptr<const Config>> Client(const KeyPair* pair,
                                                            const CertPool& server_roots,
                                                            std::string server_name);
  ~Config();

  std::unique_ptr<TlsStream> Wrap(std::unique_ptr<base::Stream> conn) const;

  struct Impl;

 private:
  explicit Config(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A listener whose accepted connections speak TLS with `config`. The
// handshake runs on the connection's first use, so that a failing client
// never stops the accept loop.
std::unique_ptr<Listener> NewTlsListener(std::unique_ptr<Listener> inner,
                                         std::shared_ptr<const Config> config);

}  // namespace pluginserver::tls

#endif  // OSTREL_PLUGINSERVER_TLS_H_
