/*
 * Plays theme sounds through one libcanberra context, made by the first play() and destroyed with
 * the object.
 */
#include "platform/event_sound.h"

#include <canberra.h>

namespace platform {

EventSounds::~EventSounds() {
    if (context_) ca_context_destroy(context_);
}

bool EventSounds::play(const std::string& eventId) {
    if (!context_ && ca_context_create(&context_) != CA_SUCCESS) {
        // A failed create leaves no context, so the next play() tries again.
        context_ = nullptr;
        return false;
    }
    return ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId.c_str(), nullptr) == CA_SUCCESS;
}

}  // namespace platform
