// Host forms every URL the client takes must read alike: the ping URL, the API origin and the proxy
// URLs. A host whose first labels look like a dotted IPv4 address is a registered name.
#pragma once

namespace tockwell::testing {

struct HostForm {
  const char* authority;  // as written in the URL, port included
  const char* host;       // the host it names; nullptr when the URL must be refused
  bool loopback;          // a loopback address, which plain http may reach
};

inline constexpr HostForm kHostForms[] = {
    {"127.0.0.1.nip.io:9", "127.0.0.1.nip.io", false},
    {"10.0.0.1.sslip.io", "10.0.0.1.sslip.io", false},
    {"127.0.0.1.", "127.0.0.1.", false},
    {"10.0.0.1.example:8443", "10.0.0.1.example", false},
    {"127.0.0.1-a", "127.0.0.1-a", false},
    {"1.2.3.4.5", "1.2.3.4.5", false},
    {"1.2.3.4x", "1.2.3.4x", false},
    {"1.2.3.4.h%41", "1.2.3.4.hA", false},
    {"01.2.3.4", "01.2.3.4", false},
    {"1.2.3", "1.2.3", false},
    {"h.example", "h.example", false},
    {"1.2.3.4:8443", "1.2.3.4", false},
    {"127.0.0.1:9", "127.0.0.1", true},
    {"[::1]:9", "::1", true},
    // Escapes that would make the name say more than a name.
    {"1.2.3.4.a%2Fb", nullptr, false},
    {"1.2.3.4.%40x", nullptr, false},
    {"1.2.3.4%", nullptr, false},
    {"1.2.3.4.5:8x", nullptr, false},
    {"1.2.3.4[x]", nullptr, false},
};

}  // namespace tockwell::testing
