// The entry point: gather the inputs once, dispatch, exit with the status returned.
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "net/http_client.h"
#include "system/entry_point.h"
#include "system/env.h"

int main(int argc, char** argv) {
  tockwell::prepareProcess();
  tockwell::useBinaryStandardStreams();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args = tockwell::programArguments(argc, argv);
  tockwell::EnvList env = tockwell::processEnvironment();
  const auto client = tockwell::http::makeClient(env);
  return tockwell::cli::run(args, std::move(env), std::cout, *client, std::cerr);
}
