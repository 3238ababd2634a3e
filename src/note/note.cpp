// Placeholder until the validator lands: accepts every non-empty message.
#include "note/note.h"

#include <sstream>

namespace tockwell::heartbeat {

const NoteError ErrInvalidNote{"invalid heartbeat note"};
const NoteError ErrNoteTooLarge{"heartbeat note exceeds 4096 bytes"};
const NoteError ErrUnsupportedNoteMedia{"unsupported heartbeat note media type"};

std::pair<Note, const NoteError*> ParseNote(std::istream& input, std::string_view) {
  std::string text(std::istreambuf_iterator<char>(input), {});
  if (text.empty()) return {Note{}, &ErrInvalidNote};
  return {Note{"text", text, ""}, nullptr};
}

std::pair<clientNote, const NoteError*> parseClientNote(std::string_view text,
                                                        std::string_view media) {
  std::istringstream input{std::string(text)};
  auto [note, error] = ParseNote(input, media);
  return {clientNote{std::string(text), std::string(media)}, error};
}

}  // namespace tockwell::heartbeat
