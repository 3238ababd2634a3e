// kubectl.exe for the Windows black-box tests: the counterpart of tests/tools/kubectl. It keeps the
// cluster objects in %FAKE_KUBECTL_DIR%\objects.json (keyed "kind/name"), appends every call to
// %FAKE_KUBECTL_DIR%\calls.jsonl ({"args": [...], "stdin": "..."}), and understands only the
// command lines the client sends:
//
//   --context C --namespace N get KIND NAME -o=jsonpath={.metadata.labels.tockwell-cli}
//   --context C --namespace N get cronjob NAME -o=jsonpath={.spec.suspend}
//   --context C --namespace N apply --server-side --field-manager=tockwell-cli -f -   (a List)
//   --context C --namespace N delete KIND NAME --ignore-not-found
//
// %FAKE_KUBECTL_DIR%\failures holds one prefix of subcommand words per line; a matching call
// prints "error: injected failure" and exits 1. Anything else exits 64.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using Words = std::vector<std::string>;

[[noreturn]] void fail(const std::string& text, int status = 1) {
  std::cerr << text << "\n";
  std::exit(status);
}

std::string readAll(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Words split(const std::string& text) {
  std::istringstream in(text);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool startsWith(const Words& words, const Words& prefix) {
  return !prefix.empty() && prefix.size() <= words.size() &&
         std::equal(prefix.begin(), prefix.end(), words.begin());
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("FAKE_KUBECTL_DIR");
  if (dir == nullptr) fail("FAKE_KUBECTL_DIR is not set", 64);
  const std::string state = dir;
  const Words args(argv + 1, argv + argc);
  _setmode(_fileno(stdin), _O_BINARY);
  const std::string input = readAll(std::cin);
  {
    std::ofstream calls(state + "\\calls.jsonl", std::ios::app | std::ios::binary);
    calls << Json{{"args", args}, {"stdin", input}}.dump() << "\n";
  }

  if (args.size() < 5 || args[0] != "--context" || args[2] != "--namespace") {
    fail("unknown command line: " + Json(args).dump(), 64);
  }
  const Words words(args.begin() + 4, args.end());
  {
    std::ifstream failures(state + "\\failures");
    for (std::string line; std::getline(failures, line);) {
      if (startsWith(words, split(line))) fail("error: injected failure");
    }
  }

  const std::string objectsPath = state + "\\objects.json";
  Json objects = Json::object();
  {
    std::ifstream in(objectsPath, std::ios::binary);
    const std::string text = readAll(in);
    if (!text.empty()) objects = Json::parse(text);
  }
  const auto save = [&] { std::ofstream(objectsPath, std::ios::binary) << objects.dump(1); };
  const std::map<std::string, std::string> plural = {{"secret", "secrets"},
                                                     {"cronjob", "cronjobs.batch"}};

  if (words.size() == 4 && words[0] == "get" && plural.count(words[1]) != 0) {
    const std::string key = words[1] + "/" + words[2];
    if (!objects.contains(key)) {
      fail("Error from server (NotFound): " + plural.at(words[1]) + " \"" + words[2] +
           "\" not found");
    }
    const Json& object = objects[key];
    if (words[3] == "-o=jsonpath={.metadata.labels.tockwell-cli}") {
      const Json labels = object.value("/metadata/labels"_json_pointer, Json::object());
      std::cout << labels.value("tockwell-cli", "");
    } else if (words[3] == "-o=jsonpath={.spec.suspend}" && words[1] == "cronjob") {
      const Json suspend = object.value("/spec/suspend"_json_pointer, Json(""));
      std::cout << (suspend.is_boolean() ? suspend.dump() : suspend.get<std::string>());
    } else {
      fail("unknown command line: " + Json(args).dump(), 64);
    }
  } else if (words == Words{"apply", "--server-side", "--field-manager=tockwell-cli", "-f", "-"}) {
    const Json document = Json::parse(input);
    if (document.value("kind", "") != "List") fail("error: not a List", 64);
    for (const Json& item : document["items"]) {
      std::string kind = item["kind"].get<std::string>();
      for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (item["metadata"].value("namespace", "") != args[3]) fail("error: namespace mismatch", 64);
      objects[kind + "/" + item["metadata"]["name"].get<std::string>()] = item;
    }
    save();
  } else if (words.size() == 4 && words[0] == "delete" && plural.count(words[1]) != 0 &&
             words[3] == "--ignore-not-found") {
    objects.erase(words[1] + "/" + words[2]);
    save();
  } else {
    fail("unknown command line: " + Json(args).dump(), 64);
  }
  return 0;
}
