/*
 * Keeps one callback target per thread, which a route replaces when constructed and puts back when
 * destroyed, so nested routes must end in reverse order of their creation.
 */
#include "se_sdk/host/CallbackRoute.h"

namespace {
thread_local CallbackTarget *t_target = nullptr; // not owned
} // namespace

CallbackRoute::CallbackRoute(CallbackTarget *target) : m_previous(t_target) {
    t_target = target;
}

CallbackRoute::~CallbackRoute() {
    t_target = m_previous;
}

int32_t SE_CALL CallbackRoute::Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                        int32_t value, void *pointer, float opt) {
    return t_target != nullptr ? t_target->Answer(descriptor, op, index, value, pointer, opt) : 0;
}
