#include "childrun/swapped_run.h"

#include <algorithm>

#include "platform/child_process.h"
#include "platform/plain_output.h"
#include "platform/runtime.h"
#include "platform/terminal.h"

namespace childrun {
namespace {

constexpr int kLostImageExit = 254;

// The drive number FreeSpace takes (1 for A), or 0 for one that cannot be a drive.
int DriveOf(platform::DosServices& dos, std::string_view path) {
  char letter;
  if (path.size() >= 2 && path.find(':') == 1) {
    letter = path[0];
  } else {
    const std::string current = dos.CurrentDirectory();
    if (current.empty()) return 0;
    letter = current[0];
  }
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return letter - 'A' + 1;
}

}  // namespace

std::vector<uint8_t> EncodeScreenImage(const platform::TextScreen& screen) {
  std::vector<uint8_t> image;
  EncodeScreenImage(screen, image);
  return image;
}

void EncodeScreenImage(const platform::TextScreen& screen, std::vector<uint8_t>& image) {
  image.resize(kScreenImageBytes);
  uint8_t* at = image.data();
  for (const platform::Cell& cell : screen.Cells()) {
    *at++ = cell.ch;
    *at++ = cell.attr;
  }
  const platform::Cursor& cursor = screen.GetCursor();
  *at++ = static_cast<uint8_t>(cursor.col);
  *at++ = static_cast<uint8_t>(cursor.row);
  *at++ = cursor.startLine;
  *at++ = cursor.endLine;
  *at = cursor.visible ? 1 : 0;
}

bool DecodeScreenImage(std::span<const uint8_t> image, platform::TextScreen& screen) {
  if (image.size() != static_cast<size_t>(kScreenImageBytes)) return false;
  std::array<platform::Cell, platform::TextScreen::kCells> cells;
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = platform::Cell{image[2 * i], image[2 * i + 1]};
  const size_t at = cells.size() * 2;
  platform::Cursor cursor;
  cursor.col = image[at];
  cursor.row = image[at + 1];
  cursor.startLine = image[at + 2];
  cursor.endLine = image[at + 3];
  cursor.visible = image[at + 4] != 0;
  screen.SetCells(cells);
  screen.SetCursor(cursor);
  return true;
}

ChildHost PlainOutputHost() { return {platform::PassOnChildOutput, platform::EndOfChildOutput}; }

platform::HostPathPair SwapDirOf(std::string_view swapDosPath, const std::string& swapHostPath) {
  const std::size_t slash = swapHostPath.rfind('/');
  return {std::string(swapDosPath.substr(0, swapDosPath.find_last_of("\\:") + 1)),
          slash == 0 ? std::string("/") : swapHostPath.substr(0, slash)};
}

bool SwapWouldFit(platform::DosServices& dos, int32_t imageBytes, std::string_view swapFilePath) {
  const int drive = DriveOf(dos, swapFilePath);
  const int32_t freeBytes = drive == 0 ? -1 : dos.FreeSpace(drive);
  return imageBytes > 0 && freeBytes > imageBytes;
}

std::optional<bool> SwappedRun::LastFit(std::string_view swapFilePath, int32_t imageBytes) const {
  if (!lastFit_ || lastFit_->swapFilePath != swapFilePath || lastFit_->imageBytes != imageBytes) return std::nullopt;
  return lastFit_->fits;
}

SwappedRun::SwappedRun(FrontEndPool& servers, ChildHost host) : servers_(servers), host_(std::move(host)) {}

SwappedRun::~SwappedRun() { Release(); }

bool SwappedRun::Prepare(platform::DosServices& dos, int32_t imageBytes, std::string_view swapFilePath) {
  if (fileActive_) return false;
  swapBytes_ = imageBytes;
  // No expanded memory on the host: the image always goes to the disk.
  if (imageBytes <= 0 || swapFilePath.empty()) return false;
  const bool fits = SwapWouldFit(dos, imageBytes, swapFilePath);
  lastFit_ = Fit{std::string(swapFilePath), imageBytes, fits};
  if (!fits) return false;
  // No cut to 79 characters: on the host a ProgramDir of up to 80 must still find its file.
  swapFileName_ = std::string(swapFilePath);
  const std::optional<std::string> hostPath = dos.ToHostPath(swapFilePath);
  fileActive_ = hostPath.has_value() && swapFile_.Create(*hostPath);
  return fileActive_;
}

uint16_t SwappedRun::Run(platform::DosServices& dos, std::vector<uint8_t>& image,
                         std::string_view programPath, std::string_view commandLine, const WindowPlace& place,
                         std::string_view programHostPath) {
  uint16_t result = 1;
  end_ = ChildEnd{};
  window_.Place(place);
  window_.Hook();
  {
    const platform::InterruptsIgnored interruptsIgnored;
    const size_t imageBytes = std::min(image.size(), static_cast<size_t>(std::max(swapBytes_, 0)));
    const std::span<uint8_t> stored(image.data(), imageBytes);
    std::optional<std::string> hostPath;
    if (fileActive_)
      hostPath = programHostPath.empty() ? dos.ToHostPath(programPath) : std::string(programHostPath);
    // A request the front end's server takes keeps the image in memory: the swap file is made as
    // ever and given the image's length, but its bytes are not written and read back.
    end_.ownFrontEnd = hostPath && servers_.IsOwnFrontEnd(*hostPath);
    const bool served = end_.ownFrontEnd && servers_.ServesFrontEnd();
    if (fileActive_ && (served ? swapFile_.Reserve(stored.size()) : swapFile_.Write(stored))) {
      // From here the image lives only in the swap file, as the program's memory would.
      if (!served) std::fill(stored.begin(), stored.end(), uint8_t{0});

      if (platform::PendingSignal() != 0) {
        end_.endSignal = platform::PendingSignal();
      } else if (!hostPath) {
        result = platform::kErrPathNotFound;
      } else {
        platform::ChildRequest request;
        request.hostPath = *hostPath;
        request.arguments = platform::SplitCommandLine(commandLine);
        request.environment = dos.ChildEnvironment(request.arguments, {SwapDirMapped()});
        platform::FlushTerminal();
        const auto output = [this](std::string_view bytes) {
          window_.Output(bytes);
          if (host_.passOn) host_.passOn(bytes);
        };
        // The swap file lies in ProgramDir, where the front end places what it extracts.
        const std::string& swapHostPath = swapFile_.HostPath();
        const std::string workDir = swapHostPath.substr(0, swapHostPath.rfind('/') + 1);
        if (served && servers_.Serve(request, workDir, output, platform::FlushTerminal, end_.endSignal,
                                     end_.exitStatus, end_.memberBytes)) {
          result = 0;
          end_.memberBack = true;
          if (host_.endOfOutput) host_.endOfOutput();
        } else {
          platform::ChildProcess child;
          result = static_cast<uint16_t>(child.Start(request));
          if (result == 0) {
            end_.endSignal = child.Wait(output, platform::FlushTerminal);
            end_.exitStatus = child.ExitStatus();
            if (host_.endOfOutput) host_.endOfOutput();
          }
        }
      }

      if (!served && !swapFile_.Read(stored)) {
        // The program's screen is lost; the swap file is of no use to anyone either.
        window_.Unhook();
        Release();
        platform::EmergencyExit(kLostImageExit);
      }
    }
  }
  window_.Unhook();
  return result;
}

platform::HostPathPair SwappedRun::SwapDirMapped() const {
  return SwapDirOf(swapFileName_, swapFile_.HostPath());
}

void SwappedRun::Release() {
  if (fileActive_) {
    swapFile_.Delete();
    fileActive_ = false;
  }
}

}  // namespace childrun
