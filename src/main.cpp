// The entry point: gather the inputs once, dispatch, exit with the status returned.
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "heartbeat/output_sink.h"
#include "net/http_client.h"
#include "system/entry_point.h"
#include "system/env.h"
#include "system/world.h"

int main(int argc, char** argv) {
  tockwell::prepareProcess();
  tockwell::useBinaryStandardStreams();
  // Has to run before any input or output on the standard streams; later its effect is
  // implementation-defined.
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args = tockwell::programArguments(argc, argv);
  const std::unique_ptr<tockwell::World> world =
      tockwell::systemWorld(tockwell::processEnvironment());
  const auto client = tockwell::http::makeClient(world->environment());
  // These sinks are separate from std::cout and std::cerr, although they are given the same
  // descriptors, so text buffered in std::cout needs a flush to keep its place.
  const auto commandOut = tockwell::heartbeat::fdSink(1);
  const auto commandErr = tockwell::heartbeat::fdSink(2);
  return tockwell::cli::run(args, *world, *client,
                            {std::cout, std::cerr, *commandOut, *commandErr});
}
