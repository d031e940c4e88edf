/*
 * Keeps two process-wide switches, and hands each gathered message to stderr in one fwrite when
 * its object is destroyed.
 */
#include "base/info_output.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<bool> quiet{false};
std::atomic<bool> verbose{false};

}  // namespace

void SetQuiet(bool on) { quiet.store(on, std::memory_order_relaxed); }

bool Quiet() { return quiet.load(std::memory_order_relaxed); }

void SetVerbose(bool on) { verbose.store(on, std::memory_order_relaxed); }

bool Verbose() { return verbose.load(std::memory_order_relaxed); }

// The switch is read once here, so a SetQuiet midway can't cut a message in half.
Info::Info() : shown(!Quiet()) {}

Trace::Trace() : Info(Verbose() && !Quiet()) {}

Info::~Info() {
  if (!shown) return;
  const std::string message = text.str();
  if (message.empty()) return;
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}
