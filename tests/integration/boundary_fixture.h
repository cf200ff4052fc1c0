// BoundaryTest: a freshly loaded Pinwatch.so, registered with a recording host and
// set up to poll a pe08-sim on loopback, for the tests of what a careless host may do
// to the module's exports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/module_fixture.h"

namespace pinwatch::test {

class BoundaryTest : public ModuleFixture<> {
 protected:
  static constexpr const char* kPrefix = "<Pinwatch.so> ";

  BoundaryTest() : ModuleFixture({{"--inputs", "11010010"}}) {}

  // How many log lines read prefix + `text` + "\n".
  int CountLog(const std::string& text) const {
    const std::vector<std::string> lines = host.LogLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), kPrefix + text + "\n"));
  }
};

}  // namespace pinwatch::test
