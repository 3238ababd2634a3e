// The client's trust store as a handshake sees it: CA files of every shape, hashed directories and
// the two together, against a loopback HTTPS server whose certificate the test CA signed.
#include "net/trust_store.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "support/openssl_reading.h"
#include "support/served.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tockwell::http {
namespace {

using namespace std::chrono_literals;

const testing::TlsFixture& tls() {
  static const testing::TlsFixture fixture;
  return fixture;
}

using testing::readFile;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The filler certificates from index first to index last (exclusive), of 1,000.
std::string fillerRange(int first, int last) {
  static const std::vector<std::string> pems = [] {
    const std::string all = testing::fillerCaPem(1000);
    std::vector<std::string> split;
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find(kEnd, at) + kEnd.size();
      split.push_back(all.substr(at, end - at));
      at = end;
    }
    return split;
  }();
  std::string range;
  for (int i = first; i < last; ++i) range += pems.at(static_cast<std::size_t>(i));
  return range;
}

// An HTTPS server on 127.0.0.1 with the fixture's certificate for localhost.
std::unique_ptr<httplib::Server> noContentServer() {
  auto server =
      std::make_unique<httplib::SSLServer>(tls().certFile().c_str(), tls().keyFile().c_str());
  server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  return server;
}

class Server {
 public:
  // What a fresh client makes of a request to the server: "ok" or the error.
  std::string verdict() const {
    Request request;
    request.url = *parseUrl("https://localhost:" + std::to_string(served_.port()) + "/");
    const auto result = makeClient({})->send(request);
    return result.ok() ? "ok" : result.error().text;
  }

 private:
  tockwell::testing::Served served_{noContentServer()};
};

// Sets or clears SSL_CERT_FILE and SSL_CERT_DIR while it lives.
class ScopedStore {
 public:
  ScopedStore(const std::optional<std::string>& file, const std::optional<std::string>& dir) {
    set("SSL_CERT_FILE", file);
    set("SSL_CERT_DIR", dir);
  }
  ~ScopedStore() {
    set("SSL_CERT_FILE", savedFile_);
    set("SSL_CERT_DIR", savedDir_);
  }
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> savedFile_ = get("SSL_CERT_FILE");
  std::optional<std::string> savedDir_ = get("SSL_CERT_DIR");
};

constexpr const char* kVerifyFailed = "TLS handshake failed: certificate verify failed";

// The other CA's PEM with damage: a base64 line changed, the END line gone, the DER cut short, a
// NUL byte opening a line, or (framing intact) an OID that OpenSSL refuses to decode.
std::string damagedEntry(const std::string& damage) {
  std::string pem = readFile(tls().otherCaFile());
  const std::size_t line = pem.find('\n') + 1;
  if (damage == "character") pem[line + 5] = '*';
  if (damage == "truncated") pem.erase(pem.find("-----END"));
  if (damage == "short") pem.erase(line, pem.find('\n', line) + 1 - line);  // the DER ends early
  if (damage == "nul") pem[pem.find('\n', line) + 1] = '\0';
  if (damage == "refused") {
    std::string der = testing::openSslReading(pem)->front();
    der[der.find("\x2A\x86\x48")] = '\x80';  // the signature algorithm's OID
    pem = testing::pemOf(der);
  }
  return pem;
}

TEST(TrustStore, CaFilesServeEveryEntryThatIsNotDamaged) {
  const std::string ca = readFile(tls().caFile());
  std::string trustedForm;
  {
    FILE* in = std::fopen(tls().caFile().c_str(), "r");
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_AUX(out, certificate);
    char* text = nullptr;
    const long size = BIO_get_mem_data(out, &text);
    trustedForm.assign(text, static_cast<std::size_t>(size));
    BIO_free(out);
    X509_free(certificate);
  }
  std::string crlf;
  for (const char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string bundle;
    const char* verdict;
  };
  const Case cases[] = {
      {"the root among 1,000 others", fillerRange(0, 500) + ca + fillerRange(500, 1000), "ok"},
      {"the root last of 1,000", fillerRange(0, 999) + ca, "ok"},
      {"an expired copy of the root before it", readFile(tls().expiredCaFile()) + ca, "ok"},
      {"a root of the same name and another key before it", readFile(tls().sameNameCaFile()) + ca,
       "ok"},
      {"only the expired copy", readFile(tls().expiredCaFile()), kVerifyFailed},
      {"only the root of the same name", readFile(tls().sameNameCaFile()), kVerifyFailed},
      {"text between the entries", "# roots\n" + fillerRange(0, 2) + "comment\n\n" + ca, "ok"},
      {"CRLF line ends", crlf, "ok"},
      {"the root as a trusted certificate", trustedForm, "ok"},
      {"a revocation of the server's certificate (revocations are not checked)",
       ca + readFile(tls().revocationFile()), "ok"},
      // A damaged entry is skipped alone, before the root or after it (OpenSSL 3.0 would load
      // nothing from such a file).
      {"a bad character before the root", damagedEntry("character") + ca, "ok"},
      {"a bad character after the root", ca + damagedEntry("character") + fillerRange(0, 2), "ok"},
      {"an entry cut short before the root", fillerRange(0, 2) + damagedEntry("truncated") + ca,
       "ok"},
      {"an entry whose certificate ends early before the root", damagedEntry("short") + ca, "ok"},
      {"an entry whose certificate ends early after the root", ca + damagedEntry("short"), "ok"},
      {"a certificate OpenSSL refuses before the root", damagedEntry("refused") + ca, "ok"},
      {"a NUL byte in an entry before the root", damagedEntry("nul") + ca, "ok"},
      {"damaged entries alone", damagedEntry("character") + damagedEntry("refused"), kVerifyFailed},
      {"an empty file", "", kVerifyFailed},
  };
  const testing::TempDir dir;
  const Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "bundle.pem";
    writeFile(file, c.bundle);
    const ScopedStore store(file, std::nullopt);
    EXPECT_EQ(server.verdict(), c.verdict);
  }
}

// The hashed name of the certificate's subject with the given number, "HASH.N".
std::string hashedName(const std::string& pemFile, int number) {
  FILE* in = std::fopen(pemFile.c_str(), "r");
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  char name[24];
  std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(certificate), number);
  X509_free(certificate);
  return name;
}

void addHashed(const std::string& dir, const std::string& pemFile, int number = 0) {
  writeFile(dir + "/" + hashedName(pemFile, number), readFile(pemFile));
}

TEST(TrustStore, HashedDirectoryServesAloneAndBesideTheFile) {
  const testing::TempDir withCa;
  const testing::TempDir withOther;
  const testing::TempDir empty;
  addHashed(withCa.path(), tls().caFile());
  addHashed(withOther.path(), tls().otherCaFile());
  // FIFOs with no writer, which opening for reading would wait on for ever: one at HASH.0 with the
  // root at HASH.1, and one named as the CA file.
  const testing::TempDir withFifo;
  ASSERT_EQ(::mkfifo((withFifo.path() + "/" + hashedName(tls().caFile(), 0)).c_str(), 0600), 0);
  addHashed(withFifo.path(), tls().caFile(), 1);
  const std::string fifoFile = withFifo.path() + "/ca.pem";
  ASSERT_EQ(::mkfifo(fifoFile.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    const char* verdict;
  };
  const Case cases[] = {
      {"the directory alone", std::nullopt, withCa.path(), "ok"},
      {"a directory without the root", std::nullopt, withOther.path(), kVerifyFailed},
      {"the root in the directory, another in the file", tls().otherCaFile(), withCa.path(), "ok"},
      {"the root in the file, another in the directory", tls().caFile(), withOther.path(), "ok"},
      {"the root in neither", tls().otherCaFile(), empty.path(), kVerifyFailed},
      {"a FIFO before the root in the directory", std::nullopt, withFifo.path(), "ok"},
      {"a FIFO as the file, the root in the directory", fifoFile, withCa.path(), "ok"},
      {"a FIFO as the file alone", fifoFile, empty.path(), kVerifyFailed},
  };
  const Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedStore store(c.file, c.dir);
    EXPECT_EQ(server.verdict(), c.verdict);
  }
}

}  // namespace
}  // namespace tockwell::http
