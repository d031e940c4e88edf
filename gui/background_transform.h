#pragma once
// A colour transform made on a thread of its own while the window goes on,
// handed back to the main loop when it is ready.

#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

class CMSTransform;

class BackgroundTransform {
public:
  using Make = std::function<std::unique_ptr<CMSTransform>()>;
  // Runs `make` on a new thread. `make` must own everything it reads (its
  // profiles opened for it alone): the thread may outlive whatever asked for
  // it. Once `make` has returned, `done` runs on the default main context,
  // unless this object is gone by then. A failure of `make` leaves no
  // transform; the caller then makes it again where its error can be shown.
  BackgroundTransform(Make make, std::function<void(BackgroundTransform&)> done);
  // Waits for the thread; `done` does not run afterwards.
  ~BackgroundTransform();
  BackgroundTransform(const BackgroundTransform&) = delete;
  BackgroundTransform& operator=(const BackgroundTransform&) = delete;

  // Waits for the thread: the transform made (nullptr after a failure or a
  // second call).
  std::unique_ptr<CMSTransform> Take();

private:
  static gboolean OnFinished(gpointer self);
  void Join();

  std::function<void(BackgroundTransform&)> done;
  // Written by the thread only, read after Join.
  std::unique_ptr<CMSTransform> result;
  bool notified = false;  // `done` has been called
  std::thread thread;
};
