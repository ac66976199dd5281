#pragma once
// Sounds of the desktop's sound theme, played by their event name
// ("dialog-information", "dialog-warning") through libcanberra.
#include <string>

struct ca_context;

namespace platform {

class EventSounds {
public:
    EventSounds() = default;
    ~EventSounds();
    EventSounds(const EventSounds&) = delete;
    EventSounds& operator=(const EventSounds&) = delete;

    // Starts the event's sound and returns without waiting for its end;
    // false when no sound server or device answers or the theme has no
    // sound for the event.
    bool play(const std::string& eventId);

private:
    ca_context* context_ = nullptr;  // made at the first sound, kept while sounds may play
};

}  // namespace platform
