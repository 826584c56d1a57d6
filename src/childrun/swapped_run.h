#pragma once
// The three steps a child run is built from, and the swap store they share. On the host no memory
// is given up while the child runs: the memory image is the saved screen with its cursor, and
// the swap file carries it across the child's run, so the screen comes back from what was read
// back. There is no expanded memory on the host, so only the disk is ever used.
//
// The image (kScreenImageBytes):
//   offset 0     2000 cells, row by row from the top left, each a character byte then an
//                attribute byte, as a colour adapter's buffer holds them
//   offset 4000  cursor column, cursor row (from 0), start line, end line, visible (0 or 1)

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "childrun/front_end_pool.h"
#include "childrun/output_window.h"
#include "platform/dos_services.h"
#include "platform/swap_file.h"
#include "platform/text_screen.h"

namespace childrun {

// Two bytes a cell, then the cursor's five.
inline constexpr int32_t kScreenImageBytes = platform::TextScreen::kCells * 2 + 5;
inline constexpr const char* kSwapFileName = "MORVELAN.$$$";

std::vector<uint8_t> EncodeScreenImage(const platform::TextScreen& screen);
// The same into image, whose memory is kept from one run to the next.
void EncodeScreenImage(const platform::TextScreen& screen, std::vector<uint8_t>& image);
// False, and the screen untouched, when the image is not kScreenImageBytes long.
bool DecodeScreenImage(std::span<const uint8_t> image, platform::TextScreen& screen);

// Whether a swap store for an image of imageBytes would find room now (the free-space rule
// alone): the drive's free space is greater than the size (-1 for a drive with no mount never is).
bool SwapWouldFit(platform::DosServices& dos, int32_t imageBytes, std::string_view swapFilePath);

// The directory of a swap file's DOS path ("C:\BBS\", as the program directory is written) and
// its host form, from the host path the swap file maps to.
platform::HostPathPair SwapDirOf(std::string_view swapDosPath, const std::string& swapHostPath);

// Where what a child says goes besides the window.
struct ChildHost {
  // Every byte the child wrote to its terminal (standard output and standard error alike).
  std::function<void(std::string_view bytes)> passOn;
  // The child has ended.
  std::function<void()> endOfOutput;
};
// Standard output in plain form (platform::PassOnChildOutput and EndOfChildOutput).
ChildHost PlainOutputHost();

// How the last child run ended.
struct ChildEnd {
  // The signal that ended it early, 0 if none.
  int endSignal = 0;
  // Its exit code, 128 + n when signal n ended it, -1 when unknown.
  int exitStatus = -1;
  // The program was Morvelan's own front end, judged by its file as it was started.
  bool ownFrontEnd = false;
  // It was served and its member came back as bytes instead of a file (nullopt: it placed none).
  bool memberBack = false;
  std::optional<std::string> memberBytes = std::nullopt;
};

class SwappedRun {
 public:
  // Requests of the front end go to servers; host hears what every child says.
  SwappedRun(FrontEndPool& servers, ChildHost host);
  ~SwappedRun();  // the store is released
  SwappedRun(const SwappedRun&) = delete;
  SwappedRun& operator=(const SwappedRun&) = delete;

  // Prepares the swap file for an image of imageBytes: false, and nothing created, when a store
  // is already held, the size is 0 or less, the path is empty, SwapWouldFit says no, or the file
  // cannot be created.
  bool Prepare(platform::DosServices& dos, int32_t imageBytes, std::string_view swapFilePath);

  // Writes image to the prepared store, runs the child in the window and reads the image back
  // into image; how the child ended is left in LastEnd(). 0 when the child started and ended,
  // the DOS error code when it could not start, 1 when no store was prepared or the image could
  // not be written. A read back that fails ends the process at once with exit code 254. A signal
  // noted during the run ends the child and is left in LastEnd().endSignal. programHostPath: the
  // host path programPath maps to, as the step before found it; empty: mapped here.
  uint16_t Run(platform::DosServices& dos, std::vector<uint8_t>& image, std::string_view programPath,
               std::string_view commandLine, const WindowPlace& place = kWholeScreen,
               std::string_view programHostPath = {});

  // Gives the store back: the swap file closed and deleted. Safe at any time.
  void Release();

  bool Held() const { return fileActive_; }
  // The directory of the swap file held, and its host path as Prepare found it a moment ago: the
  // program directory of the child's command line, mapped once in a turn.
  platform::HostPathPair SwapDirMapped() const;
  const ChildEnd& LastEnd() const { return end_; }
  // What the last Prepare's free-space check said of swapFilePath, for a guess that need not ask
  // the host again (the run-ahead's); nullopt when no Prepare checked that path yet.
  std::optional<bool> LastFit(std::string_view swapFilePath, int32_t imageBytes) const;

 private:
  FrontEndPool& servers_;
  ChildHost host_;
  OutputWindow window_;
  ChildEnd end_;
  int32_t swapBytes_ = 0;
  bool fileActive_ = false;
  std::string swapFileName_;  // DOS path
  platform::SwapFile swapFile_;
  struct Fit {
    std::string swapFilePath;
    int32_t imageBytes = 0;
    bool fits = false;
  };
  std::optional<Fit> lastFit_;
};

}  // namespace childrun
