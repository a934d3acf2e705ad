#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veldrix {

// Turns received bytes into lines ending with the end string (CR LF), found as a
// substring (ASCII letter case ignored). It does no I/O and takes the clock
// from its caller: LineLink feeds it on the UI thread, where the port
// delivers the bytes; tests feed it directly.
//
// - Armed, the framer starts a line time-out (in 55 ms ticks from the moment of
//   arming); the next byte begins a line.
// - A complete line (end bytes included) goes to the sink; the sink returns when
//   the line has been handled; the framer then re-arms with a fresh time-out and
//   frames the bytes that came after, in order. Bytes fed from inside the sink
//   are queued and framed after the bytes that were already there.
// - At the time-out the partial line is discarded and the framer arms again at
//   once, so a quiet peer is still served afterwards.
// - A line is capped at kMaxLine bytes: bytes beyond are dropped (the end string
//   is still looked for in them), and the line, its first kMaxLine bytes, is
//   delivered with `truncated` set when its end bytes arrive.
// - Disarming from inside the sink (the port is closing) drops the bytes not yet
//   framed. A sink should not throw; if it does, the framer re-arms and the
//   exception leaves Feed with the rest of that chunk unframed.
class LineFramer {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  static constexpr std::uint32_t kTickMs = 55;
  using Clock = std::function<std::uint64_t()>;  // milliseconds, monotonic
  using Sink = std::function<void(const std::string& line, bool truncated)>;

  LineFramer(Clock clock, Sink sink);

  // Settings are stored and take effect at the next arm.
  void SetEndString(const std::string& end) { pendingEnd_ = end; }
  void SetTimeOutTicks(std::uint32_t ticks) { pendingTimeOut_ = ticks; }
  // Arming applies the stored settings and starts a fresh time-out; disarming
  // drops the partial line. Safe to call from inside the sink. Arming an armed
  // framer changes nothing.
  void SetEnabled(bool enabled);
  bool Enabled() const { return handling_ ? rearmAfterHandling_ : armed_; }
  // A line is in the sink right now.
  bool Handling() const { return handling_; }

  // Bytes from the port. Lines found are handed to the sink before Feed returns.
  // While disarmed, bytes are ignored.
  void Feed(const char* data, std::size_t size);
  // The time-out check: a line that timed out is discarded and the framer
  // armed again. Feed makes it before it frames, so in the program a time-out
  // takes effect when the next bytes come; nothing else calls it there.
  void Poll();
  // Held, the time-out does not run (the lines framed are still waiting to be
  // answered); let go, it starts afresh from now. The partial line is kept.
  void HoldTimeOut(bool hold);

  // Told how many bytes a time-out discarded (only when there were some).
  void SetTimeOutSink(std::function<void(std::size_t discarded)> sink) { timeOutSink_ = std::move(sink); }

  // Bytes of the line being collected (for tests and memory bounds).
  std::size_t PendingBytes() const { return line_.size(); }

 private:
  void Arm();
  void ResetLine();
  bool TimedOut() const;
  // Frames one run of bytes; stops early when the sink disarmed the framer.
  void Process(const char* data, std::size_t size);
  // Hands the line to the sink; false when the rest of the run must be dropped.
  bool Deliver();

  Clock clock_;
  Sink sink_;
  std::function<void(std::size_t)> timeOutSink_;
  std::string end_ = "\r\n";
  std::vector<std::size_t> endFallback_;  // prefix function of end_, for the substring search
  std::string pendingEnd_ = "\r\n";
  std::uint32_t timeOut_ = 500;
  std::uint32_t pendingTimeOut_ = 500;
  bool armed_ = false;
  bool processing_ = false;          // inside Feed's framing loop
  bool handling_ = false;            // inside the sink
  bool rearmAfterHandling_ = false;  // what the framer does once the sink returns
  bool dropRest_ = false;            // the sink disarmed: drop the bytes not yet framed
  bool timeOutHeld_ = false;
  std::uint64_t armTick_ = 0;
  std::string line_;                 // at most kMaxLine bytes
  std::string backlog_;              // bytes fed while a line was being handled
  bool truncated_ = false;
  std::size_t endMatched_ = 0;  // how many end bytes the tail of the line matches
};

}  // namespace veldrix
