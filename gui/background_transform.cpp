#include "gui/background_transform.h"

#include "cms/transform.h"

BackgroundTransform::BackgroundTransform(Make make, std::function<void(BackgroundTransform&)> done)
    : done(std::move(done)) {
  thread = std::thread([this, make = std::move(make)]() mutable {
    try {
      result = make();
    } catch (...) {
    }
    // The profiles go on this thread, before the main loop hears of it.
    make = nullptr;
    g_idle_add(OnFinished, this);
  });
}

BackgroundTransform::~BackgroundTransform() {
  Join();
  // The thread queued its call before it ended; a call not yet made would
  // reach a deleted object.
  if (!notified) g_idle_remove_by_data(this);
}

void BackgroundTransform::Join() {
  if (thread.joinable()) thread.join();
}

std::unique_ptr<CMSTransform> BackgroundTransform::Take() {
  Join();
  return std::move(result);
}

gboolean BackgroundTransform::OnFinished(gpointer self) {
  auto* build = static_cast<BackgroundTransform*>(self);
  build->notified = true;
  // `done` may delete the object, and with it the function being called.
  const std::function<void(BackgroundTransform&)> done = build->done;
  done(*build);
  return G_SOURCE_REMOVE;
}
