#include "system/windows_text.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tockwell::windows {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string upperName(std::string_view entry) {
  return ascii::upperCase(entry.substr(0, entry.find('=', 1)));
}

}  // namespace

std::u16string toUtf16(std::string_view text) {
  const std::string valid = utf8::repair(text);
  std::u16string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const utf8::Decoded decoded = utf8::decodeAt(valid, at);
    at += decoded.length;
    const char32_t cp = decoded.codePoint;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char32_t unit = text[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00));
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8::append(out, kReplacement);
    } else {
      utf8::append(out, unit);
    }
  }
  return out;
}

std::string quoteArgument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char ch : word) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stand for themselves unless a quote follows: then each is doubled, and the
    // quote escaped.
    out.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  // The closing quote follows: the backslashes before it are doubled.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quoteArgument(word);
  }
  return line;
}

bool isBatchFile(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string extension = ascii::lowerCase(path.substr(path.size() - 4));
  return extension == ".bat" || extension == ".cmd";
}

namespace {

// cmd.exe gives none of these a meaning, and none of them separates arguments.
bool plainInBatch(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

bool breaksBatchLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Inside quotes cmd.exe reads every character literally but "%": percent expansion comes first.
// "%%cd:~,%" gives a "%" and then the empty part of the variable cd (with command extensions on),
// so no name after it can be read as a variable.
void appendBatchText(std::string& line, char c) {
  if (c == '%') line += "%%cd:~,";
  line += c;
}

void appendBatchArgument(std::string& line, std::string_view word) {
  const bool quote =
      word.empty() || word.back() == '\\' || !std::all_of(word.begin(), word.end(), plainInBatch);
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      line += c;
      continue;
    }
    // A quote is doubled, which keeps cmd.exe inside the quotes; the backslashes before it are
    // doubled too, for a program that the batch file hands the argument to.
    if (c == '"') line.append(backslashes, '\\') += '"';
    backslashes = 0;
    appendBatchText(line, c);
  }
  if (quote) line.append(backslashes, '\\') += '"';
}

}  // namespace

Result<std::string> batchCommandLine(std::string_view script,
                                     const std::vector<std::string>& args) {
  if (breaksBatchLine(script) || script.find('"') != std::string_view::npos) {
    return Error{"the batch file's path cannot be given to cmd.exe"};
  }
  // /e:ON for the "%" rule above, /v:OFF so that "!" stays literal, /d for no AutoRun command. The
  // outer quotes are the first and last characters after /c, which cmd.exe removes.
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
  for (const char c : script) appendBatchText(line, c);
  line += '"';
  for (const std::string& arg : args) {
    if (breaksBatchLine(arg)) {
      return Error{
          "a batch file cannot receive an argument with a carriage return, line feed or NUL"};
    }
    line += ' ';
    appendBatchArgument(line, arg);
  }
  line += '"';
  if (toUtf16(line).size() > kBatchLineLimit) {
    return Error{"the command line is too long for a batch file"};
  }
  return line;
}

std::u16string environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::string> sorted = env;
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return upperName(a) < upperName(b);
  });
  std::u16string block;
  for (const std::string& entry : sorted) {
    block += toUtf16(entry);
    block += u'\0';
  }
  if (block.empty()) block += u'\0';
  return block + u'\0';
}

}  // namespace tockwell::windows
