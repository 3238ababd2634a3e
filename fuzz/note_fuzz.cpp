// Event messages: the input is a media type, a line feed, and the body. Checks that the validator
// reads at most 4097 bytes, that every outcome is one of its three errors or a well-formed note,
// and that an accepted JSON object re-encodes to itself.
#include <istream>
#include <streambuf>
#include <string>

#include "fuzz_check.h"
#include "note/json_reader.h"
#include "note/note.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace {

using namespace tockwell;
using namespace tockwell::heartbeat;

// Serves text and tells how much of it the reader took.
class CountingBuffer : public std::streambuf {
 public:
  explicit CountingBuffer(std::string& text) {
    setg(text.data(), text.data(), text.data() + text.size());
  }
  std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }
};

bool isKnownError(const NoteError* error) {
  return error == &ErrInvalidNote || error == &ErrNoteTooLarge || error == &ErrUnsupportedNoteMedia;
}

std::pair<Note, const NoteError*> parse(std::string text, std::string_view media,
                                        std::size_t* consumed = nullptr) {
  CountingBuffer buffer(text);
  std::istream input(&buffer);
  auto result = ParseNote(input, media);
  if (consumed != nullptr) *consumed = buffer.consumed();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = fuzz::asText(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view media = newline == std::string_view::npos ? "" : input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  std::size_t consumed = 0;
  const auto [note, error] = parse(std::string(body), media, &consumed);
  FUZZ_CHECK(consumed <= kNoteLimit + 1);
  FUZZ_CHECK(consumed == std::min(body.size(), kNoteLimit + 1));

  // A body of any length behind the same first 4097 bytes gives the same outcome.
  if (body.size() > kNoteLimit) {
    FUZZ_CHECK(error == &ErrNoteTooLarge);
    std::size_t longConsumed = 0;
    const auto longer = parse(std::string(body) + std::string(8192, 'x'), media, &longConsumed);
    FUZZ_CHECK(longConsumed == kNoteLimit + 1);
    FUZZ_CHECK(longer.second == &ErrNoteTooLarge);
  }

  // The adapter reports the validator's verdict and keeps the bytes as given.
  const auto [client, clientError] = parseClientNote(body, media);
  FUZZ_CHECK(clientError == error);
  FUZZ_CHECK(client.body == body && client.media == media);

  if (error != nullptr) {
    FUZZ_CHECK(isKnownError(error));
    FUZZ_CHECK(note.Kind.empty() && note.Text.empty() && note.JSON.empty());
    return 0;
  }

  FUZZ_CHECK(!body.empty() && body.size() <= kNoteLimit && utf8::isValid(body));
  if (note.Kind == "text") {
    FUZZ_CHECK(note.JSON.empty());
    FUZZ_CHECK(utf8::isValid(note.Text));
    FUZZ_CHECK(!utf8::trimWhiteSpace(note.Text).empty());
    return 0;
  }

  FUZZ_CHECK(note.Kind == "json");
  FUZZ_CHECK(note.Text.empty());
  FUZZ_CHECK(!note.JSON.empty() && note.JSON.size() <= kNoteLimit);
  FUZZ_CHECK(note.JSON.front() == '{' && note.JSON.back() == '}');
  FUZZ_CHECK(utf8::isValid(note.JSON));
  // Idempotence: the normal form reads back and re-encodes to itself, and passes as a message.
  const std::optional<nlohmann::json> again = readJson(note.JSON);
  FUZZ_CHECK(again.has_value() && again->is_object() && !again->empty());
  FUZZ_CHECK(json::encodeTree(*again) == note.JSON);
  const auto [renote, reerror] = parse(note.JSON, "application/json");
  FUZZ_CHECK(reerror == nullptr && renote.Kind == "json" && renote.JSON == note.JSON);
  return 0;
}
