#pragma once
// Progress reporting for long work on the main thread. A reporter is handed
// down by pointer (nullptr: nothing reported); receivers never delete it.

class Progress {
public:
  Progress() = default;
  virtual ~Progress() = default;

  // `current` of `maximum` units done; maximum 0 means busy without a figure.
  // Returns false when the user asked to stop. The base reports nothing and
  // never stops.
  virtual bool DoProgress(int current, int maximum);
  // Replaces the activity message (may hold line breaks); nullptr clears it.
  virtual void SetMessage(const char* text);
};
