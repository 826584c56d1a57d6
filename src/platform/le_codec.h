#pragma once
// The fields of the binary messages that pass between Morvelan's own processes (the child
// server's messages, a decoder's job and result): a number of 1 to 8 bytes, little-endian; a
// text as a 32-bit length and its bytes; a list of texts as a 32-bit count and its texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

void PutLe(std::string& out, uint64_t value, int bytes);
void PutText(std::string& out, std::string_view text);
void PutTexts(std::string& out, const std::vector<std::string>& texts);

// Reads a message front to back, as untrusted: a read past its end, or a count of texts that the
// rest could not hold, makes it unsound, and every later read gives nothing.
class LeReader {
 public:
  explicit LeReader(std::string_view bytes) : rest_(bytes) {}
  bool Sound() const { return sound_; }
  bool AtEnd() const { return rest_.empty(); }

  std::string_view Take(std::size_t count);
  uint64_t Le(int bytes);
  std::string Text();
  std::vector<std::string> Texts();

 private:
  std::string_view rest_;
  bool sound_ = true;
};

}  // namespace platform
