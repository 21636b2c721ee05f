// Recursive mutex with priority inheritance over the kernel mutex.
#pragma once

#include "platform/kernel.h"

namespace os {

class Mutex {
 public:
  Mutex() { chMtxInit(&mtx_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  // Locks; the owner may lock again and must unlock as many times.
  void lock();
  void unlock();

 private:
  ::Mutex mtx_;
  unsigned depth_ = 0;
};

class MutexLocker {
 public:
  explicit MutexLocker(Mutex& m) : m_(m) { m_.lock(); }
  ~MutexLocker() { m_.unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  Mutex& m_;
};

}  // namespace os
