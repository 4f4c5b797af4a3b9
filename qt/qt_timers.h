// One-shot timers on Qt's event loop for the models that take a
// TimerService.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "app/playback/playback_timer.h"

class QObject;
class QTimer;

namespace lmx {

class QtTimers : public TimerService {
 public:
  // `context` (may be null) owns the timers and scopes their callbacks; a
  // wait shorter than `shortestMs` is lengthened to it.
  explicit QtTimers(QObject* context = nullptr, uint32_t shortestMs = 0)
      : context_(context), shortestMs_(shortestMs) {}
  ~QtTimers() override;
  QtTimers(const QtTimers&) = delete;
  QtTimers& operator=(const QtTimers&) = delete;

  TimerId startOneShot(uint32_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  QObject* context_;
  uint32_t shortestMs_;
  TimerId next_ = 1;
  std::map<TimerId, QTimer*> timers_;
};

}  // namespace lmx
