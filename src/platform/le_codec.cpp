#include "platform/le_codec.h"

namespace platform {

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, std::string_view text) {
  PutLe(out, text.size(), 4);
  out += text;
}

void PutTexts(std::string& out, const std::vector<std::string>& texts) {
  PutLe(out, texts.size(), 4);
  for (const std::string& text : texts) PutText(out, text);
}

std::string_view LeReader::Take(std::size_t count) {
  if (!sound_ || rest_.size() < count) {
    sound_ = false;
    return {};
  }
  const std::string_view taken = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return taken;
}

uint64_t LeReader::Le(int bytes) {
  const std::string_view b = Take(static_cast<std::size_t>(bytes));
  uint64_t value = 0;
  for (std::size_t i = 0; i < b.size(); ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  return value;
}

std::string LeReader::Text() { return std::string(Take(static_cast<std::size_t>(Le(4)))); }

std::vector<std::string> LeReader::Texts() {
  const uint64_t count = Le(4);
  std::vector<std::string> texts;
  // Each text takes at least its length's four bytes: a count beyond that is a lie.
  if (count > rest_.size() / 4) {
    sound_ = false;
    return texts;
  }
  for (uint64_t i = 0; i < count && sound_; ++i) texts.push_back(Text());
  return texts;
}

}  // namespace platform
