// The platform's own store of trusted root certificates, where it keeps one apart from OpenSSL's
// files: on Windows, the ROOT certificate stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tockwell::http {

// The DER of every certificate in the current user's and the machine's ROOT store on Windows
// (none when they cannot be opened); nothing on platforms without such a store.
std::optional<std::vector<std::string>> platformRootCertificates();

}  // namespace tockwell::http
