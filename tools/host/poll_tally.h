// PollTally: the harness's verdict on a run, from what the plugin reports. A poll
// begins with the plugin's log line "Device: Connect to ..."; it is answered when a
// state variable (a name ending in "State") is set before the poll ends, and it ends
// unanswered at any other log line (a connection failure, a reply without a state)
// or when the next poll begins. A poll still running when the host calls
// Disconnect is not counted: Disconnect cut it short, the module did not fail it.
// The polls that ended unanswered are kept by the line that ended them, so that the
// run's end can say why.
//
// Contract: the observers may be called from any thread (the plugin calls back from
// its polling thread); one mutex orders them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pinwatch::host {

class PollTally {
 public:
  // Exit status of a run in which some poll got no state, or none ended.
  static constexpr int kNotAnswered = 3;

  void OnLog(std::string_view text);
  void OnSet(std::string_view name);
  // The host is about to call Disconnect: what comes from now on is not counted.
  void OnDisconnecting();

  int answered() const;
  int polls() const;
  // "module answered N of M polls", with a hint when no poll ended.
  std::string Verdict() const;
  // 0 when at least one poll ended and every one that did brought a state;
  // kNotAnswered otherwise.
  int ExitStatus() const;
  // The unanswered polls summed up by their reason, in the order each reason first
  // came: "2 of 6 polls: WSA error 10061, nothing listens on 127.0.0.1:1, check
  // Port", several joined by "; ". Empty when every poll that ended was answered.
  std::string Reasons() const;

 private:
  // What ended unanswered polls: the plugin's line and the poll's address:port.
  struct Reason {
    std::string message;
    std::string target;
    int polls;
  };

  // Needs mutex_ held. `message` is the line that ended the poll, if one did.
  void EndOpenPoll(bool answered, std::string_view message = {});

  mutable std::mutex mutex_;
  bool open_ = false;            // guarded by mutex_: a poll has begun and not ended
  bool closed_ = false;          // guarded by mutex_: Disconnect is under way
  int polls_ = 0;                // guarded by mutex_
  int answered_ = 0;             // guarded by mutex_
  std::string target_;           // guarded by mutex_: address:port of the poll under way
  std::vector<Reason> reasons_;  // guarded by mutex_
};

}  // namespace pinwatch::host
