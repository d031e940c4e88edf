// Which listed profiles can be chosen as the output profile, and in which
// group they are offered: the rule CheckOutputProfile enforces, over the
// real profiles of the system's colour folder and a few made from them.

#include "workflow/profile_roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "cms/profile_manager.h"
#include "config/config_file.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"

using namespace cms_fixtures;

namespace {

// sRGB with another device class in its header.
Bytes SRGBWithClass(const char* signature) {
  Bytes bytes = ReadBytes(GhostscriptProfile("srgb.icc"));
  std::copy(signature, signature + 4, bytes.begin() + 12);
  std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);  // the profile ID
  return bytes;
}

}  // namespace

TEST(OutputProfileRank, PrintersFirstThenOtherRGBAndCMYKDevices) {
  ScratchDir home, dir;
  ScopedEnv env{"HOME", home.Path()};
  ConfigFile file;
  ProfileManager manager(&file, "[ColourMangement]");
  manager.ClearPaths();
  manager.AddPath(dir.Path().c_str());
  const struct {
    const char* name;
    Bytes bytes;
    int rank;
  } cases[] = {
      {"cmyk-printer.icc", ReadBytes(GhostscriptProfile("default_cmyk.icc")), 0},
      {"rgb-printer.icc", SRGBWithClass("prtr"), 0},
      {"rgb-display.icc", ReadBytes(GhostscriptProfile("srgb.icc")), 1},
      {"rgb-scanner.icc", SRGBWithClass("scnr"), 1},
      {"rgb-space.icc", SRGBWithClass("spac"), 1},
      {"grey.icc", ReadBytes(GhostscriptProfile("sgray.icc")), -1},
      {"lab-space.icc", ReadBytes(GhostscriptProfile("lab.icc")), -1},
      {"lab-identity.icc", ReadBytes("/usr/share/color/icc/LCMSLABI.ICM"), -1},
      {"xyz-identity.icc", ReadBytes("/usr/share/color/icc/LCMSXYZI.ICM"), -1},
      {"abstract.icc", SRGBWithClass("abst"), -1},
      {"named.icc", SRGBWithClass("nmcl"), -1},
      {"link.icc", RGBToCMYKDeviceLink(), -1},
  };
  for (const auto& c : cases) WriteBytes(dir / c.name, c.bytes);
  WriteBytes(dir / "gone.icc", ReadBytes(GhostscriptProfile("default_cmyk.icc")));
  ASSERT_EQ(manager.CountProfileEntries(), int(std::size(cases)) + 2);
  for (const auto& c : cases) {
    ProfileEntry* entry = manager.FindProfileEntry(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(OutputProfileRank(*entry), c.rank) << c.name;
  }
  EXPECT_EQ(OutputProfileRank(*manager.FindProfileEntry("<Built-in sRGB profile>")), 1);
  // A profile gone since the list was made is no choice.
  std::remove((dir / "gone.icc").c_str());
  EXPECT_EQ(OutputProfileRank(*manager.FindProfileEntry("gone.icc")), -1);
}
