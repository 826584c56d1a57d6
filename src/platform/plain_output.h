#pragma once
// Standard output as the run writes it, whatever it is: a terminal, a log file, a pipe into head
// or a mail job, a device that fails every write. Nothing written here can end or stall the
// board's work: SIGPIPE never comes of it, a write that fails is dropped and remembered, and what
// the archivers said is passed on only while the reader takes it at once. Only the final screen
// waits for the reader, once the work is done.

#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal_glyphs.h"

namespace platform {

class PlainOutput {
 public:
  // Room a pipe keeps for the final screen: its 25 rows of 80 glyphs take at most 6025 bytes,
  // and the pipe stores them in page-sized buffers that earlier lines may have left part full.
  static constexpr int kFinalScreenRoomBytes = 12 * 1024;
  // A passed-on line is cut here, so every line goes to a pipe in one atomic write.
  static constexpr std::size_t kLineBytesMax = 1024;

  explicit PlainOutput(int fd) : fd_(fd) {}

  // The form of the characters passed on; UTF-8 unless set (the terminal renderer sets the
  // charset of the plain screen).
  void SetCharset(Charset charset) { charset_ = charset; }

  // Bytes a child wrote to its terminal. Each whole line is passed on as the window draws its
  // characters (code page 437 glyphs in the charset, carriage returns and bells left out, a tab kept),
  // but only when it can be written at once and, to a pipe, leaves kFinalScreenRoomBytes free;
  // otherwise it is dropped. The lines that end in one call go together, in as few writes as
  // keep each line whole for a pipe's reader.
  void PassOn(std::string_view bytes);
  // The child has ended: a last line it left without a line end is passed on as a line.
  void EndOfChild();

  // All of text, waiting for the reader as long as it needs.
  void Write(std::string_view text);
  // All of text when it can go at once (to a pipe: leaving kFinalScreenRoomBytes free), and
  // true; false, with nothing written, when it would have to wait. A failed write counts as
  // written (it is noted).
  bool WriteIfReady(std::string_view text);

  // The errno of the first write that failed (the reader gone, the device full), 0 if none.
  // A line dropped because the reader was busy is no failure.
  int Failure() const { return failure_; }
  void NoteFailure(int error) {
    if (failure_ == 0) failure_ = error;
  }
  // What the end of the process says on standard error about that failure, or empty.
  std::string FailureNote(std::string_view programName) const;

 private:
  // What is open on the descriptor, as far as writing to it goes.
  struct FileKind {
    bool known = false;
    bool alwaysReady = false;      // a regular file or /dev/null: never a reason to wait
    bool pipe = false;             // a pipe or FIFO, whose room is judged
    bool mayRaiseSigpipe = false;  // a pipe or a socket
  };

  void PassOnLine();
  // The whole lines passed on so far that can go at once, in as few writes as a pipe takes whole.
  void WriteWholeLines();
  void WriteLinePieces();
  const FileKind& Kind();
  // Whether a write here may raise SIGPIPE that is not ignored.
  bool SigpipeMayEnd();
  // The bytes that can be written now without waiting (to a pipe: leaving kFinalScreenRoomBytes
  // free); the largest size_t when there is no such bound, or when the write would fail at once.
  std::size_t RoomNow();
  // Writes bytes, noting a failure; the caller holds SIGPIPE off.
  // wait: as long as the reader needs; otherwise false when the rest could not go at once and was
  // dropped.
  bool WriteBytes(std::string_view bytes, bool wait);

  int fd_;
  Charset charset_ = Charset::kUtf8;
  FileKind kind_;
  std::string line_;
  bool lineCut_ = false;
  // Whole lines not yet written, and where each ends.
  std::string lines_;
  std::vector<std::size_t> lineEnds_;
  int failure_ = 0;
};

// The process's standard output (descriptor 1).
PlainOutput& StandardOutput();

// First thing at start: a standard descriptor that is closed is opened on /dev/null, since the
// next file opened would take its number and output meant for the screen would land in a list.
// A closed standard output counts as one that could not be written.
void OpenClosedStandardDescriptors();

// What a child run said, passed on to standard output when it is no terminal (nothing is done
// when the screen is drawn live: the window shows it).
void PassOnChildOutput(std::string_view bytes);
void EndOfChildOutput();

// At the end of the process: when standard output could not be written, one line on standard
// error says so ("morvelan: standard output could not be written: Broken pipe"); a failure to
// write that is dropped as well. Only the first call says anything.
void ReportUnwrittenOutput();

}  // namespace platform
