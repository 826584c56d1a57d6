#include "platform/child_server_protocol.h"

#include "platform/le_codec.h"

namespace platform {
namespace {

constexpr char kHello = 'H';
constexpr char kRequest = 'R';
constexpr char kOutput = 'O';
constexpr char kDone = 'D';
constexpr char kKeep = 'K';
constexpr char kMember = 'M';

}  // namespace

std::string EncodeHello(std::string_view keptDirName) {
  std::string out(1, kHello);
  PutLe(out, kChildServerVersion, 4);
  PutText(out, keptDirName);
  return out;
}

std::optional<std::string> DecodeHello(std::string_view message) {
  LeReader in(message);
  const bool kind = static_cast<uint8_t>(in.Le(1)) == kHello;
  const uint64_t version = in.Le(4);
  std::string keptDirName = in.Text();
  if (!in.Sound() || !in.AtEnd() || !kind || version != kChildServerVersion) return std::nullopt;
  return keptDirName;
}

std::string EncodeRequest(const ServedRequest& request) {
  std::string out(1, request.membersBack ? kKeep : kRequest);
  PutTexts(out, request.arguments);
  PutTexts(out, request.environment);
  if (out.size() > kMaxRequestBytes) return {};
  return out;
}

std::string EncodeRequest(std::string_view program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, bool membersBack) {
  std::size_t bytes = 1 + 4 + 4 + program.size() + 4;
  for (const std::vector<std::string>* texts : {&arguments, &environment})
    for (const std::string& text : *texts) bytes += 4 + text.size();
  if (bytes > kMaxRequestBytes) return {};
  std::string out(1, membersBack ? kKeep : kRequest);
  out.reserve(bytes);
  PutLe(out, arguments.size() + 1, 4);
  PutText(out, program);
  for (const std::string& argument : arguments) PutText(out, argument);
  PutTexts(out, environment);
  return out;
}

std::optional<ServedRequest> DecodeRequest(std::string_view message) {
  LeReader in(message);
  const auto kind = static_cast<uint8_t>(in.Le(1));
  if (kind != kRequest && kind != kKeep) return std::nullopt;
  ServedRequest request;
  request.membersBack = kind == kKeep;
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

std::string EncodeMember(uint32_t index, std::string_view bytes) {
  if (bytes.size() > kMaxMemberBytesBack) return {};
  std::string out(1, kMember);
  PutLe(out, index, 4);
  PutText(out, bytes);
  return out;
}

std::optional<ServerReply> DecodeReply(std::string_view message) {
  LeReader in(message);
  ServerReply reply;
  const uint8_t kind = static_cast<uint8_t>(in.Le(1));
  if (kind == kDone) {
    reply.done = true;
    reply.exitCode = static_cast<uint8_t>(in.Le(1));
  } else if (kind == kMember) {
    reply.member = static_cast<uint32_t>(in.Le(4));
  } else if (kind != kOutput) {
    return std::nullopt;
  }
  reply.output = in.Text();
  const std::size_t limit = reply.member ? kMaxMemberBytesBack : kMaxOutputChunkBytes;
  if (!in.Sound() || !in.AtEnd() || reply.output.size() > limit) return std::nullopt;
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
