/*
 * Runs SpeakerIdentification against the built voice library and the model file found under
 * ONDINE_SPEAKER_MODEL_DIR, using speech that espeak-ng produces and sox converts. These tests
 * therefore need both tools on the PATH. They check that phrases in one voice share cluster 1 and
 * that silence gets no answer. They also check that evidence is only left when the model's SHA-256
 * matches the digest given, and that an installation counts as available only if its model file is
 * there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Sha256.h"
#include "voices/SpeakerIdentification.h"

namespace ondine {
namespace {

// This is the model file these tests hand to the library. Its own digest serves as the expected
// one when a test wants a verified model.
const std::filesystem::path kNetwork = std::filesystem::path(ONDINE_SPEAKER_MODEL_DIR) / "speaker-192.onnx";

// espeak-ng's speech at 16 kHz mono float, through sox.
std::vector<float> speech(const std::string& voice, const std::string& text) {
    // sox turns espeak-ng's WAV on stdout into raw 32-bit float samples at 16 kHz, mono. That is
    // the layout fread copies straight into floats below.
    const std::string command = "espeak-ng -v " + voice + " --stdout '" + text +
                                "' | sox -q -t wav - -t raw -r 16000 -e float -b 32 -c 1 -";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed popen gives no samples, and the size assertions in the test then stop it.
    if (!pipe) return {};
    std::vector<float> samples;
    float buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + got);
    ::pclose(pipe);
    return samples;
}

TEST(SpeakerIdentificationComponent, GroupsSpokenPhrasesThroughTheRealLibrary) {
    const auto first = speech("en-us", "The quick brown fox jumps over the lazy dog while the children watch from the window.");
    const auto second = speech("en-us", "Tomorrow we will travel to the mountains and spend a quiet week by the lake.");
    // 48 000 samples is three seconds at 16 kHz.
    ASSERT_GT(first.size(), 48'000u) << "espeak-ng and sox give speech";
    ASSERT_GT(second.size(), 48'000u);

    // The generated network stands in for the speaker model; its own digest
    // makes it the verified one.
    const auto identification =
        SpeakerIdentification::create(ONDINE_VOICE_LIBRARY, kNetwork, *Sha256::hexOfFile(kNetwork));
    ASSERT_TRUE(identification);
    ASSERT_TRUE(identification->verifiedModel());

    // The first usable phrase always starts voice 1, because no voices exist yet.
    EXPECT_EQ(identification->identify(first), 1);
    const auto evidence = identification->lastEvidence();
    ASSERT_TRUE(evidence);
    EXPECT_TRUE(evidence->usable());
    EXPECT_GT(evidence->acceptedSeconds, 2.0);
    EXPECT_GE(evidence->windows.size(), 2u);
    // Only a verified model leaves evidence. Here it must hold at least two windows and at least
    // one confirmation.
    EXPECT_FALSE(evidence->confirmations.empty());

    EXPECT_EQ(identification->identify(second), 1) << "the same voice again";
    // A second of zeros gives no answer. It also clears the evidence the earlier phrase left.
    EXPECT_EQ(identification->identify(std::vector<float>(16'000, 0.0f)), std::nullopt) << "a second of silence";
    EXPECT_FALSE(identification->lastEvidence());

    // No expected digest is given here. The model still clusters phrases, but it is not verified
    // and leaves no evidence.
    const auto unverified = SpeakerIdentification::create(ONDINE_VOICE_LIBRARY, kNetwork);
    ASSERT_TRUE(unverified);
    EXPECT_FALSE(unverified->verifiedModel());
    EXPECT_EQ(unverified->identify(first), 1);
    EXPECT_FALSE(unverified->lastEvidence());
}

TEST(SpeakerIdentificationComponent, AnInstallationOffersVoicesWithItsModelAndVerifiesItsDigest) {
    const std::string digest = *Sha256::hexOfFile(kNetwork);
    // Each case pairs an installation with whether it should be available and whether its model
    // should count as verified.
    const struct {
        const char* name;
        std::filesystem::path model;
        std::string expectedDigest;
        bool available;
        bool verified;
    } cases[] = {
        {"the expected model", kNetwork, digest, true, true},
        {"another model than expected", kNetwork, std::string(SpeakerEvidence::modelSHA256), true, false},
        {"no model", kNetwork.parent_path() / "campplus.onnx", digest, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeakerIdentification::Installation installation{ONDINE_VOICE_LIBRARY, c.model, c.expectedDigest};
        EXPECT_EQ(SpeakerIdentification::available(installation), c.available);
        const auto identification = SpeakerIdentification::create(installation);
        // create gives an object exactly when available() is true for the same installation.
        ASSERT_EQ(identification != nullptr, c.available);
        if (identification) {
            EXPECT_EQ(identification->verifiedModel(), c.verified);
        }
    }
}

TEST(SpeakerIdentificationComponent, ThisBuildOffersVoicesOnlyWithItsSpeakerModel) {
    // Run from the build tree, the library is in <build>/lib/ondine and the
    // model among the source tree's resources, where fetch-speaker-model puts it.
    EXPECT_EQ(SpeakerIdentification::libraryLocation(), std::filesystem::path(ONDINE_VOICE_LIBRARY));
    const char* source = std::getenv("ONDINE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // ONDINE_SOURCE_DIR must be set in the test's environment for the expected model path to be
    // built.
    EXPECT_EQ(SpeakerIdentification::modelLocation(), std::filesystem::path(source) / "resources" / "campplus.onnx");
    const bool installed = std::filesystem::exists(SpeakerIdentification::modelLocation());
    // This holds whether or not the model has been fetched, because the expectation follows the
    // file's presence.
    EXPECT_EQ(SpeakerIdentification::available(), installed);
    EXPECT_EQ(SpeakerIdentification::create() != nullptr, installed);
    // The installation of this build expects the digest that SpeakerEvidence records as the
    // model's.
    EXPECT_EQ(SpeakerIdentification::Installation::ofThisBuild().expectedModelSHA256, SpeakerEvidence::modelSHA256);
}

}  // namespace
}  // namespace ondine
