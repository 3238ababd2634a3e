#include "base/root_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
// wincrypt.h comes after every OpenSSL header (it defines X509_NAME and others as macros), and
// after windows.h, whose types it needs.
#include <windows.h>

#include <wincrypt.h>

namespace tockwell::http {

void loadWindowsRootStore(SSL_CTX* context) {
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return;
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    const unsigned char* der = certificate->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(trusted, x509);  // a certificate already present is no error
    X509_free(x509);
  }
  ::CertCloseStore(store, 0);
  ::ERR_clear_error();
}

}  // namespace tockwell::http
