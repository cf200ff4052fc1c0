// The entries of the settings file as one table (SettingsEntries below), each
// described once: its section and key, the field of the settings it fills, its
// default and bounds, what it holds before any Load, how Load reads it and how Save
// writes it. Settings starts its fields from these rows, sizes what it keeps per
// entry by their number, and Load and Save only walk them, so a new setting is a
// field and one new row.
//
// Thread use: as Settings, the host's thread only. Errors: reading logs every value
// it does not use as it stands and goes on; only allocation throws.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "base/system.h"
#include "settings/ini_file.h"
#include "settings/settings_values.h"

namespace pinwatch {

// How Save treats an entry.
enum class EntryPresence {
  kAlways,      // one of the ten: every file Save writes holds it
  kWhereFound,  // written back only into a file that held it at Load
};

// One entry of the settings file, bound to the field of one SettingsValues. Built
// only by the makers below, which say which of the values below the entry's rule
// uses; a row always names all of them.
class SettingsEntry {
 public:
  // The rule by which an entry is read: it sets the entry's field from `ini`, checked
  // against `screen`, and logs a value it rejects.
  using Reader = void (*)(const SettingsEntry& entry, const IniFile& ini, ScreenSize screen);
  // The entry's field as Save writes it.
  using Writer = std::string (*)(const SettingsEntry& entry);

  struct Field {
    int* number = nullptr;
    bool* flag = nullptr;
    std::string* text = nullptr;
  };

  // The values a rule may use: the value taken when the entry is absent or no number
  // (for a text, `defaultText`), the lowest and highest value it accepts, the field
  // whose value bounds it (a window's extent for its position) and the screen's side
  // it is checked against.
  struct Bounds {
    int defaultValue;
    int lowest;
    int highest;
    const int* extent;
    int ScreenSize::*screenSide;
    const char* defaultText;
  };

  // What the field holds before any Load.
  enum class Start {
    kZero,     // 0, false or empty: a window or logging entry
    kDefault,  // the default: a device entry, which a file without it leaves there
  };

  SettingsEntry(const char* sectionName, const char* keyName, EntryPresence whenWritten,
                Field itsField, Bounds itsBounds, Start itsStart, Reader reader, Writer writer)
      : section(sectionName),
        key(keyName),
        presence(whenWritten),
        field(itsField),
        bounds(itsBounds),
        start(itsStart),
        reader_(reader),
        writer_(writer) {}

  void Read(const IniFile& ini, ScreenSize screen) const { reader_(*this, ini, screen); }
  std::string Written() const { return writer_(*this); }
  // Puts the field where it stands before any Load.
  void Reset() const;

  const char* section;
  const char* key;
  EntryPresence presence;
  Field field;
  Bounds bounds;
  Start start;

 private:
  Reader reader_;
  Writer writer_;
};

// The makers of rows, one for each rule (settings_entries.cpp), and the table.
namespace entry_rows {

inline constexpr char kWindowSection[] = "frmMain";
inline constexpr char kDeviceSection[] = "Device";
inline constexpr char kLoggingSection[] = "Logging";

// A window's width or height: below `minimum`, or beyond the screen's `side` and a
// slack, it is `minimum`.
SettingsEntry Extent(const char* section, const char* key, int& field, int defaultValue,
                     int minimum, int ScreenSize::*side);
// A window's position, pulled onto the screen's `side` with `extent`, read before it.
SettingsEntry Position(const char* section, const char* key, int& field, int defaultValue,
                       const int& extent, int ScreenSize::*side);
// A flag: an integer, true when not 0; no number is 0.
SettingsEntry Flag(const char* section, const char* key, bool& field);
// A text: absent, it keeps the text the field holds, `defaultText` before any Load.
SettingsEntry Text(const char* section, const char* key, std::string& field,
                   const char* defaultText);
// A port: no number keeps the one the field holds (`defaultValue` before any Load);
// one out of range is `defaultValue`.
SettingsEntry Port(const char* section, const char* key, int& field, int defaultValue, int lowest,
                   int highest);
// A number held between bounds: absent or no number, the default; out of range, the
// nearest bound.
SettingsEntry Clamped(const char* section, const char* key, EntryPresence presence, int& field,
                      int defaultValue, int lowest, int highest);
// Any number: absent or no number, the default.
SettingsEntry Number(const char* section, const char* key, int& field, int defaultValue);

// The entries of `s`, in the order Load reads them; the ten among them are in the
// order Save writes them, and the file lists them.
inline auto SettingsEntries(SettingsValues& s) {
  constexpr auto kWidth = &ScreenSize::width;
  constexpr auto kHeight = &ScreenSize::height;
  // Each extent before its position, which it bounds.
  return std::array{
      Extent(kWindowSection, "AppWidth", s.AppWidth, 350, 250, kWidth),
      Extent(kWindowSection, "AppHeight", s.AppHeight, 300, 200, kHeight),
      Position(kWindowSection, "AppPositionX", s.AppPositionX, 30, s.AppWidth, kWidth),
      Position(kWindowSection, "AppPositionY", s.AppPositionY, 30, s.AppHeight, kHeight),
      Flag(kWindowSection, "Maximized", s.Maximized),
      Flag(kWindowSection, "AlwaysOnTop", s.AlwaysOnTop),
      Text(kDeviceSection, "Address", s.device.Address, "192.168.1.93"),
      Port(kDeviceSection, "Port", s.device.Port, 80, 1, 65534),
      // Milliseconds between polls; a file without the entry stays without it.
      Clamped(kDeviceSection, "PollPeriodMs", EntryPresence::kWhereFound, s.device.PollPeriodMs,
              10000, 1000, 10000),
      // 1 gives each input a variable of its own; a file without it stays without it.
      Clamped(kDeviceSection, "InputVariables", EntryPresence::kWhereFound, s.device.InputVariables,
              0, 0, 1),
      Flag(kLoggingSection, "LogToFile", s.LogToFile),
      Number(kLoggingSection, "MaxUiLogLines", s.MaxUiLogLines, 1000),
  };
}

}  // namespace entry_rows

using entry_rows::SettingsEntries;

// The number of rows of the table.
inline constexpr std::size_t kSettingsEntryRows =
    std::tuple_size_v<decltype(SettingsEntries(std::declval<SettingsValues&>()))>;

// The table as Settings keeps it.
using SettingsEntryTable = std::array<SettingsEntry, kSettingsEntryRows>;

}  // namespace pinwatch
