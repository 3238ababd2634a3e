// The fake kubectl of tests/tools, first on the PATH of the world it gives, with its cluster
// state and call log in a private directory.
#pragma once

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "system/world.h"

namespace tockwell::testing {

// The fake's call log in a state directory: one object per call, with "args" and "stdin".
inline std::vector<nlohmann::json> readCallLog(const std::string& stateDir) {
  std::vector<nlohmann::json> calls;
  std::istringstream lines(readFile(stateDir + "/calls.jsonl"));
  for (std::string line; std::getline(lines, line);) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

class FakeKubectl {
 public:
  FakeKubectl() {
    EnvList env = processEnvironment();
    env.push_back("PATH=" + std::string(TOCKWELL_TEST_TOOLS_DIR) + ":/usr/bin:/bin");
    env.push_back("FAKE_KUBECTL_DIR=" + dir_.path());
    world_ = systemWorld(std::move(env));
  }
  FakeKubectl(const FakeKubectl&) = delete;
  FakeKubectl& operator=(const FakeKubectl&) = delete;

  // The world whose PATH finds the fake first.
  World& world() const { return *world_; }

  const std::string& dir() const { return dir_.path(); }

  // The cluster: objects keyed "kind/name" ("secret/tockwell-nightly-heartbeat").
  nlohmann::json objects() const {
    const std::string text = readFile(dir_ / "objects.json");
    return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
  }
  void setObjects(const nlohmann::json& objects) const {
    dir_.write("objects.json", objects.dump());
  }
  // An object carrying only the given labels (and, for a CronJob, spec fields).
  static nlohmann::json labelled(const nlohmann::json& labels) {
    return {{"metadata", {{"labels", labels}}}};
  }

  // One prefix of subcommand words per line; "PREFIX => TEXT" fails with TEXT as the output.
  void failOn(const std::string& lines) const { dir_.write("failures", lines); }

  // Every call so far as its arguments joined by single spaces, and the standard input of each.
  std::vector<std::string> calls() const {
    std::vector<std::string> result;
    for (const auto& args : callArgs()) {
      std::string joined;
      for (const std::string& word : args) joined += (joined.empty() ? "" : " ") + word;
      result.push_back(joined);
    }
    return result;
  }
  std::vector<std::vector<std::string>> callArgs() const {
    std::vector<std::vector<std::string>> result;
    for (const nlohmann::json& call : log()) result.push_back(call["args"]);
    return result;
  }
  std::vector<std::string> inputs() const {
    std::vector<std::string> result;
    for (const nlohmann::json& call : log()) result.push_back(call["stdin"]);
    return result;
  }
  void clearCalls() const { dir_.write("calls.jsonl", ""); }

 private:
  std::vector<nlohmann::json> log() const { return readCallLog(dir_.path()); }

  TempDir dir_;
  std::unique_ptr<World> world_;
};

}  // namespace tockwell::testing
