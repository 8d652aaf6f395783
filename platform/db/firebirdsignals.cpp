#include "platform/db/firebirdsignals.h"

#include <atomic>
#include <utility>

namespace {
std::atomic<bool> g_attached{false};
std::mutex g_firstMutex;
}  // namespace

FirebirdAttachGuard::FirebirdAttachGuard() {
  if (g_attached.load(std::memory_order_acquire)) return;
  // Another thread's first attachment is waited for, so that its restore is not undone here.
  m_first = std::unique_lock(g_firstMutex);
  if (g_attached.load(std::memory_order_relaxed)) {
    m_first.unlock();
    return;
  }
  sigaction(SIGINT, nullptr, &m_int);
  sigaction(SIGTERM, nullptr, &m_term);
}

FirebirdAttachGuard::~FirebirdAttachGuard() {
  if (!m_first.owns_lock()) return;
  // The library takes the signals once, at the first attachment it makes (one that fails
  // included); until it has, the next guard watches again.
  bool taken = false;
  for (auto [signal, before] : {std::pair{SIGINT, &m_int}, std::pair{SIGTERM, &m_term}}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    if (now.sa_handler == before->sa_handler && now.sa_flags == before->sa_flags) continue;
    taken = true;
    sigaction(signal, before, nullptr);
  }
  if (taken) g_attached.store(true, std::memory_order_release);
}
