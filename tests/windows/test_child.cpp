// A command for the Windows black-box tests, where Wine's own tools would not do:
//   test_child sleep MS CODE MARKER   write MARKER, sleep MS milliseconds, exit with CODE
//   test_child exit CODE              exit with CODE (any 32-bit value)
//   test_child trust DER_FILE         add the certificate to the machine's ROOT store
//   test_child env NAME=VALUE... -- PROGRAM ARGS...
//                                     run PROGRAM with the variables set and this process's
//                                     standard handles, and exit with its exit code (Wine sets
//                                     the profile folders, LOCALAPPDATA among them, for the first
//                                     process it starts, but a child keeps what its parent gives)
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "system/windows_text.h"

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string utf16 = tockwell::windows::toUtf16(text);
  return {utf16.begin(), utf16.end()};
}

int runWith(int argc, char** argv) {
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string entry = argv[i];
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return 64;
    ::SetEnvironmentVariableW(wide(entry.substr(0, equals)).c_str(),
                              wide(entry.substr(equals + 1)).c_str());
  }
  if (i + 1 >= argc) return 64;
  std::wstring line = wide(tockwell::windows::commandLine({argv + i + 1, argv + argc}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return 127;
  }
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  return static_cast<int>(code);
}

int trust(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) return 2;
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()),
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
  if (mode == "env") return runWith(argc, argv);
  std::fputs(
      "usage: test_child sleep MS CODE MARKER | exit CODE | trust DER_FILE | "
      "env NAME=VALUE... -- PROGRAM ARGS...\n",
      stderr);
  return 64;
}
