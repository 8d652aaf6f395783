#pragma once

#include "platform/base/export.h"

#include <csignal>
#include <mutex>

// The Firebird client library, at the first attachment of the process, takes SIGINT and
// SIGTERM over: either signal then ends every attachment of the process on a thread of the
// library's own while the process goes on, under the statements other threads are running
// (the client crashes in it) and leaving the program without its connections instead of
// ending it. A FirebirdAttachGuard held around an attachment gives the two signals back what
// they had before the process's first attachment: the program's own handler, or the default
// that ends the process. After that first attachment a guard costs one atomic read.
class HOSTKIT_EXPORT FirebirdAttachGuard {
public:
  FirebirdAttachGuard();
  ~FirebirdAttachGuard();
  FirebirdAttachGuard(const FirebirdAttachGuard&) = delete;
  FirebirdAttachGuard& operator=(const FirebirdAttachGuard&) = delete;

private:
  std::unique_lock<std::mutex> m_first;  // held by the guard of the first attachment only
  struct sigaction m_int {};
  struct sigaction m_term {};
};
