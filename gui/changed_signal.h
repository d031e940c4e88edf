#pragma once
// The "changed" signal every widget type of the window declares: run first,
// an action, with a class handler slot at `classOffset`, no parameters.

#include <glib-object.h>

inline guint NewChangedSignal(gpointer klass, glong classOffset) {
  return g_signal_new("changed", G_TYPE_FROM_CLASS(klass),
                      GSignalFlags(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), classOffset, nullptr,
                      nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}
