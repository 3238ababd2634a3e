#include "net/root_store.h"

namespace tockwell::http {

// Elsewhere the system's roots are files, found through OpenSSL's default paths.
std::optional<std::vector<std::string>> platformRootCertificates() {
  return std::nullopt;
}

}  // namespace tockwell::http
