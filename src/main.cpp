// The entry point: gather the inputs once, dispatch, exit with the status returned.
#include <iostream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/http_client.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tockwell::EnvList env = tockwell::processEnvironment();
  const auto client = tockwell::http::makeClient(env);
  return tockwell::cli::run(args, std::move(env), std::cout, *client, std::cerr);
}
