// How a module's calls back reach the host object that called it. The callback a module gets
// carries only its descriptor, and a module calls back only from inside a host call (its `main`,
// a dispatch request or a block), on the thread of that call. So the host marks, for the length
// of each call, which object answers this thread's callbacks; calls may nest (one host object
// driving a second instance from inside a callback), and instances on other threads never meet.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>

/// What answers a module's requests of the host.
class CallbackTarget {
  public:
    virtual ~CallbackTarget() = default;
    /// Answers request `op` from the instance `descriptor` (null while its `main` runs).
    virtual int32_t Answer(SeDescriptor *descriptor, int32_t op, int32_t index, int32_t value,
                           void *pointer, float opt) = 0;
};

/// For its lifetime, this thread's callbacks go to `target`; then to the one before it.
class CallbackRoute {
  public:
    explicit CallbackRoute(CallbackTarget *target);
    ~CallbackRoute();
    CallbackRoute(const CallbackRoute &) = delete;
    CallbackRoute &operator=(const CallbackRoute &) = delete;

    /// The callback to give a module's `main`: the current target answers, or 0 if none.
    static int32_t SE_CALL Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                    int32_t value, void *pointer, float opt);

  private:
    CallbackTarget *m_previous;
};
