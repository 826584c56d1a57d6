#include "platform/child_server_protocol.h"

namespace platform {
namespace {

constexpr char kHello = 'H';
constexpr char kRequest = 'R';
constexpr char kOutput = 'O';
constexpr char kDone = 'D';

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

void PutTexts(std::string& out, const std::vector<std::string>& texts) {
  PutU32(out, static_cast<uint32_t>(texts.size()));
  for (const std::string& text : texts) PutText(out, text);
}

// Reads a message front to back; any read past its end makes it unsound.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Sound() const { return sound_; }
  bool AtEnd() const { return rest_.empty(); }

  std::string_view Take(std::size_t count) {
    if (!sound_ || rest_.size() < count) {
      sound_ = false;
      return {};
    }
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }
  uint8_t U8() {
    const std::string_view b = Take(1);
    return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
  }
  uint32_t U32() {
    const std::string_view b = Take(4);
    uint32_t value = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
      value |= static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << (8 * i);
    return value;
  }
  std::string Text() { return std::string(Take(U32())); }
  std::vector<std::string> Texts() {
    const uint32_t count = U32();
    std::vector<std::string> texts;
    // Each text takes at least its length's four bytes: a count beyond that is a lie.
    if (count > rest_.size() / 4) {
      sound_ = false;
      return texts;
    }
    for (uint32_t i = 0; i < count && sound_; ++i) texts.push_back(Text());
    return texts;
  }

 private:
  std::string_view rest_;
  bool sound_ = true;
};

}  // namespace

std::string EncodeHello(std::string_view keptDirName) {
  std::string out(1, kHello);
  PutU32(out, kChildServerVersion);
  PutText(out, keptDirName);
  return out;
}

std::optional<std::string> DecodeHello(std::string_view message) {
  Reader in(message);
  const bool kind = in.U8() == kHello;
  const uint32_t version = in.U32();
  std::string keptDirName = in.Text();
  if (!in.Sound() || !in.AtEnd() || !kind || version != kChildServerVersion) return std::nullopt;
  return keptDirName;
}

std::string EncodeRequest(const ServedRequest& request) {
  std::string out(1, kRequest);
  PutTexts(out, request.arguments);
  PutTexts(out, request.environment);
  if (out.size() > kMaxRequestBytes) return {};
  return out;
}

std::optional<ServedRequest> DecodeRequest(std::string_view message) {
  Reader in(message);
  if (in.U8() != kRequest) return std::nullopt;
  ServedRequest request;
  request.arguments = in.Texts();
  request.environment = in.Texts();
  if (!in.Sound() || !in.AtEnd() || request.arguments.empty()) return std::nullopt;
  return request;
}

std::string EncodeOutput(std::string_view output) {
  if (output.size() > kMaxOutputChunkBytes) return {};
  std::string out(1, kOutput);
  PutText(out, output);
  return out;
}

std::string EncodeDone(uint8_t exitCode, std::string_view output) {
  if (output.size() > kMaxOutputChunkBytes) return {};
  std::string out(1, kDone);
  out.push_back(static_cast<char>(exitCode));
  PutText(out, output);
  return out;
}

std::optional<ServerReply> DecodeReply(std::string_view message) {
  Reader in(message);
  ServerReply reply;
  const uint8_t kind = in.U8();
  if (kind == kDone) {
    reply.done = true;
    reply.exitCode = in.U8();
  } else if (kind != kOutput) {
    return std::nullopt;
  }
  reply.output = in.Text();
  if (!in.Sound() || !in.AtEnd() || reply.output.size() > kMaxOutputChunkBytes) return std::nullopt;
  return reply;
}

std::string AsTerminalOutput(std::string_view output) {
  std::string text;
  text.reserve(output.size() + output.size() / 16);
  for (const char c : output) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace platform
