// The JSON decoder on the texts the client reads (a check-in answer, a job record, a status
// description and a page list near the 1 MiB reply limit), each next to the JSON library's own
// reader of the same text: the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "text/json_decode.h"

namespace {

std::string checkinAnswer() {
  return R"({"run_id":"0f8c2b6e-2f0a-4d55-9b43-7bd3d0f0a1c2","status":"started"})";
}

std::string jobRecord() {
  return "{\n  \"name\": \"nightly\",\n  \"scheduler\": \"cron\",\n  \"schedule\": \"0 2 * * *\",\n"
         "  \"command\": [\n    \"/usr/local/bin/my-job\",\n    \"--verbose\"\n  ]\n}\n";
}

// The number is added to a twelve-digit base, so the last group of the id keeps its width: page 7
// ends in 100000000007.
std::string page(int i) {
  return R"({"id":"11111111-1111-4111-8111-)" + std::to_string(100000000000 + i) +
         R"(","title":"Status page )" + std::to_string(i) +
         R"(","description":"Public status of the service, with a longer line of text",)"
         R"("visibility":"public","publication_state":"published","updated_at":1712345678.25})";
}

// Source i names component c followed by i, so the 40 sources refer one to one to the 40
// components.
std::string description() {
  std::string text = R"({"page":)" + page(0) + R"(,"components":[)";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"c)" + std::to_string(i) + R"(","name":"Component )" + std::to_string(i) +
            R"(","effective_status":"operational"})";
  }
  text += R"(],"sources":[)";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) text += ',';
    text += R"({"component_id":"c)" + std::to_string(i) + R"(","service_id":"s)" +
            std::to_string(i) +
            R"(","enabled":true,"minimum_severity":"warning","debounce_seconds":300})";
  }
  return text + R"(],"maintenance":[]})";
}

std::string largePageList() {
  std::string text = R"({"pages":[)";
  // The size is tested before each append, so the text passes 1,000,000 bytes by at most one page
  // and its comma, which leaves it under 1 MiB (1,048,576) with the closing brackets.
  for (int i = 0; text.size() < 1000000; ++i) {
    if (i > 0) text += ',';
    text += page(i);
  }
  return text + "]}";
}

// The values index the array in textOf, so both must list the texts in the same order.
enum class Text { checkin, job, description, pages };

const std::string& textOf(Text which) {
  // All four texts are built on the first call and then kept, so the returned reference stays
  // valid. Both benchmarks fetch theirs before the timed loop, which keeps the building out of the
  // measurement.
  static const std::string texts[] = {checkinAnswer(), jobRecord(), description(), largePageList()};
  return texts[static_cast<int>(which)];
}

template <Text which>
void BM_DecodeTree(benchmark::State& state) {
  const std::string& text = textOf(which);
  for (auto _ : state) {
    // The check-in answer goes into a tree with sorted keys, the other texts into one that keeps
    // the order of the keys. BM_LibraryParse must make the same choice, or the two would be timed
    // on different containers.
    if constexpr (which == Text::checkin) {
      auto tree = tockwell::json::decodeTree(text);
      // This keeps the compiler from dropping an unused result. The tree is destroyed inside the
      // loop, so freeing it is timed too.
      benchmark::DoNotOptimize(tree);
    } else {
      auto tree = tockwell::json::decodeOrderedTree(text);
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <Text which>
void BM_LibraryParse(benchmark::State& state) {
  const std::string& text = textOf(which);
  for (auto _ : state) {
    if constexpr (which == Text::checkin) {
      auto tree = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(tree);
    } else {
      auto tree = nlohmann::ordered_json::parse(text);
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DecodeTree<Text::checkin>);
BENCHMARK(BM_LibraryParse<Text::checkin>);
BENCHMARK(BM_DecodeTree<Text::job>);
BENCHMARK(BM_LibraryParse<Text::job>);
BENCHMARK(BM_DecodeTree<Text::description>);
BENCHMARK(BM_LibraryParse<Text::description>);
BENCHMARK(BM_DecodeTree<Text::pages>);
BENCHMARK(BM_LibraryParse<Text::pages>);

}  // namespace
