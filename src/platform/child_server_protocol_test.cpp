#include "platform/child_server_protocol.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::string_literals;

// The message with another kind byte. (Built in place: GCC 12 at -O3 misreads a character string
// added to a substring.)
std::string Retyped(std::string message, char kind) {
  message[0] = kind;
  return message;
}

TEST(ChildServerProtocolTest, MessagesByteForByte) {
  EXPECT_EQ(EncodeHello(".morvelan-a"), "H\x01\x00\x00\x00\x0b\x00\x00\x00.morvelan-a"s);
  EXPECT_EQ(EncodeRequest({{"/bin/PKUNZIP.EXE", "A"}, {"X=1"}}),
            "R\x02\x00\x00\x00"
            "\x10\x00\x00\x00/bin/PKUNZIP.EXE"
            "\x01\x00\x00\x00"
            "A"
            "\x01\x00\x00\x00"
            "\x03\x00\x00\x00X=1"s);
  EXPECT_EQ(EncodeOutput("ok\n"), "O\x03\x00\x00\x00ok\n"s);
  EXPECT_EQ(EncodeDone(2, ""), "D\x02\x00\x00\x00\x00"s);
  EXPECT_EQ(EncodeDone(0, "Extracting"),
            "D\x00\x0a\x00\x00\x00"
            "Extracting"s);
}

TEST(ChildServerProtocolTest, RoundTrips) {
  const ServedRequest request{{"/x/ARJ.EXE", "e", "C:\\FILES\\A.ARJ", "C:\\BBS\\", "FILE_ID.DIZ"},
                              {"PATH=/bin", "EMPTY=", std::string("NUL=\0in", 7)}};
  EXPECT_EQ(DecodeRequest(EncodeRequest(request)), request);
  const ServedRequest noEnvironment{{"/x/RAR.EXE"}, {}};
  EXPECT_EQ(DecodeRequest(EncodeRequest(noEnvironment)), noEnvironment);
  EXPECT_EQ(DecodeHello(EncodeHello(".morvelan-0123456789")), ".morvelan-0123456789");
  EXPECT_EQ(DecodeHello(EncodeHello("")), "");
  const std::string chunk(kMaxOutputChunkBytes, '\x1b');
  EXPECT_EQ(DecodeReply(EncodeOutput(chunk)), (ServerReply{false, 0, chunk}));
  EXPECT_EQ(DecodeReply(EncodeOutput("")), (ServerReply{false, 0, ""}));
  for (const int code : {0, 1, 2, 3, 255}) {
    const auto exitCode = static_cast<uint8_t>(code);
    EXPECT_EQ(DecodeReply(EncodeDone(exitCode, "last\n")), (ServerReply{true, exitCode, "last\n"}));
  }
  EXPECT_EQ(DecodeReply(EncodeDone(1, chunk)), (ServerReply{true, 1, chunk}));
  EXPECT_LE(EncodeDone(1, chunk).size(), kMaxReplyBytes);
}

// Keep is a Request whose members come back; each comes as a Member, the largest one whole.
TEST(ChildServerProtocolTest, KeepAndMember) {
  ServedRequest keep{{"/x/PKUNZIP.EXE", "A.ZIP", "C:\\BBS\\", "FILE_ID.DIZ"}, {"A=1"}};
  keep.membersBack = true;
  const std::string message = EncodeRequest(keep);
  EXPECT_EQ(message[0], 'K');
  EXPECT_EQ(message.substr(1), EncodeRequest({keep.arguments, keep.environment}).substr(1));
  EXPECT_EQ(DecodeRequest(message), keep);
  // Encoded from its parts, a request is the same message.
  for (const ServedRequest& request :
       {keep, ServedRequest{{"/x/RAR.EXE"}, {}}, ServedRequest{{"/x/ARJ.EXE", "", "e"}, {"", "NUL=\0"}}}) {
    const std::vector<std::string> arguments(request.arguments.begin() + 1, request.arguments.end());
    EXPECT_EQ(EncodeRequest(request.arguments[0], arguments, request.environment, request.membersBack),
              EncodeRequest(request));
  }

  EXPECT_EQ(EncodeMember(1, "ab"),
            "M\x01\x00\x00\x00\x02\x00\x00\x00"
            "ab"s);
  const std::string largest(kMaxMemberBytesBack, '\0');
  const std::string member = EncodeMember(0, largest);
  EXPECT_LE(member.size(), kMaxReplyBytes);
  EXPECT_EQ(DecodeReply(member), (ServerReply{false, 0, largest, 0}));
  EXPECT_EQ(EncodeMember(0, largest + "x"), "");
  // A member's room is not an output chunk's.
  std::string asOutput(1, 'O');
  asOutput.append(member, 5);
  EXPECT_FALSE(DecodeReply(asOutput));
  for (std::size_t cut = 0; cut < 9; ++cut) EXPECT_FALSE(DecodeReply(member.substr(0, cut))) << cut;
}

// Whatever arrives is judged whole: a short, long, mistyped or lying message is none.
TEST(ChildServerProtocolTest, UnsoundMessagesAreRefused) {
  const std::string request = EncodeRequest({{"/x/PKUNZIP.EXE", "A.ZIP"}, {"A=1"}});
  for (std::size_t cut = 0; cut < request.size(); ++cut)
    EXPECT_FALSE(DecodeRequest(request.substr(0, cut))) << cut;
  EXPECT_FALSE(DecodeRequest(request + "x"));
  EXPECT_FALSE(DecodeRequest(Retyped(request, 'D')));
  // No program: nothing to run.
  EXPECT_FALSE(DecodeRequest(EncodeRequest({{}, {"A=1"}})));
  // A count of texts, or a text's length, far beyond the bytes that follow.
  EXPECT_FALSE(DecodeRequest("R\xff\xff\xff\xff"s));
  EXPECT_FALSE(DecodeRequest("R\x01\x00\x00\x00\xff\xff\xff\xff"s));

  EXPECT_FALSE(DecodeHello("H\x02\x00\x00\x00\x00\x00\x00\x00"s));  // another version
  EXPECT_FALSE(DecodeHello("H\x01\x00\x00\x00"s));
  EXPECT_FALSE(DecodeHello(EncodeHello("a") + "x"));

  const std::string done = EncodeDone(0, "text");
  for (std::size_t cut = 0; cut < done.size(); ++cut) EXPECT_FALSE(DecodeReply(done.substr(0, cut))) << cut;
  EXPECT_FALSE(DecodeReply(done + "x"));
  EXPECT_FALSE(DecodeReply(Retyped(done, 'H')));
  EXPECT_FALSE(DecodeReply(EncodeHello("")));
  EXPECT_FALSE(DecodeReply(request));
  // Longer output than a chunk may hold is neither sent nor taken.
  const std::string tooLong(kMaxOutputChunkBytes + 1, 'x');
  EXPECT_EQ(EncodeOutput(tooLong), "");
  EXPECT_EQ(EncodeDone(0, tooLong), "");
  std::string forged = "O";
  forged += "\x01\x80\x00\x00"s + tooLong;
  EXPECT_FALSE(DecodeReply(forged));
}

TEST(ChildServerProtocolTest, TooLargeARequestIsNotEncoded) {
  EXPECT_EQ(EncodeRequest({{"/x/PKUNZIP.EXE"}, {"A=" + std::string(kMaxRequestBytes, 'a')}}), "");
  // At the limit and one byte past it, from its parts as whole.
  const std::size_t overhead = EncodeRequest({{"/x/PKUNZIP.EXE"}, {""}}).size();
  for (const std::size_t length : {kMaxRequestBytes - overhead, kMaxRequestBytes - overhead + 1}) {
    const ServedRequest request{{"/x/PKUNZIP.EXE"}, {std::string(length, 'a')}};
    EXPECT_EQ(EncodeRequest(request).size(), length == kMaxRequestBytes - overhead ? kMaxRequestBytes : 0u);
    EXPECT_EQ(EncodeRequest("/x/PKUNZIP.EXE", {}, request.environment, false), EncodeRequest(request));
  }
}

// The terminal's line discipline: a carriage return before each line feed, nothing else changed.
TEST(ChildServerProtocolTest, OutputAsTheTerminalGivesIt) {
  EXPECT_EQ(AsTerminalOutput("Morvelan PKUNZIP.EXE\nExtracting ... OK\n"),
            "Morvelan PKUNZIP.EXE\r\nExtracting ... OK\r\n");
  EXPECT_EQ(AsTerminalOutput("\r\n\n\r\t\b\x1b[2J"), "\r\r\n\r\n\r\t\b\x1b[2J");
  EXPECT_EQ(AsTerminalOutput(""), "");
}

}  // namespace
}  // namespace platform
