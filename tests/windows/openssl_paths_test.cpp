// The directories compiled into the Windows client's OpenSSL: its configuration, the default CA
// file and directory, engines and modules. Each must be an absolute path under C:/Program Files,
// which only administrators can write; a path without a drive would be read on the current drive,
// where any user may plant a configuration that loads a DLL into another user's client.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace tockwell {
namespace {

// OpenSSL_version gives 'OPENSSLDIR: "PATH"' and the like; the path alone.
std::string quotedPath(const char* text) {
  const std::string_view all(text);
  const std::size_t open = all.find('"');
  const std::size_t close = all.rfind('"');
  if (open == std::string_view::npos || close <= open) return std::string(all);
  return std::string(all.substr(open + 1, close - open - 1));
}

TEST(WindowsOpenSsl, CompiledDirectoriesAreOnesOnlyAdministratorsCanWrite) {
  const std::string paths[] = {
      quotedPath(OpenSSL_version(OPENSSL_DIR)),
      quotedPath(OpenSSL_version(OPENSSL_ENGINES_DIR)),
      quotedPath(OpenSSL_version(OPENSSL_MODULES_DIR)),
      X509_get_default_cert_file(),
      X509_get_default_cert_dir(),
  };
  for (const std::string& path : paths) {
    EXPECT_EQ(path.rfind("C:/Program Files/", 0), 0U) << path;
    EXPECT_EQ(path.find("/var/"), std::string::npos) << path;
    EXPECT_EQ(path.find("openssl-build"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace tockwell
