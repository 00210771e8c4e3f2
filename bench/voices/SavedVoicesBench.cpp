/*
 * Times SavedVoices::winner against 64 generated voices that SavedVoicesFile writes to a temporary
 * folder and a SavedVoices built on that folder then reads. The voices and the evidence come from
 * random unit vectors with a fixed seed, so every run scores the same data, and a check before the
 * timed loop makes sure the measured call finds its match.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/InMemoryPreferences.h"
#include "voices/SavedVoices.h"

namespace ondine {
namespace {

using Vector = SpeakerEvidence::Vector;

// Divides each value by the square root of the sum of squares, so the vector has length 1: {3, 4}
// becomes {0.6, 0.8}.
Vector unit(Vector vector) {
    float squares = 0.0f;
    for (const float value : vector) squares += value * value;
    for (float& value : vector) value /= std::sqrt(squares);
    return vector;
}

Vector randomUnit(std::mt19937& random) {
    std::normal_distribution<float> normal;
    Vector vector(SpeakerEvidence::kDimension);
    // Independent normal draws, once normalised, give a direction spread evenly over the sphere.
    for (float& value : vector) value = normal(random);
    return unit(std::move(vector));
}

// `base` moved a little in a random direction.
Vector near(const Vector& base, std::mt19937& random, float spread) {
    Vector offset = randomUnit(random);
    for (std::size_t i = 0; i < base.size(); ++i) offset[i] = base[i] + spread * offset[i];
    return unit(std::move(offset));
}

// winner() for one evidence of 12 windows against 64 saved voices of 12
// references each: the work the store does for every final caption while
// matching is on. Every window clearly chooses the same voice, so no early
// exit shortens the measurement.
void BM_Winner64Voices12References(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondine-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    const std::filesystem::path folder = pattern;

    // A fixed seed makes every run build the same voices and evidence.
    std::mt19937 random(42);
    std::vector<SavedVoiceProfile> profiles;
    std::vector<Vector> speakers;
    for (int voice = 0; voice < 64; ++voice) {
        speakers.push_back(randomUnit(random));
        SavedVoiceProfile profile{Uuid::random(), "Voice " + std::to_string(voice), ParticipantColor::blue,
                                  std::string(SpeakerEvidence::modelSignature), {}};
        for (int reference = 0; reference < 12; ++reference) profile.references.push_back(near(speakers.back(), random, 0.2f));
        profiles.push_back(std::move(profile));
    }
    const SavedVoicesFile file(folder);
    file.update([&](std::vector<SavedVoiceProfile>& saved) { saved = profiles; });

    InMemoryPreferences defaults;
    const SavedVoices voices(defaults, folder);
    SpeakerEvidence evidence;
    evidence.signature = std::string(SpeakerEvidence::modelSignature);
    evidence.cluster = 1;
    evidence.acceptedSeconds = 8.0;
    // The windows spread only 0.1 around speaker 17, half the spread of its references; the check
    // below makes sure they pick Voice 17 before anything is timed.
    for (int window = 0; window < 12; ++window) evidence.windows.push_back(near(speakers[17], random, 0.1f));
    if (!evidence.usable() || !voices.winner(evidence) || voices.winner(evidence)->name != "Voice 17")
        throw std::runtime_error("the benchmark's evidence must have a winner");

    for (auto _ : state) benchmark::DoNotOptimize(voices.winner(evidence));
    std::filesystem::remove_all(folder);
}
// Five repetitions let the library report a spread across runs of the same data.
BENCHMARK(BM_Winner64Voices12References)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
}  // namespace ondine
