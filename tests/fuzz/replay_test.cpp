// Replays every seed and every input a fuzzer ever crashed on through the
// same entry points the fuzzers use, so that a fixed crash stays fixed.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/targets.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsOf(const std::string& target)
{
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(VELLUMINE_SOURCE_DIR) / "fuzz" / kind / target;
    if (!fs::is_directory(dir))
      continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file())
        inputs.push_back(entry.path());
  }
  return inputs;
}

class FuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, EveryKnownInputIsHandled)
{
  FuzzEntry entry = FuzzEntryFor(GetParam());
  ASSERT_NE(entry, nullptr);
  std::vector<fs::path> inputs = InputsOf(GetParam());
  EXPECT_FALSE(inputs.empty()) << "no seeds for " << GetParam();
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::ifstream file(input, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Values("bmp", "tiff", "jpeg", "png", "heif", "webp", "icc", "settings"));

}  // namespace
