// Placeholder until the HTTPS client lands.
#include "base/http_client.h"

namespace tockwell::http {
namespace {
class UnavailableClient final : public Client {
 public:
  Result<Response> send(const Request&) override { return Error{"HTTP is not available"}; }
};
}  // namespace

std::unique_ptr<Client> makeClient(const EnvList&, Options) {
  return std::make_unique<UnavailableClient>();
}

}  // namespace tockwell::http
