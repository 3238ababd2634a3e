/*
 * Copies the ROOT store's certificates into strings that outlive the store handle.
 */
#include "net/root_store.h"

// wincrypt.h comes after windows.h, whose types it needs.
#include <windows.h>

#include <wincrypt.h>

namespace tockwell::http {

std::optional<std::vector<std::string>> platformRootCertificates() {
  std::vector<std::string> certificates;
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  // Empty, not nullopt: chooseBundle then looks no further.
  if (store == nullptr) return certificates;
  const CERT_CONTEXT* certificate = nullptr;
  // Each call frees the context passed in, so its bytes are copied first and none is left to free.
  while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                              certificate->cbCertEncoded);
  }
  ::CertCloseStore(store, 0);
  return certificates;
}

}  // namespace tockwell::http
