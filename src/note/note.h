// The single definition of a valid event message ("note"), and the client's adapter that turns a
// command-line message into the unit the posting code sends.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <utility>

namespace tockwell::heartbeat {

// The three fixed error values; callers tell them apart by identity (compare the pointers).
struct NoteError {
  const char* text;
};
extern const NoteError ErrInvalidNote;           // "invalid heartbeat note"
extern const NoteError ErrNoteTooLarge;          // "heartbeat note exceeds 4096 bytes"
extern const NoteError ErrUnsupportedNoteMedia;  // "unsupported heartbeat note media type"

inline constexpr std::size_t kNoteLimit = 4096;

struct Note {
  std::string Kind;  // "text" or "json"
  std::string Text;  // kind "text"
  std::string JSON;  // kind "json": the object re-encoded
};

// Reads at most 4097 bytes from input (without closing it) and validates them as a message of the
// given media type (empty: text/plain). Returns the note and no error, or an empty note and one of
// the three error values.
std::pair<Note, const NoteError*> ParseNote(std::istream& input, std::string_view mediaType);

struct clientNote {
  std::string body;   // exactly as the user gave it
  std::string media;  // "text/plain" or "application/json"
};

// Runs ParseNote over text and returns the note as typed, with ParseNote's error unchanged.
std::pair<clientNote, const NoteError*> parseClientNote(std::string_view text,
                                                        std::string_view media);

}  // namespace tockwell::heartbeat
