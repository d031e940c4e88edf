// Every window test runs on a private Xvfb, with HOME and the XDG folders
// (the thumbnail cache among them) in a private directory of its own.

#include <gtest/gtest.h>

#include "support/gtk_fixtures.h"

namespace {

class GuiEnvironment : public testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(gtk_fixtures::StartPrivateDisplay()) << "no private X display"; }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
