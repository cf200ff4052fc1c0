// PollTally: counting the polls of a run and the states they brought.
#include "host/poll_tally.h"

#include "host/failure_hint.h"

namespace pinwatch::host {

namespace {

// Holds at most one open poll and settles it from the log and variable callbacks. OnLog opens a
// poll or ends it unanswered, OnSet ends it answered, and both go through EndOpenPoll, which alone
// changes the counters and the reasons, so answered_ never exceeds polls_. The public methods lock
// a non-recursive mutex, so they must not call one another.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The plugin's message alone: without the "<module> " prefix and the line ends.
std::string_view MessageOf(std::string_view text) {
  if (!text.empty() && text.front() == '<') {
    const std::size_t end = text.find("> ");
    if (end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

void PollTally::EndOpenPoll(bool answered, std::string_view message) {
  // Events outside a poll change nothing: after a failure line has ended one, further lines or a
  // late state do not count it twice.
  if (!open_) {
    return;
  }
  open_ = false;
  ++polls_;
  if (answered) {
    ++answered_;
    return;
  }
  for (Reason& reason : reasons_) {
    // The same message for another target is a separate reason. New ones go to the end, which
    // keeps the order of first appearance.
    if (reason.message == message && reason.target == target_) {
      ++reason.polls;
      return;
    }
  }
  reasons_.push_back({std::string(message), target_, 1});
}

void PollTally::OnLog(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return;
  }
  constexpr std::string_view kPollBegins = "Device: Connect to ";
  const std::size_t begins = text.find(kPollBegins);
  if (begins != std::string_view::npos) {
    // Must come before target_ is overwritten, because the earlier poll's reason is filed under
    // the old target. Its message is empty, as no line of its own ended it.
    EndOpenPoll(false);
    open_ = true;
    target_ = std::string(MessageOf(text.substr(begins + kPollBegins.size())));
  } else if (text.find("Connected to device") == std::string_view::npos) {
    EndOpenPoll(false, MessageOf(text));
  }
}

void PollTally::OnSet(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_ && EndsWith(name, "State")) {
    EndOpenPoll(true);
  }
}

void PollTally::OnDisconnecting() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

int PollTally::answered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_;
}

int PollTally::polls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

std::string PollTally::Verdict() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads the fields directly: calling answered() or polls() here would lock mutex_ a second time.
  std::string text =
      "module answered " + std::to_string(answered_) + " of " + std::to_string(polls_) + " polls";
  if (polls_ == 0) {
    text += " (no poll ended before Disconnect: run longer, --seconds 12 covers two polls)";
  }
  return text;
}

std::string PollTally::Reasons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const Reason& reason : reasons_) {
    text += text.empty() ? "" : "; ";
    text += std::to_string(reason.polls) + " of " + std::to_string(polls_) +
            " polls: " + FailureHint(reason.message, reason.target);
  }
  return text;
}

int PollTally::ExitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // 5 answered of 6 gives kNotAnswered, and so does 0 of 0, which the equality alone would let
  // through as 0.
  return polls_ > 0 && answered_ == polls_ ? 0 : kNotAnswered;
}

}  // namespace pinwatch::host
