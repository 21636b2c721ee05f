/*
 * Counts nested locks by the owner; only the outermost pair reaches the kernel mutex.
 */
#include "vexlo_chibios/sys/mutex.h"

namespace os {

void Mutex::lock() {
  if (mtx_.owner == chThdSelf()) {
    depth_++;
    return;
  }
  chMtxLock(&mtx_);
  depth_ = 1;
}

void Mutex::unlock() {
  if (--depth_ == 0) chMtxUnlock(&mtx_);
}

}  // namespace os
