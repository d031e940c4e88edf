// CIEDE2000 over arrays against LittleCMS's cmsCIE2000DeltaE on the decoded
// colours: random pairs over the whole encoding, near pairs (the differences
// a report is made of), and the pairs where the formula's cases meet: greys,
// hues on the axes, hues half a turn apart, equal colours.

#include "cms/delta_e2000.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Colours = std::vector<std::uint16_t>;

// How far, in degrees, the two hues of CIEDE2000 (as LittleCMS takes them)
// are from lying half a turn apart, where the formula switches cases.
double FromHalfTurn(const cmsCIELab& one, const cmsCIELab& two) {
  const double mean = (std::hypot(one.a, one.b) + std::hypot(two.a, two.b)) / 2;
  const double G = 0.5 * (1 - std::sqrt(std::pow(mean, 7) / (std::pow(mean, 7) + std::pow(25.0, 7))));
  const auto hue = [&](const cmsCIELab& lab) {
    if (lab.a == 0 && lab.b == 0) return 0.0;
    const double h = std::atan2(lab.b, (1 + G) * lab.a) * 180 / M_PI;
    return h < 0 ? h + 360 : h;
  };
  return std::abs(std::abs(hue(two) - hue(one)) - 180);
}

// The largest gap between DeltaE2000 (through `code`) and cmsCIE2000DeltaE
// over the pairs, but for those whose hues lie within a millionth of a
// degree of half a turn apart: either side of that boundary is CIEDE2000.
double WorstGap(const Colours& first, const Colours& second, DeltaE2000Code code) {
  const std::size_t count = first.size() / 3;
  std::vector<double> measured(count);
  DeltaE2000(first.data(), second.data(), count, measured.data(), code);
  double worst = 0;
  for (std::size_t i = 0; i < count; ++i) {
    cmsCIELab one, two;
    cmsLabEncoded2Float(&one, &first[3 * i]);
    cmsLabEncoded2Float(&two, &second[3 * i]);
    if (FromHalfTurn(one, two) < 1e-6) continue;
    const double expected = cmsCIE2000DeltaE(&one, &two, 1, 1, 1);
    EXPECT_NEAR(measured[i], expected, 1e-6) << "pair " << i << ": " << first[3 * i] << " " << first[3 * i + 1]
                                             << " " << first[3 * i + 2] << " / " << second[3 * i] << " "
                                             << second[3 * i + 1] << " " << second[3 * i + 2];
    if (std::abs(measured[i] - expected) > 1e-6) break;
    worst = std::max(worst, std::abs(measured[i] - expected));
  }
  return worst;
}

std::uint16_t Encoded(double ab) { return static_cast<std::uint16_t>(std::lround((ab + 128) * 257)); }

}  // namespace

TEST(DeltaE2000Test, AgreesWithLittleCMS) {
  std::mt19937 random(11);
  Colours first, second;
  // Any two colours, and colours a few units apart. A count that is not a
  // multiple of the batch.
  for (int i = 0; i < 200003; ++i) {
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t one = static_cast<std::uint16_t>(random() >> 16);
      first.push_back(one);
      const int near = std::clamp(int(one) + int(random() % 1601) - 800, 0, 65535);
      second.push_back(i % 2 ? static_cast<std::uint16_t>(near) : static_cast<std::uint16_t>(random() >> 16));
    }
  }
  // Where the cases meet: greys (no hue), hues on the axes and half a turn
  // apart, equal colours, the extremes of the encoding.
  const double levels[] = {-128, -60, -1, -1.0 / 257, 0, 1.0 / 257, 1, 60, 127.99};
  for (double a1 : levels)
    for (double b1 : levels)
      for (double a2 : levels)
        for (double b2 : levels)
          for (std::uint16_t L : {std::uint16_t(0), std::uint16_t(32768), std::uint16_t(65535)}) {
            first.insert(first.end(), {L, Encoded(a1), Encoded(b1)});
            second.insert(second.end(), {std::uint16_t(65535 - L / 2), Encoded(a2), Encoded(b2)});
            first.insert(first.end(), {L, Encoded(a1), Encoded(b1)});
            second.insert(second.end(), {L, Encoded(-a1), Encoded(-b1)});
            first.insert(first.end(), {L, Encoded(a1), Encoded(b1)});
            second.insert(second.end(), {L, Encoded(a1), Encoded(b1)});
          }
  // Each compiled loop this processor runs, and the one DeltaE2000 picks.
  int codes = 0;
  for (DeltaE2000Code code : {DeltaE2000Code::Baseline, DeltaE2000Code::AVX2, DeltaE2000Code::AVX512}) {
    if (!DeltaE2000Runs(code)) continue;
    SCOPED_TRACE(testing::Message() << "code " << int(code));
    ++codes;
    EXPECT_LT(WorstGap(first, second, code), 1e-6);
  }
  RecordProperty("codes", codes);
  std::vector<double> picked(first.size() / 3), baseline(picked.size());
  DeltaE2000(first.data(), second.data(), picked.size(), picked.data());
  DeltaE2000(first.data(), second.data(), baseline.size(), baseline.data(), DeltaE2000Code::Baseline);
  for (std::size_t i = 0; i < picked.size(); ++i) ASSERT_NEAR(picked[i], baseline[i], 1e-6) << "pair " << i;
}

TEST(DeltaE2000Test, NoPairsNoWrites) {
  double untouched = -1;
  DeltaE2000(nullptr, nullptr, 0, &untouched);
  EXPECT_EQ(untouched, -1);
}
