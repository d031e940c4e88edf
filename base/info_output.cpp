/*
 * Gathers each message in memory and writes it with one fwrite, unless the process-wide quiet flag
 * is set.
 */
#include "base/info_output.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<bool> quiet{false};

}  // namespace

void SetQuiet(bool on) { quiet.store(on, std::memory_order_relaxed); }

bool Quiet() { return quiet.load(std::memory_order_relaxed); }

// Fixed here, so a later SetQuiet cannot cut a message.
Info::Info() : shown(!Quiet()) {}

Info::~Info() {
  if (!shown) return;
  const std::string message = text.str();
  if (message.empty()) return;
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}
