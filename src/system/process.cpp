#include "system/process.h"

#include "text/quote.h"

namespace tockwell {

Error execFailure(const std::string& word, const std::string& reason) {
  return Error{"exec: " + quoteWord(word) + ": " + reason};
}

}  // namespace tockwell
