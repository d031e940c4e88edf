#pragma once
// The hot folder's tests: a folder to watch in a WorkflowEnv, stand-in Argyll
// tools that record their runs, and the watcher started and stopped.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_fixtures.h"
#include "support/workflow_fixtures.h"

namespace hot_folder_fixtures {

using Names = std::vector<std::string>;

bool Exists(const std::string& path);
// Polls `done` every 20 ms for up to `seconds`.
bool WaitFor(const std::function<bool()>& done, double seconds);
// As if it had been put there `seconds` ago (a link itself, not what it
// names).
void MakeOld(const std::string& path, int seconds = 3600);

class HotFolderTest : public ::testing::Test {
protected:
  void SetUp() override;
  // Stand-ins that record their runs; tiffgamut runs `gamutfirst` first.
  void Tools(const std::string& gamutfirst);
  // Starts vellumine --watch on `dir` with `options`; its output goes to
  // the file Output() reads.
  hostile::Child Watch(const Names& options, const std::string& folder = {});
  std::string Output() const;
  // Stops the folder with SIGTERM: it ends with that signal.
  std::string Stop(hostile::Child& child);
  // The tiffgamut runs: its argument list starts with -ia.
  int GamutRuns() const;
  // done/ without the hidden folder the running images write into.
  Names Done() const;
  Names Failed() const;
  // The hidden folder the running watcher writes its images' outputs into,
  // once it is there, in `outputs` (default: done/); "" when none is.
  std::string Staging(const std::string& outputs = {}) const;

  workflow_fixtures::WorkflowEnv env;
  std::string dir = env / "in";
  std::string record = env.root + "/record";
  std::string gamuttool = env.root + "/tiffgamut", linktool = env.root + "/collink";
  std::string link = env.root + "/link.icc";
};

}  // namespace hot_folder_fixtures
