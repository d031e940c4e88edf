/*
 * Publishes an ICC profile on the root window of a private Xvfb server and follows it into
 * ReadDisplayProfile and ProfileManager. One long test walks through the states in order: no
 * property, property set, manager told to use it, property deleted, and the manager's copy
 * removed. Each state builds on the one before, so the steps cannot be reordered. The default GDK
 * display is shared by the whole process, which is why the test without a display skips itself
 * when one is open.
 */
#include "cms/display_profile.h"

#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <sys/stat.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "cms/profile.h"
#include "cms/profile_manager.h"
#include "config/config_file.h"
#include "cms/pixel_type.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/xvfb.h"

using namespace cms_fixtures;

namespace {

// Null bytes delete the property. XSync waits until the server has handled the request, so a read
// that follows sees the new state.
void SetRootProfile(GdkDisplay* display, const Bytes* bytes) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom atom = XInternAtom(x, "_ICC_PROFILE", False);
  if (bytes)
    XChangeProperty(x, DefaultRootWindow(x), atom, XA_CARDINAL, 8, PropModeReplace, bytes->data(),
                    static_cast<int>(bytes->size()));
  else
    XDeleteProperty(x, DefaultRootWindow(x), atom);
  XSync(x, False);
}

}  // namespace

TEST(DisplayProfileTest, NoDisplayMeansNoProfile) {
  if (gdk_display_get_default()) GTEST_SKIP() << "a display is open";
  EXPECT_TRUE(ReadDisplayProfile().empty());
}

TEST(DisplayProfileTest, MonitorProfileFromTheRootWindow) {
  if (!XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
  XvfbServer server;
  ASSERT_FALSE(server.Name().empty());
  ScratchDir tmp, home;
  ScopedEnv tmpdir("TMPDIR", tmp.Path());
  ScopedEnv homedir("HOME", home.Path());
  // This has to precede the opening of the display. It keeps GDK from choosing another backend,
  // for which the gdk_x11 calls in SetRootProfile would not work.
  gdk_set_allowed_backends("x11");
  GdkDisplay* display = nullptr;
  {
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's GLX, which GDK probes while opening a display, keeps a block it
    // never frees.
    __lsan::ScopedDisabler mesa;
#endif
    display = gdk_display_open(server.Name().c_str());
  }
  ASSERT_NE(display, nullptr);
  // ReadDisplayProfile takes no display argument, so the test's own is made the default one.
  gdk_display_manager_set_default_display(gdk_display_manager_get(), display);

  EXPECT_TRUE(ReadDisplayProfile().empty());
  const Bytes grey = ReadBytes(GhostscriptProfile("default_gray.icc"));
  SetRootProfile(display, &grey);
  EXPECT_EQ(ReadDisplayProfile(), grey);

  std::string path;
  {
    // Until the window asks for it, a manager leaves the display alone, also
    // when it lists the profiles.
    ConfigFile file;
    // The capture starts before the constructor, so a message from building the manager or from
    // listing would show up too.
    testing::internal::CaptureStderr();
    ProfileManager manager(&file, "[ColourMangement]");
    manager.ClearPaths();
    EXPECT_EQ(manager.CountProfileEntries(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(manager.GetMonitorProfilePath(), "");
    EXPECT_EQ(manager.OpenRoleProfile(PROFILE_ROLE_DISPLAY), nullptr);
    // Switched off by hand, so that the 1 read further down must come from UseDisplayProfile.
    manager.SetInt("MonitorProfileActive", 0);

    testing::internal::CaptureStderr();
    manager.UseDisplayProfile();
    const std::string log = testing::internal::GetCapturedStderr();
    path = manager.GetMonitorProfilePath();
    // The number in the message is the length of the path, not the size of the profile.
    EXPECT_EQ(log, "Got profile: " + path + ", " + std::to_string(path.size()) + " characters\n");
    // Kept in the run's private directory, readable by the owner only.
    EXPECT_EQ(path.rfind(tmp.Path() + "/vlmn", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBytes(path), grey);
    EXPECT_EQ(manager.GetInt("MonitorProfileActive"), 1);

    std::unique_ptr<CMSProfile> monitor = manager.OpenRoleProfile(PROFILE_ROLE_DISPLAY);
    ASSERT_NE(monitor, nullptr);
    CMSProfile expected(grey.data(), grey.size());
    EXPECT_TRUE(*monitor == expected);
    // Clearing the paths makes the list be built again. It held one entry before; now the monitor
    // profile stands ahead of the built-in one.
    manager.ClearPaths();
    ASSERT_EQ(manager.CountProfileEntries(), 2);
    EXPECT_STREQ(manager.FirstProfileEntry()->GetName(), "<System monitor profile>");
    EXPECT_EQ(manager.FirstProfileEntry()->GetColourSpace(), IS_TYPE_GREY);
    EXPECT_EQ(manager.GetMonitorProfilePath(), path);  // unchanged profile, same copy

    // The property goes away: the known profile stays.
    SetRootProfile(display, nullptr);
    testing::internal::CaptureStderr();
    manager.DetectMonitorProfile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No profile associated with default display.\n");
    EXPECT_EQ(manager.GetMonitorProfilePath(), path);

    // An unreadable copy falls back to the built-in sRGB.
    std::remove(path.c_str());
    testing::internal::CaptureStderr();
    std::unique_ptr<CMSProfile> fallback = manager.OpenProfile("<System monitor profile>");
    const std::string fallbacklog = testing::internal::GetCapturedStderr();
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->IsBuiltin());
    // Searched for rather than compared whole, since the log may hold other messages around this
    // one.
    EXPECT_NE(fallbacklog.find("Couldn't open monitor profile - falling back to builtin sRGB\n"),
              std::string::npos)
        << fallbacklog;
  }
  // The manager and its settings file have gone out of scope here. The copy was removed by hand
  // above, and the fallback must not have left a new one at that path.
  EXPECT_FALSE(PathExists(path));
  gdk_display_close(display);
  EXPECT_EQ(gdk_display_get_default(), nullptr);
}
