// A command for the Windows black-box tests, where Wine's own tools would not do:
//   test_child sleep MS CODE MARKER   write MARKER, sleep MS milliseconds, exit with CODE
//   test_child exit CODE              exit with CODE (any 32-bit value)
//   test_child trust DER_FILE         add the certificate to the machine's ROOT store
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int trust(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) return 2;
  const BOOL added = ::CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(store, 0);
  return added ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc == 3) {
    return static_cast<int>(std::strtoul(argv[2], nullptr, 10));
  }
  if (mode == "sleep" && argc == 5) {
    std::ofstream(argv[4]) << "started\n";
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return static_cast<int>(std::strtoul(argv[3], nullptr, 10));
  }
  if (mode == "trust" && argc == 3) return trust(argv[2]);
  std::fputs("usage: test_child sleep MS CODE MARKER | exit CODE | trust DER_FILE\n", stderr);
  return 64;
}
