/*
 * Starts an X server as a child process, learns its display number through a pipe on the child's
 * stdout, and ends and reaps the child on destruction.
 */
#include "support/xvfb.h"

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

XvfbServer::XvfbServer() {
  gchar* argv[] = {const_cast<gchar*>(kXvfb), const_cast<gchar*>("-displayfd"),
                   const_cast<gchar*>("1"), const_cast<gchar*>("-nolisten"),
                   const_cast<gchar*>("tcp"), const_cast<gchar*>("-screen"),
                   const_cast<gchar*>("0"), const_cast<gchar*>("1600x1200x24"), nullptr};
  gint out = -1;
  // Without DO_NOT_REAP_CHILD, GLib would not leave the child for the destructor's waitpid.
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr))
    return;
  std::string number;
  // The 10 seconds apply to each byte; "42" and a newline give ":42".
  pollfd fd{out, POLLIN, 0};
  char c;
  while (poll(&fd, 1, 10000) > 0 && read(out, &c, 1) == 1 && c != '\n') number += c;
  close(out);
  if (!number.empty()) name = ":" + number;
}

XvfbServer::~XvfbServer() {
  // After a failed spawn pid is 0, and kill(0) would signal our own process group.
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
  }
}

bool XvfbServer::Available() { return g_file_test(kXvfb, G_FILE_TEST_IS_EXECUTABLE); }
