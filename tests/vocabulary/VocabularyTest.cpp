/*
 * Tests that audio sources and recognition backends are stored by fixed display names. Each name
 * round-trips, and any other text, including a name used on another platform, is refused.
 */
#include <gtest/gtest.h>

#include "vocabulary/AudioSource.h"
#include "vocabulary/CapturePhase.h"
#include "vocabulary/RecognitionBackend.h"

namespace ondine {
namespace {

TEST(VocabularyTest, AudioSourcesPersistByTheirPickerTexts) {
    const char* expected[] = {"System audio", "Application audio", "Microphone"};
    for (std::size_t i = 0; i < kAllAudioSources.size(); ++i) {
        // The stored value is exactly the text in the picker, in kAllAudioSources order.
        EXPECT_EQ(rawValue(kAllAudioSources[i]), expected[i]);
        EXPECT_EQ(audioSourceFromRawValue(expected[i]), kAllAudioSources[i]);
    }
    // Lookup is exact, so a lower-case or empty name gives no source.
    EXPECT_FALSE(audioSourceFromRawValue("system").has_value());
    EXPECT_FALSE(audioSourceFromRawValue("").has_value());
}

TEST(VocabularyTest, RecognitionBackendsUseTheLinuxNames) {
    EXPECT_EQ(rawValue(RecognitionBackend::whisper), "Whisper");
    EXPECT_EQ(rawValue(RecognitionBackend::systemSpeech), "System Speech");
    for (RecognitionBackend backend : kAllRecognitionBackends)
        EXPECT_EQ(recognitionBackendFromRawValue(rawValue(backend)), backend);
    // The other platform's stored names are not ours.
    EXPECT_FALSE(recognitionBackendFromRawValue("Whisper (Metal)").has_value());
    // Names stored on the other platform do not map to any backend here.
    EXPECT_FALSE(recognitionBackendFromRawValue("Apple Speech").has_value());
}

}  // namespace
}  // namespace ondine
