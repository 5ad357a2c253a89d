// Cutting and escaping outside text for the programs' messages.
#include "shown_text.h"

#include "server_log.h"

namespace {

std::string cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return log_safe_text(text);
  // The cut may split a character; its first bytes are then shown as \xNN, which is still
  // one line and tells the reader that something follows.
  return log_safe_text(text.substr(0, limit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

std::string shown_word(const std::string& word) { return cut(word, SHOWN_WORD_MAX); }

std::string shown_line(const std::string& line) { return cut(line, SHOWN_LINE_MAX); }
