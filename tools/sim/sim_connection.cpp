// One connection of pe08-sim, as a non-blocking state machine.
#include "sim/sim_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/http_request.h"

namespace pinwatch::sim {

// Plays one exchange on a non-blocking socket: a poll loop asks for Events() and Deadline(), then
// calls OnEvents and OnTime, which move state_ on. ReadRequest gathers the head and hands it to
// the Responder, StartReply turns the plan into a first allowance, and SendAllowed sends until
// sent_ meets allowed_. From there either a timer raises allowed_ or AfterLastByte picks the
// ending. Close is the shared way into kDone, after which both entry points do nothing.
Connection::Connection(int fd, std::string peer, Start start, Responder& responder,
                       const Limits& limits, Clock::time_point now)
    : fd_(fd), peer_(std::move(peer)), responder_(&responder), limits_(limits) {
  if (start == Start::kCloseAtOnce) {
    // A FIN rather than a plain close: closing with the request unread would
    // make the kernel send a reset, and this mode is about a clean close.
    shutdown(fd_, SHUT_WR);
    state_ = State::kDrain;
    SetDeadline(now + limits_.drainTimeout);
  } else if (limits_.requestTimeout) {
    SetDeadline(now + *limits_.requestTimeout);
  }
}

Connection::~Connection() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

short Connection::Events() const {
  switch (state_) {
    case State::kReadRequest:
    case State::kSilent:
    case State::kDrain:
      return POLLIN;
    case State::kSend: {
      // Once the peer's FIN is in, the socket stays readable at end of file, so asking for POLLIN
      // again would wake poll at once on every round.
      short events = peerClosed_ ? 0 : POLLIN;
      if (sent_ < allowed_) {
        events = static_cast<short>(events | POLLOUT);
      }
      return events;
    }
    case State::kResetWait:
    case State::kDone:
      break;
  }
  return 0;
}

std::optional<Clock::time_point> Connection::Deadline() const { return deadline_; }

void Connection::SetDeadline(Clock::time_point at) { deadline_ = at; }

void Connection::OnEvents(short revents, Clock::time_point now) {
  if (state_ == State::kDone) {
    return;
  }
  // A reset or a fully shut connection: nothing more can be said on it.
  if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    Close(false);
    return;
  }
  switch (state_) {
    case State::kReadRequest:
      if ((revents & POLLIN) != 0) {
        ReadRequest(now);
      }
      break;
    case State::kSend:
      if ((revents & POLLIN) != 0) {
        const PeerState peer = Discard();
        if (peer == PeerState::kFailed) {
          Close(false);
          return;
        }
        // A half-closed peer may still read: the reply goes on.
        peerClosed_ = peer == PeerState::kClosed;
      }
      if ((revents & POLLOUT) != 0) {
        SendAllowed(now);
      }
      break;
    case State::kSilent:
    case State::kDrain:
      if ((revents & POLLIN) != 0 && Discard() != PeerState::kOpen) {
        Close(false);
      }
      break;
    case State::kResetWait:
    case State::kDone:
      break;
  }
}

void Connection::OnTime(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) {
    return;
  }
  // Cleared before the switch, because SendAllowed may set the next deadline and a spent one left
  // behind would fire again each round.
  deadline_.reset();
  switch (state_) {
    case State::kSend:
      if (plan_.delivery == Delivery::kDrip) {
        ++allowed_;
      } else if (nextPiece_ < plan_.pieceEnds.size()) {
        // With 40 bytes and pieceEnds {10, 25}, StartReply allows 10, the first timer 25 and the
        // next one all 40, so a list that ends early still sends the whole reply.
        allowed_ = plan_.pieceEnds[nextPiece_++];
      } else {
        allowed_ = plan_.bytes.size();
      }
      SendAllowed(now);
      break;
    case State::kResetWait:
      Close(true);
      break;
    case State::kReadRequest:  // the request never came whole
    case State::kDrain:
      Close(false);
      break;
    case State::kSilent:
    case State::kDone:
      break;
  }
}

void Connection::ReadRequest(Clock::time_point now) {
  char buffer[4096];
  // An endless head stops growing at most one buffer past kMaxRequestHead; it then goes to Answer
  // without a header end.
  while (head_.size() <= kMaxRequestHead) {
    const ssize_t count = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      head_.append(buffer, static_cast<std::size_t>(count));
      if (FindHeaderEnd(head_) != std::string::npos) {
        break;
      }
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    Close(false);  // gone before a whole request
    return;
  }
  StartReply(responder_->Answer(peer_, head_, now), now);
}

void Connection::StartReply(ReplyPlan plan, Clock::time_point now) {
  plan_ = std::move(plan);
  // The request timeout ends here; left running, it would count as a pause that is over and
  // release the next byte early.
  deadline_.reset();
  if (plan_.delivery == Delivery::kNever) {
    state_ = State::kSilent;
    return;
  }
  state_ = State::kSend;
  switch (plan_.delivery) {
    case Delivery::kDrip:
      // Dripping 3 bytes at 500 ms sends them at 0, 500 and 1000 ms; an empty reply allows nothing
      // and goes straight to its ending.
      allowed_ = plan_.bytes.empty() ? 0 : 1;
      break;
    case Delivery::kFragments:
      allowed_ = plan_.pieceEnds.empty() ? plan_.bytes.size() : plan_.pieceEnds[0];
      nextPiece_ = 1;
      break;
    case Delivery::kWhole:
    case Delivery::kResetAfter:
    case Delivery::kStallAfter:
    case Delivery::kNever:
      allowed_ = plan_.bytes.size();
      break;
  }
  SendAllowed(now);
}

void Connection::SendAllowed(Clock::time_point now) {
  while (sent_ < allowed_) {
    const ssize_t count =
        send(fd_, plan_.bytes.data() + sent_, allowed_ - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent_ += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;  // POLLOUT brings us back
    }
    Close(false);
    return;
  }
  if (sent_ >= plan_.bytes.size()) {
    AfterLastByte(now);
  } else {
    // The pause starts once the kernel has taken the allowed bytes, so a slow socket stretches the
    // interval rather than letting releases pile up.
    SetDeadline(now + plan_.interval);
  }
}

void Connection::AfterLastByte(Clock::time_point now) {
  if (plan_.delivery == Delivery::kResetAfter) {
    // Events() asks for nothing in this state, so the delay runs undisturbed by what the peer
    // sends; an error or hangup still reaches OnEvents.
    state_ = State::kResetWait;
    SetDeadline(now + limits_.resetDelay);
    return;
  }
  if (plan_.delivery == Delivery::kStallAfter) {
    state_ = State::kSilent;  // neither the rest nor a FIN
    return;
  }
  // Our FIN ends the reply; reading the peer's leftovers until its own close
  // keeps the kernel from answering them with a reset.
  shutdown(fd_, SHUT_WR);
  state_ = State::kDrain;
  SetDeadline(now + limits_.drainTimeout);
}

Connection::PeerState Connection::Discard() {
  char buffer[4096];
  for (;;) {
    const ssize_t count = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      continue;
    }
    if (count == 0) {
      return PeerState::kClosed;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return PeerState::kOpen;
    }
    return PeerState::kFailed;
  }
}

void Connection::Close(bool reset) {
  if (fd_ >= 0) {
    if (reset) {
      // Linger 0: close sends a reset instead of a FIN.
      const linger abort{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd_);
    // Keeps the destructor from closing the same number again, which the kernel may by then have
    // given to another connection.
    fd_ = -1;
  }
  deadline_.reset();
  state_ = State::kDone;
}

}  // namespace pinwatch::sim
