// FailureHint: the failure lines of a poll in plain words.
#include "host/failure_hint.h"

#include <cstdlib>

namespace pinwatch::host {
namespace {

// substr clamps the length, so a text shorter than the start simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A Winsock code and the POSIX number that stands for the same failure.
struct Meaning {
  // Either number selects the row, so the lookup need not know which platform wrote the message.
  int winsock;
  int posix;
  const char* words;  // "%t" stands for the target, "%h" for its address alone
};

// Connection failures.
constexpr Meaning kConnectMeanings[] = {
    {10061, 111, "nothing listens on %t, check Port"},
    {10060, 110, "no answer from %h within 3 s, check Address (module off, or a firewall)"},
    {10051, 101, "no route to %h, check the network"},
    {10065, 113, "nothing answers at %h, check Address"},
};

// Name lookups (the Linux build logs the resolver's code without its sign).
constexpr Meaning kLookupMeanings[] = {
    {11001, 2, "no name server knows \"%h\", check Address (no text after it)"},
    {11002, 3, "the name server failed or did not answer for \"%h\", use the dotted address"},
};

// Expands the placeholders. The split is at the last colon, so for target "host:80" "%t" becomes
// "host:80" and "%h" becomes "host"; without a colon both give the whole target.
std::string Fill(const char* words, std::string_view target) {
  const std::size_t colon = target.rfind(':');
  const std::string_view address =
      colon == std::string_view::npos ? target : target.substr(0, colon);
  std::string text;
  for (const char* c = words; *c != '\0'; ++c) {
    // Looking one character ahead stays inside the string: after the last character comes the
    // terminator, so a lone "%" there is copied as it is.
    if (c[0] == '%' && (c[1] == 't' || c[1] == 'h')) {
      text += c[1] == 't' ? target : address;
      ++c;
    } else {
      text += *c;
    }
  }
  return text;
}

// Taking the table by reference to an array keeps its length for the loop. The tables stay
// separate because a small number such as 2 means something only for the kind of failure that
// logged it.
template <std::size_t N>
std::string WithCode(std::string_view code, const Meaning (&meanings)[N], std::string_view target,
                     const char* otherwise) {
  // The copy gives atoi the terminator that a string_view lacks. Text without leading digits
  // yields 0, which is in neither table, so the result falls back to `otherwise`.
  const int number = std::atoi(std::string(code).c_str());
  for (const Meaning& meaning : meanings) {
    if (number == meaning.winsock || number == meaning.posix) {
      return "WSA error " + std::string(code) + ", " + Fill(meaning.words, target);
    }
  }
  return "WSA error " + std::string(code) + ", " + otherwise;
}

}  // namespace

// The two failures with a code are tried first, then the fixed lines; an unknown message comes
// back unchanged. With target "host:80", "Connection failed, WSA error 111" becomes "WSA error
// 111, nothing listens on host:80, check Port".
std::string FailureHint(std::string_view message, std::string_view target) {
  constexpr std::string_view kConnectFailed = "Connection failed, WSA error ";
  constexpr std::string_view kLookupFailed = "Failed to resolve host address, WSA error ";
  if (message.empty()) {
    return "no reason logged";
  }
  if (StartsWith(message, kConnectFailed)) {
    // The prefix ends in a space, so what remains starts at the code.
    return WithCode(message.substr(kConnectFailed.size()), kConnectMeanings, target,
                    "see \"Windows Sockets Error Codes\"");
  }
  if (StartsWith(message, kLookupFailed)) {
    return WithCode(message.substr(kLookupFailed.size()), kLookupMeanings, target,
                    "the name lookup failed, use the dotted address");
  }
  struct Line {
    std::string_view start;
    const char* words;
  };
  static constexpr Line kLines[] = {
      {"RX: no reply within", "%t accepted but did not answer, is it the PE-0-8?"},
      {"RX: <in> state not found", "%t answered with another page, is it the PE-0-8?"},
      {"RX: reply still incomplete", "%t answers too slowly, restart the module"},
      {"RX: reply stalled", "%t answers too slowly, restart the module"},
      {"RX: reply ended inside", "the answer broke off, check the cable or Wi-Fi"},
      {"RX: connection closed without", "%t closed at once, busy with another client?"},
      {"Could not send the request", "the connection broke at once"},
      {"Failed to create socket", "the system gave no socket, restart the host"},
  };
  // Only the start is compared, so details later in the line do not matter. The whole message is
  // kept in front of its meaning.
  for (const Line& line : kLines) {
    if (StartsWith(message, line.start)) {
      return std::string(message) + ", " + Fill(line.words, target);
    }
  }
  return std::string(message);
}

}  // namespace pinwatch::host
