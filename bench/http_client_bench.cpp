// One request after another on the HTTP client's kept connection to a loopback service, over plain
// HTTP and over TLS: the cost of a reused connection, its check for a peer that closed it included.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "net/http_client.h"
#include "support/keep_alive_service.h"
#include "support/tls_fixture.h"

namespace {

using tockwell::testing::KeepAliveService;

void BM_KeptConnectionRequest(benchmark::State& state) {
  const bool overTls = state.range(0) != 0;
  const tockwell::testing::TlsFixture tls;
  const tockwell::testing::ScopedTrust trust(tls.caFile());
  KeepAliveService service(
      [](const KeepAliveService::Request&) {
        KeepAliveService::Reply reply;
        reply.body = R"({"run_id":"service-run-1"})";
        return reply;
      },
      overTls ? &tls : nullptr);
  const auto client = tockwell::http::makeClient({});
  tockwell::http::Request request;
  request.url = tockwell::parseUrl(service.url("/v1/ping/key-k/slug-s/0?rid=r")).value();
  if (!client->send(request).ok()) state.SkipWithError("the first request failed");
  for (auto _ : state) {  // the connection and the TLS handshake are made above
    const auto answer = client->send(request);
    if (!answer.ok() || answer->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  if (service.connections() != 1) state.SkipWithError("the connection was not kept");
  state.SetLabel(overTls ? "https" : "http");
}
BENCHMARK(BM_KeptConnectionRequest)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
