#pragma once
// Owning pointers for the GLib and GObject handles of the window code, and a
// scope that keeps one owner's signal handlers on an instance blocked.

#include <memory>

#include <glib-object.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gui/pixbuf_convert.h"  // PixbufPtr, the project's owning pixbuf pointer

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A text allocated by GLib.
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Blocks, for its lifetime, every handler on `instance` whose user data is
// `data`, so that changes made from code reach none of them.
class SignalBlock {
public:
  SignalBlock(gpointer instance, gpointer data) : instance(instance), data(data) {
    g_signal_handlers_block_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
  }
  ~SignalBlock() {
    g_signal_handlers_unblock_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

private:
  gpointer instance;
  gpointer data;
};
