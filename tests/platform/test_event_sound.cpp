#include "platform/event_sound.h"

#include <gtest/gtest.h>

namespace {

TEST(EventSounds, AnEventWithoutASoundIsNotPlayed) {
    platform::EventSounds sounds;
    EXPECT_FALSE(sounds.play("norvask-test-no-such-event"));
    EXPECT_FALSE(sounds.play("norvask-test-no-such-event"));  // the kept context answers again
}

}  // namespace
