/*
 * Runs FcInit on its own thread; repeated waits are harmless, joinable() guards them.
 */
#include "host/font_warmup.h"

#include <fontconfig/fontconfig.h>

FontConfigWarmUp::FontConfigWarmUp() : m_thread([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp() {
  Wait();
}

void FontConfigWarmUp::Wait() {
  if (m_thread.joinable()) m_thread.join();
}
