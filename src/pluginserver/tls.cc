// TLS over any base::Stream with OpenSSL memory BIOs.
//
// The SSL object is not safe for concurrent use, yet the multiplexer reads
// and writes a connection from two tasks at once. So the SSL object and its
// two memory BIOs are touched only under `ssl_mu_`, which is never held
// across I/O on the underlying stream:
// - input: a task that needs more ciphertext reads the underlying stream
//   without `ssl_mu_` (one such reader at a time, `in_mu_`) and then feeds
//   the bytes into the read BIO under `ssl_mu_`. A counter of feeds tells a
//   task that waited for `in_mu_` that new input arrived meanwhile, so it
//   retries the SSL call instead of reading again.
// - output: after every SSL call the produced ciphertext is drained from the
//   write BIO and written to the underlying stream by one flusher at a time
//   (`flushing_`), which keeps records in order. A writer waits to become
//   the flusher; a reader whose call produced output (alerts, key updates)
//   leaves it to the current flusher, so a reader never waits on a blocked
//   write.
// The handshake runs once, under `hs_mu_`, before the first read or write.
// Renegotiation is off and no session tickets are sent, so after the
// handshake writes never need input.
#include "pluginserver/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/mutex.h"
#include "base/strings.h"

namespace pluginserver::tls {
namespace {

constexpr char kOrganization[] = "Ostrel Ruleset Vidozud";
constexpr long kValiditySeconds = 262980L * 3600L;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Initialises OpenSSL once, without its clean-up at process exit: serving
// tasks may still be inside TLS calls while the process ends, and freeing
// the library's global state under them would crash the exit.
void InitOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr);
  });
}

// The first queued OpenSSL error's reason; clears the thread's queue.
std::string TakeSslError(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason != nullptr ? reason : base::Sprintf("error %lx", e);
  } else {
    text = std::string(fallback);
  }
  ERR_clear_error();
  return text;
}

base::Error SslError(std::string_view what) {
  return base::Error::New(std::string(what) + ": " + TakeSslError("unknown error"));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

BioPtr ReadBio(std::string_view s) {
  return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size())));
}

base::Error AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return SslError("certificate extension");
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return SslError("certificate extension");
  return base::Error();
}

}  // namespace

base::Result<CertificatePem> GenerateCertificate() {
  InitOpenSsl();
  PkeyPtr key(EVP_EC_gen("P-521"));
  if (!key) return SslError("failed to generate private key");

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return SslError("certificate");

  // Serial: uniform in [0, 2^128).
  BIGNUM* serial = BN_new();
  bool serial_ok = serial != nullptr && BN_rand(serial, 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                   BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  if (!serial_ok) return SslError("failed to generate serial number");

  std::time_t now = std::time(nullptr);
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 30) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + kValiditySeconds) == nullptr) {
    return SslError("certificate validity");
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(kOrganization), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return SslError("certificate subject");
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return SslError("certificate key");

  struct {
    int nid;
    const char* value;
  } const extensions[] = {
      {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, "DNS:localhost"},
  };
  for (const auto& e : extensions) {
    base::Error err = AddExtension(cert.get(), e.nid, e.value);
    if (!err.ok()) return err;
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) return SslError("failed to sign certificate");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    return SslError("failed to encode certificate");
  }
  return CertificatePem{BioText(cert_bio.get()), BioText(key_bio.get())};
}

// --- KeyPair, CertPool ------------------------------------------------------

struct KeyPair::Impl {
  X509Ptr cert;
  PkeyPtr key;
  std::string der;
};

base::Result<KeyPair> KeyPair::Load(std::string_view cert_pem, std::string_view key_pem) {
  InitOpenSsl();
  auto impl = std::make_shared<Impl>();
  BioPtr cb = ReadBio(cert_pem);
  impl->cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!impl->cert) return base::Error::New("tls: failed to find any PEM data in certificate input");
  BioPtr kb = ReadBio(key_pem);
  impl->key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!impl->key) return base::Error::New("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(impl->cert.get(), impl->key.get()) != 1) {
    ERR_clear_error();
    return base::Error::New("tls: private key does not match public key");
  }
  int n = i2d_X509(impl->cert.get(), nullptr);
  if (n <= 0) return SslError("tls: certificate");
  impl->der.resize(static_cast<size_t>(n));
  unsigned char* p = reinterpret_cast<unsigned char*>(impl->der.data());
  i2d_X509(impl->cert.get(), &p);
  KeyPair pair;
  pair.impl_ = std::move(impl);
  return pair;
}

const std::string& KeyPair::LeafDer() const { return impl_->der; }

struct CertPool::Impl {
  std::vector<X509Ptr> certs;
};

CertPool::CertPool() : impl_(std::make_shared<Impl>()) {}

CertPool CertPool::FromPem(std::string_view pem) {
  InitOpenSsl();
  CertPool pool;
  BioPtr bio = ReadBio(pem);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
      const unsigned char* p = data;
      X509* cert = d2i_X509(nullptr, &p, len);
      if (cert != nullptr) pool.impl_->certs.emplace_back(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return pool;
}

base::Error CertPool::AddDer(std::string_view der) {
  InitOpenSsl();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return SslError("x509: malformed certificate");
  impl_->certs.emplace_back(cert);
  return base::Error();
}

size_t CertPool::size() const { return impl_->certs.size(); }

// --- Config -------------------------------------------------------------------

struct Config::Impl {
  SSL_CTX* ctx = nullptr;
  bool server = false;
  std::string server_name;
  ~Impl() { SSL_CTX_free(ctx); }
};

Config::Config(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Config::~Config() = default;

namespace {

base::Result<std::unique_ptr<Config::Impl>> NewContext(bool server, const KeyPair* pair,
                                                       const CertPool& roots) {
  InitOpenSsl();
  auto impl = std::make_unique<Config::Impl>();
  impl->server = server;
  impl->ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (impl->ctx == nullptr) return SslError("tls");
  SSL_CTX* ctx = impl->ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  if (pair != nullptr && (SSL_CTX_use_certificate(ctx, pair->impl().cert.get()) != 1 ||
                          SSL_CTX_use_PrivateKey(ctx, pair->impl().key.get()) != 1)) {
    return SslError("tls: key pair");
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const X509Ptr& c : roots.impl().certs) {
    if (X509_STORE_add_cert(store, c.get()) != 1) ERR_clear_error();  // duplicates
  }
  SSL_CTX_set_verify(ctx, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                     nullptr);
  return impl;
}

}  // namespace

base::Result<std::shared_ptr<const Config>> Config::Server(const KeyPair& pair,
                                                           const CertPool& client_roots) {
  auto impl = NewContext(true, &pair, client_roots);
  if (!impl.ok()) return impl.error();
  return std::shared_ptr<const Config>(new Config(std::move(*impl)));
}

base::Result<std::shared_ptr<const Config>> Config::Client(const KeyPair* pair,
                                                           const CertPool& server_roots,
                                                           std::string server_name) {
  auto impl = NewContext(false, pair, server_roots);
  if (!impl.ok()) return impl.error();
  (*impl)->server_name = std::move(server_name);
  return std::shared_ptr<const Config>(new Config(std::move(*impl)));
}

// --- The stream -----------------------------------------------------------------

namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kWriteChunk = 16 * 1024;

class SslStream final : public TlsStream {
 public:
  SslStream(SSL* ssl, std::unique_ptr<base::Stream> conn) : ssl_(ssl), conn_(std::move(conn)) {
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    rbio_ = rbio;
    wbio_ = wbio;
    SSL_set_bio(ssl_, rbio, wbio);  // the SSL object owns both
  }

  ~SslStream() override {
    conn_->Close().Ignore();
    SSL_free(ssl_);
  }

  base::Error Handshake() override {
    if (hs_done_.load(std::memory_order_acquire)) return hs_err_;
    base::MutexLock lock(hs_mu_);
    if (hs_done_.load(std::memory_order_relaxed)) return hs_err_;
    base::Result<int> r = Run([](SSL* s, int* ret) {
      *ret = SSL_do_handshake(s);
      return *ret == 1;
    }, /*wait_flush=*/true);
    if (!r.ok()) {
      hs_err_ = r.error();
    } else if (*r == 0) {
      hs_err_ = base::EndOfStream();
    }
    hs_done_.store(true, std::memory_order_release);
    return hs_err_;
  }

  base::Result<size_t> Read(char* buf, size_t max) override {
    base::Error e = Handshake();
    if (!e.ok()) return e;
    if (max == 0) return size_t{0};
    size_t got = 0;
    base::Result<int> r = Run([&](SSL* s, int* ret) {
      *ret = SSL_read_ex(s, buf, max, &got);
      return *ret == 1;
    }, /*wait_flush=*/false);
    if (!r.ok()) return r.error();
    if (*r == 0) return size_t{0};
    return got;
  }

  base::Error Write(std::string_view data) override {
    base::Error e = Handshake();
    if (!e.ok()) return e;
    while (!data.empty()) {
      size_t n = std::min(data.size(), kWriteChunk);
      size_t written = 0;
      base::Result<int> r = Run([&](SSL* s, int* ret) {
        *ret = SSL_write_ex(s, data.data(), n, &written);
        return *ret == 1;
      }, /*wait_flush=*/true);
      if (!r.ok()) return r.error();
      if (*r == 0) return base::Error::New("tls: connection closed");
      data.remove_prefix(written);
    }
    return base::Error();
  }

  // No close-notify alert is sent: writing it could block on a peer that
  // stopped reading, and Close must never block. Peers take the end of the
  // connection at a record boundary as a clean end.
  base::Error Close() override {
    if (closed_.exchange(true)) return base::Error();
    return conn_->Close();
  }

 private:
  // Runs `op` on the SSL object until it succeeds, ends, or fails, moving
  // ciphertext between the BIOs and the underlying stream as needed.
  // Gives 1 on success and 0 at a clean end of the connection.
  template <class Op>
  base::Result<int> Run(Op op, bool wait_flush) {
    for (;;) {
      if (closed_.load()) return base::Error::New(base::ErrorKind::kClosed, "use of closed network connection");
      int ret = 0;
      int err = SSL_ERROR_NONE;
      uint64_t gen = 0;
      std::string failure;
      {
        base::MutexLock lock(ssl_mu_);
        bool ok = op(ssl_, &ret);
        if (!ok) {
          err = SSL_get_error(ssl_, ret);
          if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) failure = FailureTextLocked(err);
          ERR_clear_error();
        }
        gen = input_gen_;
      }
      base::Error flushed = Flush(wait_flush);
      switch (err) {
        case SSL_ERROR_NONE:
          if (!flushed.ok() && wait_flush) return flushed;
          return 1;
        case SSL_ERROR_WANT_READ: {
          if (!flushed.ok()) return flushed;
          base::Result<bool> more = Pump(gen);
          if (!more.ok()) return more.error();
          if (!*more) {
            // The peer ended the connection; let SSL see the end of input.
            base::MutexLock lock(ssl_mu_);
            BIO_set_mem_eof_return(rbio_, 0);
          }
          continue;
        }
        case SSL_ERROR_WANT_WRITE:
          if (!flushed.ok()) return flushed;
          continue;
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        default: {
          base::Error input_err;
          {
            base::MutexLock lock(ssl_mu_);
            input_err = input_err_;
          }
          if (!input_err.ok()) return input_err;
          if (!flushed.ok()) return flushed;
          return base::Error::New("tls: " + failure);
        }
      }
    }
  }

  std::string FailureTextLocked(int err) REQUIRES(ssl_mu_) {
    std::string text = TakeSslError(err == SSL_ERROR_SYSCALL ? "unexpected EOF" : "handshake failure");
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      text += base::Sprintf(": %s", X509_verify_cert_error_string(verify));
    }
    return text;
  }

  // Reads more ciphertext into the read BIO, unless another task fed input
  // since generation `gen` was seen. Gives false at the end of the input.
  base::Result<bool> Pump(uint64_t gen) {
    base::MutexLock in_lock(in_mu_);
    {
      base::MutexLock lock(ssl_mu_);
      if (input_gen_ != gen) return true;
      if (input_eof_) return false;
    }
    if (!input_err_.ok()) return input_err_;
    char buf[kReadChunk];
    base::Result<size_t> n = conn_->Read(buf, sizeof buf);
    base::MutexLock lock(ssl_mu_);
    ++input_gen_;
    if (!n.ok()) {
      input_err_ = n.error();
      return n.error();
    }
    if (*n == 0) {
      input_eof_ = true;
      return false;
    }
    BIO_write(rbio_, buf, static_cast<int>(*n));
    return true;
  }

  // Writes the write BIO's bytes to the underlying stream. With `wait`, waits
  // to become the one flusher; without, leaves the bytes to a current one.
  base::Error Flush(bool wait) {
    std::string buf;
    {
      base::MutexLock lock(ssl_mu_);
      if (!out_err_.ok()) return out_err_;
      if (BIO_ctrl_pending(wbio_) == 0 && !flushing_) return base::Error();
      if (flushing_) {
        if (!wait) return base::Error();
        while (flushing_) flush_cv_.Wait(ssl_mu_);
        if (!out_err_.ok()) return out_err_;
        if (BIO_ctrl_pending(wbio_) == 0) return base::Error();
      }
      flushing_ = true;
    }
    for (;;) {
      {
        base::MutexLock lock(ssl_mu_);
        size_t pending = BIO_ctrl_pending(wbio_);
        if (pending == 0) {
          flushing_ = false;
          flush_cv_.SignalAll();
          return base::Error();
        }
        buf.resize(pending);
        int got = BIO_read(wbio_, buf.data(), static_cast<int>(pending));
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
      }
      base::Error e = conn_->Write(buf);
      if (!e.ok()) {
        base::MutexLock lock(ssl_mu_);
        out_err_ = e;
        flushing_ = false;
        flush_cv_.SignalAll();
        return e;
      }
    }
  }

  base::Mutex in_mu_ ACQUIRED_BEFORE(ssl_mu_);  // one reader of conn_ at a time
  base::Mutex ssl_mu_;

  SSL* ssl_ GUARDED_BY(ssl_mu_);
  BIO* rbio_ GUARDED_BY(ssl_mu_) = nullptr;  // owned by ssl_
  BIO* wbio_ GUARDED_BY(ssl_mu_) = nullptr;  // owned by ssl_
  std::unique_ptr<base::Stream> conn_;

  uint64_t input_gen_ GUARDED_BY(ssl_mu_) = 0;
  bool input_eof_ GUARDED_BY(ssl_mu_) = false;
  base::Error input_err_;                    // written under in_mu_ and ssl_mu_; read under either
  bool flushing_ GUARDED_BY(ssl_mu_) = false;
  base::Error out_err_ GUARDED_BY(ssl_mu_);
  base::CondVar flush_cv_;

  base::Mutex hs_mu_;
  std::atomic<bool> hs_done_{false};
  base::Error hs_err_;                       // set under hs_mu_ before hs_done_

  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<TlsStream> Config::Wrap(std::unique_ptr<base::Stream> conn) const {
  SSL* ssl = SSL_new(impl_->ctx);
  if (impl_->server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    if (!impl_->server_name.empty()) {
      SSL_set_tlsext_host_name(ssl, impl_->server_name.c_str());
      SSL_set1_host(ssl, impl_->server_name.c_str());
    }
  }
  return std::make_unique<SslStream>(ssl, std::move(conn));
}

// --- Listener -------------------------------------------------------------------

namespace {

class TlsListener final : public Listener {
 public:
  TlsListener(std::unique_ptr<Listener> inner, std::shared_ptr<const Config> config)
      : inner_(std::move(inner)), config_(std::move(config)) {}

  base::Result<std::unique_ptr<base::Stream>> Accept() override {
    base::Result<std::unique_ptr<base::Stream>> conn = inner_->Accept();
    if (!conn.ok()) return conn.error();
    return std::unique_ptr<base::Stream>(config_->Wrap(std::move(*conn)));
  }
  void Close() override { inner_->Close(); }
  std::string Network() const override { return inner_->Network(); }
  std::string Address() const override { return inner_->Address(); }

 private:
  std::unique_ptr<Listener> inner_;
  std::shared_ptr<const Config> config_;
};

}  // namespace

std::unique_ptr<Listener> NewTlsListener(std::unique_ptr<Listener> inner,
                                         std::shared_ptr<const Config> config) {
  return std::make_unique<TlsListener>(std::move(inner), std::move(config));
}

}  // namespace pluginserver::tls
