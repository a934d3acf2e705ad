#include "peers/line/line_framer.h"

#include <utility>

namespace veldrix {

namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

LineFramer::LineFramer(Clock clock, Sink sink) : clock_(std::move(clock)), sink_(std::move(sink)) {
  line_.reserve(kMaxLine);
}

void LineFramer::SetEnabled(bool enabled) {
  if (handling_) {
    // The sink runs: decide what happens when it returns.
    if (!enabled) {
      dropRest_ = true;
      backlog_.clear();
    }
    rearmAfterHandling_ = enabled;
    return;
  }
  if (enabled) {
    if (!armed_) Arm();
  } else {
    armed_ = false;
    ResetLine();
    backlog_.clear();
  }
}

void LineFramer::Arm() {
  end_ = pendingEnd_;
  timeOut_ = pendingTimeOut_;
  // Prefix function of the end string, so that e.g. CR CR LF still ends with CR LF.
  endFallback_.assign(end_.size(), 0);
  for (std::size_t i = 1, k = 0; i < end_.size(); ++i) {
    while (k > 0 && FoldCase(end_[i]) != FoldCase(end_[k])) k = endFallback_[k - 1];
    if (FoldCase(end_[i]) == FoldCase(end_[k])) ++k;
    endFallback_[i] = k;
  }
  armTick_ = clock_() / kTickMs;
  armed_ = true;
  ResetLine();
}

void LineFramer::ResetLine() {
  line_.clear();  // keeps its kMaxLine bytes of capacity
  truncated_ = false;
  endMatched_ = 0;
}

bool LineFramer::TimedOut() const { return clock_() / kTickMs - armTick_ > timeOut_; }

void LineFramer::HoldTimeOut(bool hold) {
  if (timeOutHeld_ && !hold) armTick_ = clock_() / kTickMs;
  timeOutHeld_ = hold;
}

void LineFramer::Poll() {
  if (!armed_ || handling_ || timeOutHeld_) return;
  // The partial line is lost; arming again keeps the peer served.
  if (!TimedOut()) return;
  const std::size_t discarded = line_.size();
  Arm();
  if (discarded > 0 && timeOutSink_) timeOutSink_(discarded);
}

void LineFramer::Feed(const char* data, std::size_t size) {
  if (handling_) {
    // Fed from inside the sink: framed once the current line has been handled.
    if (rearmAfterHandling_) backlog_.append(data, size);
    return;
  }
  if (!armed_ || processing_) return;
  // A time-out that fell due before these bytes arrived comes first.
  Poll();

  struct ProcessingScope {
    bool& flag;
    explicit ProcessingScope(bool& f) : flag(f) { flag = true; }
    ~ProcessingScope() { flag = false; }
  } scope(processing_);
  Process(data, size);
  while (armed_ && !backlog_.empty()) {
    std::string bytes;
    bytes.swap(backlog_);
    Process(bytes.data(), bytes.size());
  }
  backlog_.clear();
}

void LineFramer::Process(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size && armed_; ++i) {
    const char c = data[i];
    if (line_.size() < kMaxLine) {
      line_.push_back(c);
    } else {
      truncated_ = true;
    }
    if (end_.empty()) continue;  // no end string: only the time-out ends a line
    while (endMatched_ > 0 && FoldCase(c) != FoldCase(end_[endMatched_])) endMatched_ = endFallback_[endMatched_ - 1];
    if (FoldCase(c) == FoldCase(end_[endMatched_])) ++endMatched_;
    if (endMatched_ == end_.size() && !Deliver()) return;
  }
}

bool LineFramer::Deliver() {
  const std::string line = line_;
  const bool truncated = truncated_;
  ResetLine();

  // The time-out stops while the line is handled; by default the framer re-arms after it.
  armed_ = false;
  handling_ = true;
  rearmAfterHandling_ = true;
  dropRest_ = false;
  try {
    sink_(line, truncated);
  } catch (...) {
    // The line counts as handled; the bytes after it in this run are not framed.
    handling_ = false;
    dropRest_ = false;
    backlog_.clear();
    if (rearmAfterHandling_) Arm();
    throw;
  }
  handling_ = false;
  if (rearmAfterHandling_) Arm();
  // Disarmed by the sink (the port is closing): the bytes not yet framed go with it.
  const bool keepGoing = !dropRest_;
  dropRest_ = false;
  return keepGoing;
}

}  // namespace veldrix
