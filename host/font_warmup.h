#pragma once

#include <thread>

// Reads the system's font configuration and font caches (fontconfig) on a thread of its own
// while the application connects to the display, so that the first text the main window lays
// out finds them read: fontconfig keeps one configuration per process, and Qt's font database
// then takes it as it is instead of reading the files on the GUI thread. Wait() returns once
// they are read (the destructor waits too).
class FontConfigWarmUp {
public:
  FontConfigWarmUp();
  ~FontConfigWarmUp();
  FontConfigWarmUp(const FontConfigWarmUp&) = delete;
  FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

  void Wait();

private:
  std::thread m_thread;
};
