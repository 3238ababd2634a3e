#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/certificate_bundle.h"
#include "net/certificate_der.h"
#include "net/fallback_roots.h"
#include "net/root_store.h"
#include "system/env.h"
#include "system/files.h"
#include "text/ascii.h"

namespace tockwell::http {
namespace {

// The largest CA file or hashed entry read; a system bundle is a few hundred kilobytes.
constexpr std::size_t kLargestFile = std::size_t{64} << 20;

// A bundle whose certificates are decoded when verification asks for their subject.
struct OnDemandBundle {
  enum class State : unsigned char { kPending, kAdded, kUnusable };

  explicit OnDemandBundle(CertificateBundle certificates)
      : bundle(std::move(certificates)), states(bundle.certificates.size(), State::kPending) {}

  // Adds every certificate with this subject to the store; whether one was added.
  bool addNamed(X509_STORE* store, const X509_NAME* name);

  CertificateBundle bundle;
  // A certificate that does not decode is skipped alone, in a CA file as in the platform's store:
  // the rest stays usable (OpenSSL itself would refuse the whole file).
  std::vector<State> states;
};

X509* decode(const CertificateBundle& bundle, const IndexedCertificate& certificate) {
  const std::string der = bundle.der(certificate);
  if (der.size() > LONG_MAX) return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const auto size = static_cast<long>(der.size());
  return certificate.withTrust ? ::d2i_X509_AUX(nullptr, &bytes, size)
                               : ::d2i_X509(nullptr, &bytes, size);
}

// Hands OpenSSL one certificate of the subject from the store, without a reference of its own:
// the caller takes one. The store keeps the certificate alive.
int storedCertificate(X509_STORE* store, const X509_NAME* name, X509_OBJECT* ret) {
  if (::X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      ::X509_OBJECT_retrieve_by_subject(::X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* certificate = found != nullptr ? ::X509_OBJECT_get0_X509(found) : nullptr;
  const bool set = certificate != nullptr && ::X509_OBJECT_set1_X509(ret, certificate) == 1;
  ::X509_STORE_unlock(store);
  if (set) ::X509_free(certificate);
  return set ? 1 : 0;
}

// Renewed and cross-signed roots share a subject, and OpenSSL picks the one that issued the
// certificate, and is valid now, among those the store holds: all of them are added.
bool OnDemandBundle::addNamed(X509_STORE* store, const X509_NAME* name) {
  const unsigned char* nameDer = nullptr;
  std::size_t nameSize = 0;
  if (::X509_NAME_get0_der(name, &nameDer, &nameSize) != 1) return false;
  const std::uint64_t key =
      nameMatchKey(std::string_view(reinterpret_cast<const char*>(nameDer), nameSize));
  bool matched = false;
  for (std::size_t i = 0; i < bundle.certificates.size(); ++i) {
    const IndexedCertificate& entry = bundle.certificates[i];
    if (entry.subjectKey != key || states[i] != State::kPending) continue;
    X509* certificate = decode(bundle, entry);
    if (certificate == nullptr) {
      ::ERR_clear_error();
      states[i] = State::kUnusable;
      continue;
    }
    if (::X509_NAME_cmp(::X509_get_subject_name(certificate), name) == 0) {
      states[i] = State::kAdded;
      matched = ::X509_STORE_add_cert(store, certificate) == 1 || matched;
    }
    ::X509_free(certificate);
  }
  ::ERR_clear_error();
  return matched;
}

int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* self = static_cast<OnDemandBundle*>(::X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || self == nullptr) return 0;
  X509_STORE* store = ::X509_LOOKUP_get_store(lookup);
  return self->addNamed(store, name) ? storedCertificate(store, name, ret) : 0;
}

// A lookup method of ours, made once: its data, of type Data, is freed with the lookup.
template <class Data>
void freeData(X509_LOOKUP* lookup) {
  delete static_cast<Data*>(::X509_LOOKUP_get_method_data(lookup));
}

template <class Data, auto GetBySubject>
X509_LOOKUP_METHOD* lookupMethod(const char* name) {
  static X509_LOOKUP_METHOD* const method = [name] {
    X509_LOOKUP_METHOD* made = ::X509_LOOKUP_meth_new(name);
    if (made != nullptr) {
      ::X509_LOOKUP_meth_set_get_by_subject(made, GetBySubject);
      ::X509_LOOKUP_meth_set_free(made, freeData<Data>);
    }
    return made;
  }();
  return method;
}

// Adds a lookup of the method to the store, holding data.
template <class Data>
bool addLookup(X509_STORE* store, X509_LOOKUP_METHOD* method, std::unique_ptr<Data> data) {
  X509_LOOKUP* lookup = method != nullptr ? ::X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup == nullptr || ::X509_LOOKUP_set_method_data(lookup, data.get()) != 1) return false;
  static_cast<void>(data.release());  // freed with the lookup
  return true;
}

// The index of a CA file (certificate_bundle.h). A file that cannot be read gives nothing, and so
// does anything but a regular file: it is opened without blocking, so that a FIFO never holds the
// client up.
std::optional<CertificateBundle> indexPemFile(const char* path) {
  Result<std::string> text = readBoundedFile(path, kLargestFile);
  if (!text) return std::nullopt;
  return indexPemBundle(std::move(*text));
}

// The hashed directories, looked up as OpenSSL's own directory lookup does (SUBJECTHASH.0,
// SUBJECTHASH.1, ... until a name is missing), except that an entry which is not a regular file is
// skipped as unusable instead of opened for reading, which for a FIFO would wait for ever.
struct HashedDirectories {
  std::vector<std::string> dirs;
  std::vector<unsigned long> loaded;  // subject hashes whose files were read
};

int byHashedName(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  auto* self = static_cast<HashedDirectories*>(::X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || self == nullptr) return 0;
  int ok = 0;
  const unsigned long hash = ::X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok != 1) return 0;
  X509_STORE* store = ::X509_LOOKUP_get_store(lookup);
  if (std::find(self->loaded.begin(), self->loaded.end(), hash) == self->loaded.end()) {
    self->loaded.push_back(hash);
    char entry[32];
    for (const std::string& dir : self->dirs) {
      for (int k = 0;; ++k) {
        std::snprintf(entry, sizeof entry, "/%08lx.%d", hash, k);
        Result<std::string> text = readBoundedFile(dir + entry, kLargestFile);
        if (!text && text.error().kind == ErrorKind::NotFound) break;
        // Read as a CA file is: a damaged entry is skipped alone.
        if (text) OnDemandBundle(indexPemBundle(std::move(*text))).addNamed(store, name);
      }
    }
  }
  ::ERR_clear_error();
  return storedCertificate(store, name, ret);
}

// SSL_CERT_DIR, else the default directory: a list separated as OpenSSL separates it.
std::vector<std::string> hashedDirectories() {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  const char* chosen = secureProcessVariable(X509_get_default_cert_dir_env());
  const std::string_view list = chosen != nullptr ? chosen : X509_get_default_cert_dir();
  std::vector<std::string> dirs;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t end = std::min(list.find(kSeparator, begin), list.size());
    if (end > begin) dirs.emplace_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return dirs;
}

// Whether the directory holds a certificate under the hashed name OpenSSL looks it up by
// (eight hexadecimal digits, a dot and a number).
bool holdsHashedCertificate(const char* dir) {
  const Result<std::vector<std::string>> names = directoryEntries(dir);
  if (!names) return false;
  const auto hex = [](char c) { return ascii::hexValue(c) >= 0; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::any_of(names->begin(), names->end(), [&](std::string_view name) {
    return name.size() >= 10 && name[8] == '.' &&
           std::all_of(name.begin(), name.begin() + 8, hex) &&
           std::all_of(name.begin() + 9, name.end(), digit);
  });
}

// The default trust-store paths are those of the system the program was built on, and the static
// build is copied into images laid out otherwise (Alpine, distroless, RHEL) or without any CA
// bundle (scratch). When the user has not chosen a store and the default file is missing, the
// platform's own store or the first well-known bundle that loads is used; only where there is
// none at all, the built-in roots. They never add to a store of the system's.
std::optional<CertificateBundle> chooseBundle() {
  const char* userFile = secureProcessVariable(X509_get_default_cert_file_env());
  const char* userDir = secureProcessVariable(X509_get_default_cert_dir_env());
  const char* defaultFile = X509_get_default_cert_file();
  // SSL_CERT_DIR replaces the default directory only: the default file still counts.
  if (userFile != nullptr || userDir != nullptr || isReadable(defaultFile)) {
    return indexPemFile(userFile != nullptr ? userFile : defaultFile);
  }
  if (auto platform = platformRootCertificates()) {
    return indexDerCertificates(*platform);
  }
  for (const char* wellKnown :
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    if (!isReadable(wellKnown)) continue;
    // Taken when OpenSSL would load anything from it, CRLs included.
    auto bundle = indexPemFile(wellKnown);
    if (bundle && (!bundle->certificates.empty() || bundle->crls > 0)) return bundle;
  }
  if (holdsHashedCertificate(X509_get_default_cert_dir())) return std::nullopt;
  return indexPemBundle(fallbackRoots());
}

}  // namespace

bool installTrustStore(SSL_CTX* context) {
  X509_STORE* store = ::SSL_CTX_get_cert_store(context);
  if (store == nullptr) return false;
  // The bundle is asked first, as the certificates of a file OpenSSL loads up front are found
  // before any lookup; then the hashed directory and the same directory through OpenSSL's store
  // loader, as OpenSSL's default verify paths set them up.
  std::optional<CertificateBundle> chosen = chooseBundle();
  if (chosen && !chosen->certificates.empty() &&
      !addLookup(store,
                 lookupMethod<OnDemandBundle, bySubject>("certificate bundle, decoded on demand"),
                 std::make_unique<OnDemandBundle>(std::move(*chosen)))) {
    return false;
  }
  if (!addLookup(
          store,
          lookupMethod<HashedDirectories, byHashedName>("hashed directories, without blocking"),
          std::make_unique<HashedDirectories>(HashedDirectories{hashedDirectories(), {}}))) {
    return false;
  }
  X509_LOOKUP* loader = ::X509_STORE_add_lookup(store, ::X509_LOOKUP_store());
  if (loader == nullptr) return false;
  ::X509_LOOKUP_add_store(loader, nullptr);
  ::ERR_clear_error();
  return true;
}

}  // namespace tockwell::http
