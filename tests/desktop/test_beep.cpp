// The two result beeps: told apart by their sound, the plain beep where the
// sound cannot be played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/dialogs.h"

namespace {

using desktop::BeepKind;

// Four cases: both kinds, once with a sound callback that reports success and once with one that
// reports failure; only failure may bring the plain beep, and then exactly once.
TEST(Beep, EachKindPlaysItsOwnSoundElseThePlainBeep) {
    struct Case {
        BeepKind kind;
        bool soundServerAnswers;
        std::string sound;
        int plainBeeps;
    };
    const Case cases[] = {{BeepKind::Default, true, "dialog-information", 0},
                          {BeepKind::Exclamation, true, "dialog-warning", 0},
                          {BeepKind::Default, false, "dialog-information", 1},
                          {BeepKind::Exclamation, false, "dialog-warning", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound + (c.soundServerAnswers ? " played" : " not played"));
        std::vector<std::string> asked;
        int plainBeeps = 0;
        // The first callback gets the event ID to play and returns whether it was played; the
        // second is the plain beep. Both capture this pass's locals by reference.
        desktop::PlayBeep(
            c.kind,
            [&](const std::string& eventId) {
                asked.push_back(eventId);
                return c.soundServerAnswers;
            },
            [&] { ++plainBeeps; });
        // Exactly one ID per call: the sound is asked for once, with no retry and no second name.
        EXPECT_EQ(asked, std::vector<std::string>{c.sound});
        EXPECT_EQ(plainBeeps, c.plainBeeps);
    }
}

}  // namespace
