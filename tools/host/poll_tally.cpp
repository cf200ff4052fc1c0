// PollTally: counting the polls of a run and the states they brought.
#include "host/poll_tally.h"

namespace pinwatch::host {

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

void PollTally::EndOpenPoll(bool answered) {
  if (open_) {
    open_ = false;
    ++polls_;
    answered_ += answered ? 1 : 0;
  }
}

void PollTally::OnLog(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return;
  }
  if (text.find("Device: Connect to ") != std::string_view::npos) {
    EndOpenPoll(false);
    open_ = true;
  } else if (text.find("Connected to device") == std::string_view::npos) {
    EndOpenPoll(false);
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
  std::string text =
      "module answered " + std::to_string(answered_) + " of " + std::to_string(polls_) + " polls";
  if (polls_ == 0) {
    text += " (no poll ended before Disconnect: run longer, --seconds 12 covers two polls)";
  }
  return text;
}

int PollTally::ExitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_ > 0 && answered_ == polls_ ? 0 : kNotAnswered;
}

}  // namespace pinwatch::host
