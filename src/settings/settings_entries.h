// The entries of the settings file, each described once: its section and key, the
// field of Settings it fills, its default and bounds, how Load reads it and how Save
// writes it. Load and Save only walk these rows, so a new setting is one new row of
// SettingsEntries (settings_entries.cpp).
//
// Thread use: as Settings, the host's thread only. Errors: reading logs every value
// it does not use as it stands and goes on; only allocation throws.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "base/system.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace pinwatch {

// How Save treats an entry.
enum class EntryPresence {
  kAlways,      // one of the ten: every file Save writes holds it
  kWhereFound,  // written back only into a file that held it at Load
};

// One entry of the settings file, bound to the field of one Settings object. Built
// only by the makers in settings_entries.cpp, which say which of the values below the
// entry's rule uses; a row always names all of them.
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

  // The numbers a rule may use: the value taken when the entry is absent or no number,
  // the lowest and highest value it accepts, the field whose value bounds it (a
  // window's extent for its position) and the screen's side it is checked against.
  struct Bounds {
    int defaultValue;
    int lowest;
    int highest;
    const int* extent;
    int ScreenSize::*screenSide;
  };

  SettingsEntry(const char* sectionName, const char* keyName, EntryPresence whenWritten,
                Field itsField, Bounds itsBounds, Reader reader, Writer writer)
      : section(sectionName),
        key(keyName),
        presence(whenWritten),
        field(itsField),
        bounds(itsBounds),
        reader_(reader),
        writer_(writer) {}

  void Read(const IniFile& ini, ScreenSize screen) const { reader_(*this, ini, screen); }
  std::string Written() const { return writer_(*this); }

  const char* section;
  const char* key;
  EntryPresence presence;
  Field field;
  Bounds bounds;

 private:
  Reader reader_;
  Writer writer_;
};

// The entries of `settings`, in the order Load reads them; the ten among them are in
// the order Save writes them, and the file lists them.
std::array<SettingsEntry, Settings::kEntryRows> SettingsEntries(Settings& settings);

}  // namespace pinwatch
