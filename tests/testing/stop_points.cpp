#include "testing/stop_points.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/retried_io.h"

namespace testing_support {
namespace {

// One message a stop: "POINT\tTIME\tDETAIL"; the answer is one byte.
constexpr std::size_t kMessageBytes = 4096;

int WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

StopPlan::StopPlan(const char* text) {
  if (text == nullptr) return;
  std::string_view rest = text;
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  const int fd = WholeNumber(rest.substr(0, colon));
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return;
  rest.remove_prefix(colon + 1);
  std::vector<Range> ranges;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = item.find('=');
    Range range{std::string(item.substr(0, equals)), 1, 1 << 30};
    if (equals != std::string_view::npos) {
      const std::string_view times = item.substr(equals + 1);
      const auto dash = times.find('-');
      range.first = WholeNumber(times.substr(0, dash));
      range.last = dash == std::string_view::npos ? range.first : WholeNumber(times.substr(dash + 1));
    }
    if (range.point.empty() || range.first < 1 || range.last < range.first) return;
    ranges.push_back(std::move(range));
  }
  // The archivers the run starts must not hold the test's socket.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fd_ = fd;
  ranges_ = std::move(ranges);
}

bool StopPlan::Plans(std::string_view point) const {
  for (const Range& range : ranges_)
    if (range.point == point) return true;
  return false;
}

void StopPlan::Reached(std::string_view point, std::string_view detail) {
  int* count = nullptr;
  for (auto& [name, n] : counts_)
    if (name == point) count = &n;
  if (count == nullptr) count = &counts_.emplace_back(std::string(point), 0).second;
  const int time = ++*count;
  bool planned = false;
  for (const Range& range : ranges_)
    planned = planned || (range.point == point && range.first <= time && time <= range.last);
  if (!planned) return;
  const std::string message = std::string(point) + "\t" + std::to_string(time) + "\t" + std::string(detail);
  // A failure: the test has gone, and the run goes on.
  if (platform::RetryInterrupted([&] { return send(fd_, message.data(), message.size(), MSG_NOSIGNAL); }) < 0)
    return;
  char answer = 0;
  platform::RetryInterrupted([&] { return recv(fd_, &answer, 1, 0); });
}

ProgramStops::ProgramStops(std::string plan) : plan_(std::move(plan)) {
  int fds[2];
  // Packets, so each stop is one whole message.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  testEnd_ = fds[0];
  programEnd_ = fds[1];
  fcntl(testEnd_, F_SETFL, fcntl(testEnd_, F_GETFL) | O_NONBLOCK);
  // Inherited through the exec of the program under test.
  fcntl(programEnd_, F_SETFD, 0);
}

ProgramStops::~ProgramStops() {
  close(testEnd_);
  close(programEnd_);
}

std::vector<std::string> ProgramStops::Environment() const {
  return {std::string(kStopVariable) + "=" + std::to_string(programEnd_) + ":" + plan_};
}

void ProgramStops::Serve(const std::function<void(const Stop&)>& act) {
  char buffer[kMessageBytes];
  for (;;) {
    const ssize_t got = platform::RetryInterrupted([&] { return recv(testEnd_, buffer, sizeof buffer, 0); });
    if (got <= 0) return;
    const std::string_view message(buffer, static_cast<std::size_t>(got));
    const auto tab = message.find('\t');
    const auto tab2 = message.find('\t', tab + 1);
    Stop stop{std::string(message.substr(0, tab)), WholeNumber(message.substr(tab + 1, tab2 - tab - 1)),
              std::string(message.substr(tab2 + 1))};
    ++count_;
    act(stop);
    const char go = 'g';
    platform::RetryInterrupted([&] { return send(testEnd_, &go, 1, MSG_NOSIGNAL); });
  }
}

}  // namespace testing_support
