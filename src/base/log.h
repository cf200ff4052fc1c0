// The log channel: every diagnostic line goes to the host's log callback as
// "<" + module file name + "> " + message + "\n". No levels, no log file.
//
// Thread use: LogMessage may be called from any thread; each call formats into its
// own stack buffer. The instance (and with it the prefix) is built on first use,
// which is always on the host's thread before the polling thread exists.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#if defined(__GNUC__)
#define PINWATCH_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PINWATCH_PRINTF_FORMAT(fmt, args)
#endif

namespace pinwatch {

template <typename T>
class CSingleton {
 public:
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

  // Creates the instance on first use; it lives until the module is unloaded.
  static T* Instance() {
    static T instance;
    return &instance;
  }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;
};

class CLog : public CSingleton<CLog> {
 public:
  // Formats one line (printf conversions) and hands it to the host's log callback.
  void LogMessage(const char* format, ...) PINWATCH_PRINTF_FORMAT(2, 3);

 private:
  friend class CSingleton<CLog>;
  CLog();
};

// Size of the buffer one log line is built in, terminator included.
inline constexpr std::size_t kLogLineSize = 2048;

// Builds one line into `line`: prefix, formatted text, newline, NUL. A text too long
// for the buffer is cut so that nothing is written past it. Returns the line's length
// up to its first NUL.
std::size_t FormatLogLine(char (&line)[kLogLineSize], const std::string& prefix, const char* format,
                          va_list args);

// The prefix of every line: "<" + file name of the module + "> ". Empty until the
// log instance has been created.
const std::string& LogPrefix();

// Gives the prefix's memory back, at a clean unload only: once no thread of the
// module runs any more. The prefix is empty afterwards.
void ReleaseLogPrefix();

}  // namespace pinwatch

// The log call used throughout the plugin.
#define PINWATCH_LOG(...) ::pinwatch::CLog::Instance()->LogMessage(__VA_ARGS__)
