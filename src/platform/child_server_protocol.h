#pragma once
// What passes between the program and a child server: a child that stays for many requests and
// runs each one as a child of its own would have run. The messages go over a SOCK_SEQPACKET
// socket pair, one message a packet; the server's end is its descriptor kServerChannelFd.
//
// Every number is little-endian; a text is a 32-bit length and its bytes.
//
//   message   from     bytes
//   Hello     server   'H', u32 protocol version (kChildServerVersion), text: the name of the
//                      directory it keeps in its work directory for the requests (empty for
//                      none), which the program removes should the server end without removing
//                      it
//   Request   program  'R', u32 count, count texts (argv, argv[0] the program's path),
//                      u32 count, count texts ("NAME=value", the whole environment)
//   Keep      program  'K', as Request; the members it would place are sent back (Member)
//                      instead, and nothing is placed in the target directory
//   Member    server   'M', u32 index (of the member on the command line), text: its bytes, at
//                      most kMaxMemberReplyBytes in all; only for Keep, before Done
//   Output    server   'O', text: what the request wrote to its standard output and error, in
//                      order, as a program writes it (line feeds alone); at most
//                      kMaxOutputChunkBytes
//   Done      server   'D', u8 exit code (the request's, as a child of its own would have
//                      exited: for the front end one code per reason, front_end_exit.h), text:
//                      the rest of the output
//
// A request goes: Request, any number of Output, Done. Done comes only once the request has
// ended and everything it started has been ended with it; the output is everything the request
// and the processes it started wrote, so nothing of one request can reach the next. The server
// is sent nothing else: its terminal is the one a child would have, and what else appears there
// (a crash of the server itself) is shown as a child's output would be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kChildServerVersion = 1;
// The server's end of the socket pair, as the server finds it.
inline constexpr int kServerChannelFd = 3;
// A request's arguments and environment fit far below it.
inline constexpr std::size_t kMaxRequestBytes = 256 * 1024;
inline constexpr std::size_t kMaxOutputChunkBytes = 32 * 1024;
// The largest message a server sends: Done with a whole chunk of output, or a Member of the
// largest member a front end places.
inline constexpr std::size_t kMaxMemberBytesBack = 64 * 1024;
inline constexpr std::size_t kMaxMemberReplyBytes = kMaxMemberBytesBack + 9;
inline constexpr std::size_t kMaxReplyBytes = kMaxMemberReplyBytes;

struct ServedRequest {
  std::vector<std::string> arguments;    // argv, argv[0] included
  std::vector<std::string> environment;  // "NAME=value"
  // Keep: the members come back in the reply instead of being placed.
  bool membersBack = false;
  bool operator==(const ServedRequest&) const = default;
};

std::string EncodeHello(std::string_view keptDirName);
// The kept directory's name, or nullopt for a message that is no Hello of this version.
std::optional<std::string> DecodeHello(std::string_view message);

// Empty when the request would not fit in one message.
std::string EncodeRequest(const ServedRequest& request);
// The same message for the request {program, then arguments; environment; membersBack}, encoded
// from the caller's own parts rather than from a copy of them.
std::string EncodeRequest(std::string_view program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, bool membersBack);
std::optional<ServedRequest> DecodeRequest(std::string_view message);

// A server's message during a request: output, a member's bytes, or the end with its exit code.
struct ServerReply {
  bool done = false;
  uint8_t exitCode = 0;  // when done
  std::string output;
  // A Member: the index of the member on the command line; its bytes are in output.
  std::optional<uint32_t> member = std::nullopt;
  bool operator==(const ServerReply&) const = default;
};
// Empty when the bytes exceed kMaxMemberBytesBack.
std::string EncodeMember(uint32_t index, std::string_view bytes);
// Output longer than kMaxOutputChunkBytes is not encoded (empty).
std::string EncodeOutput(std::string_view output);
std::string EncodeDone(uint8_t exitCode, std::string_view output);
std::optional<ServerReply> DecodeReply(std::string_view message);

// Output as the terminal a child writes to gives it to its reader: a pseudo-terminal's line
// discipline (OPOST and ONLCR, as a new one is set) puts a carriage return before each line feed,
// and changes nothing else.
std::string AsTerminalOutput(std::string_view output);

}  // namespace platform
