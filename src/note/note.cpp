#include "note/note.h"

#include <streambuf>

#include "note/content_type.h"
#include "note/json_reader.h"
#include "text/ascii.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace tockwell::heartbeat {

const NoteError ErrInvalidNote{"invalid heartbeat note"};
const NoteError ErrNoteTooLarge{"heartbeat note exceeds 4096 bytes"};
const NoteError ErrUnsupportedNoteMedia{"unsupported heartbeat note media type"};

namespace {

// One byte beyond the limit is enough to know the body is too large.
constexpr std::size_t kReadLimit = kNoteLimit + 1;

enum class NoteMedia { text, json, unsupported };

NoteMedia noteMedia(std::string_view mediaType) {
  if (mediaType.empty()) return NoteMedia::text;
  const Result<ContentType> parsed = parseContentType(mediaType);
  if (!parsed) return NoteMedia::unsupported;
  // An empty charset counts as none; any other must name UTF-8.
  const auto charset = parsed->params.find("charset");
  if (charset != parsed->params.end() && !charset->second.empty() &&
      !ascii::equalIgnoringCase(charset->second, "utf-8")) {
    return NoteMedia::unsupported;
  }
  if (parsed->mediaType == "text/plain") return NoteMedia::text;
  if (parsed->mediaType == "application/json") return NoteMedia::json;
  return NoteMedia::unsupported;
}

bool isBlank(std::string_view text) {
  return utf8::trimWhiteSpace(text).empty();
}

std::pair<Note, const NoteError*> failure(const NoteError& error) {
  return {Note{}, &error};
}

Note textNote(std::string text) {
  return Note{"text", std::move(text), ""};
}

// Reads up to kReadLimit bytes; false on a read error. A stream that throws on a short read (its
// failbit in the exception mask) still gives the bytes it had.
bool readBody(std::istream& input, std::string& body) {
  body.resize(kReadLimit);
  try {
    input.read(body.data(), static_cast<std::streamsize>(kReadLimit));
  } catch (const std::ios_base::failure&) {
    // judged by the stream state below
  } catch (...) {
    return false;
  }
  if (input.bad()) return false;
  body.resize(static_cast<std::size_t>(input.gcount()));
  return true;
}

// A read-only stream buffer over text that stays alive while it is read.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // NOLINT: the buffer is never written
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace

std::pair<Note, const NoteError*> ParseNote(std::istream& input, std::string_view mediaType) {
  std::string body;
  if (!readBody(input, body)) return failure(ErrInvalidNote);
  // Size first, so an oversized body reports its size whatever else is wrong with it.
  if (body.size() > kNoteLimit) return failure(ErrNoteTooLarge);
  if (body.empty() || !utf8::isValid(body)) return failure(ErrInvalidNote);

  switch (noteMedia(mediaType)) {
    case NoteMedia::unsupported:
      return failure(ErrUnsupportedNoteMedia);
    case NoteMedia::text:
      if (isBlank(body)) return failure(ErrInvalidNote);
      return {textNote(std::move(body)), nullptr};
    case NoteMedia::json:
      break;
  }

  const std::optional<nlohmann::json> value = readJson(body);
  if (!value) return failure(ErrInvalidNote);
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (isBlank(text)) return failure(ErrInvalidNote);
    return {textNote(text), nullptr};
  }
  if (!value->is_object() || value->empty()) return failure(ErrInvalidNote);
  // The limit applies to the normalised form, which can be longer than the body.
  std::string encoded = json::encodeTree(*value);
  if (encoded.size() > kNoteLimit) return failure(ErrNoteTooLarge);
  return {Note{"json", "", std::move(encoded)}, nullptr};
}

std::pair<clientNote, const NoteError*> parseClientNote(std::string_view text,
                                                        std::string_view media) {
  ViewBuffer buffer(text);
  std::istream input(&buffer);
  const NoteError* error = ParseNote(input, media).second;
  return {clientNote{std::string(text), std::string(media)}, error};
}

}  // namespace tockwell::heartbeat
