// The one writer of the client's own diagnostics: each a line "tockwell: TEXT" on the error stream,
// flushed at once, so that it keeps its place among what the wrapped command writes there.
#pragma once

#include <ostream>
#include <string_view>

namespace tockwell {

class Reporter {
 public:
  explicit Reporter(std::ostream& err) : err_(err) {}

  void say(std::string_view text) const;

  // Says the text and gives the exit status back, for a command that ends with it.
  int fail(std::string_view text, int status) const {
    say(text);
    return status;
  }

  // The stream itself, for text that is not a diagnostic (a usage text).
  std::ostream& stream() const { return err_; }

 private:
  std::ostream& err_;
};

}  // namespace tockwell
