/*
 * Component tests for the OndVoice C library, which opens a speaker model, turns audio into a
 * fixed-length voice signature, and closes the model. A small RAII wrapper pairs ond_voice_open
 * with ond_voice_close. The tests feed deterministic synthetic sound and check that signatures
 * have unit length and do not depend on earlier calls. Bad models and bad inputs must be refused
 * with nullptr or 0 while leaving the output buffer untouched. Finally, the built shared library
 * is inspected with nm and readelf: it must export exactly its three functions and look for its
 * dependencies in its own folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/TemporaryFolder.h"
#include "voicelib/OndVoice.h"

namespace {

namespace fs = std::filesystem;

// The model folder is a path fixed at build time.
const fs::path kModels = ONDINE_SPEAKER_MODEL_DIR;

// Two seconds of a voiced sound: a few harmonics with a little noise.
std::vector<float> voicedSound(float pitch, std::size_t count = 32'000) {
    // Samples are taken at 16 kHz, so the default 32,000 samples make two seconds.
    std::vector<float> samples(count);
    // A fixed seed makes the sound the same on every run, which the determinism check relies on.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        float value = noise(random);
        for (int harmonic = 1; harmonic <= 5; ++harmonic)
            value += 0.08f / static_cast<float>(harmonic) * std::sin(2.0f * 3.14159265f * pitch * static_cast<float>(harmonic) * t);
        samples[i] = value;
    }
    return samples;
}

struct Extractor {
    // The handle is nullptr when the model is refused; the tests check it before use.
    explicit Extractor(const fs::path& model) : handle(ond_voice_open(model.c_str())) {}
    ~Extractor() { ond_voice_close(handle); }
    // Copying is deleted so that a handle is closed exactly once.
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;
    void* handle;
};

using Signature = std::array<float, OND_VOICE_DIMENSION>;

TEST(OndVoice, GivesUnitSignaturesAndKeepsNoStateBetweenCalls) {
    Extractor extractor(kModels / "speaker-192.onnx");
    ASSERT_NE(extractor.handle, nullptr);

    const auto low = voicedSound(120.0f), high = voicedSound(310.0f);
    Signature first{}, again{}, other{};
    // A return value of 1 means a signature was written into the buffer.
    ASSERT_EQ(ond_voice_embedding(extractor.handle, low.data(), static_cast<int32_t>(low.size()), first.data()), 1);
    ASSERT_EQ(ond_voice_embedding(extractor.handle, high.data(), static_cast<int32_t>(high.size()), other.data()), 1);
    // Computing the low sound again after the high one shows whether one call leaks state into the
    // next.
    ASSERT_EQ(ond_voice_embedding(extractor.handle, low.data(), static_cast<int32_t>(low.size()), again.data()), 1);

    float squares = 0.0f, dot = 0.0f;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_TRUE(std::isfinite(first[i]));
        squares += first[i] * first[i];
        dot += first[i] * other[i];
    }
    // The sum of squares is the squared length, which must be 1 within float tolerance.
    EXPECT_NEAR(squares, 1.0f, 1e-5f);
    EXPECT_EQ(first, again) << "a signature depends on its own audio only";
    // Both signatures have unit length, so the dot product is their cosine; 0.999 leaves room only
    // for nearly identical vectors.
    EXPECT_LT(dot, 0.999f) << "different sounds give different signatures";
}

TEST(OndVoice, RefusesEveryModelItCannotUseAndCarriesOn) {
    ondine::TemporaryFolder folder;
    std::vector<std::uint8_t> garbage(4096);
    std::mt19937 random(11);
    // The garbage file holds random bytes from a fixed seed, so it is the same on every run.
    for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
    std::ofstream(folder.path() / "garbage.onnx", std::ios::binary)
        .write(reinterpret_cast<const char*>(garbage.data()), static_cast<std::streamsize>(garbage.size()));
    std::ofstream(folder.path() / "empty.onnx").close();
    {
        std::ifstream good(kModels / "speaker-192.onnx", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(good)), {});
        // Only the first half of a valid model is written, cutting the file off in the middle of
        // its data.
        std::ofstream(folder.path() / "truncated.onnx", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    // A folder named like a model must be refused like a missing file.
    fs::create_directory(folder.path() / "folder.onnx");

    // Without the library's own checks, sherpa-onnx ends the process for most
    // of these (an exception, exit(), a crash on first use, a buffer overrun).
    const std::vector<fs::path> refused{
        folder.path() / "missing.onnx",
        folder.path() / "garbage.onnx",
        folder.path() / "empty.onnx",
        folder.path() / "truncated.onnx",
        folder.path() / "folder.onnx",
        kModels / "speaker-no-metadata.onnx",
        kModels / "speaker-no-language.onnx",
        kModels / "speaker-other-framework.onnx",
        kModels / "speaker-unknown-normalisation.onnx",
        kModels / "speaker-8khz.onnx",
        kModels / "speaker-128.onnx",
        kModels / "speaker-claims-192.onnx",
    };
    for (const auto& model : refused) {
        EXPECT_EQ(ond_voice_open(model.c_str()), nullptr) << model;
    }
    // A null path is refused without being read.
    EXPECT_EQ(ond_voice_open(nullptr), nullptr);

    // Opening a good model after all those refusals shows the library is still usable.
    Extractor stillWorks(kModels / "speaker-192.onnx");
    ASSERT_NE(stillWorks.handle, nullptr);
    const auto sound = voicedSound(150.0f);
    Signature signature{};
    EXPECT_EQ(ond_voice_embedding(stillWorks.handle, sound.data(), static_cast<int32_t>(sound.size()), signature.data()), 1);
}

TEST(OndVoice, LeavesTheBufferUntouchedWhenThereIsNoSignature) {
    Extractor extractor(kModels / "speaker-192.onnx");
    Extractor silent(kModels / "speaker-zero.onnx");
    ASSERT_NE(extractor.handle, nullptr);
    ASSERT_NE(silent.handle, nullptr) << "a network of zeros is a valid network";
    const auto sound = voicedSound(200.0f);

    struct Case {
        const char* what;
        void* handle;
        const float* samples;
        int32_t count;
    };
    // Each case should give no signature, for reasons from too little audio to a network whose
    // every output is zero.
    const Case cases[] = {
        {"too little audio for one feature frame", extractor.handle, sound.data(), 50},
        {"no audio", extractor.handle, sound.data(), 0},
        {"a negative count", extractor.handle, sound.data(), -5},
        {"no samples", extractor.handle, nullptr, 1000},
        {"no extractor", nullptr, sound.data(), 32'000},
        {"an all-zero signature", silent.handle, sound.data(), 32'000},
    };
    for (const auto& c : cases) {
        Signature output;
        // A sentinel fill of -7 shows whether the call wrote anything into the buffer.
        output.fill(-7.0f);
        EXPECT_EQ(ond_voice_embedding(c.handle, c.samples, c.count, output.data()), 0) << c.what;
        // Every element must still hold the sentinel, so even a partial write is caught.
        EXPECT_EQ(std::set<float>(output.begin(), output.end()), std::set<float>{-7.0f}) << c.what;
    }
    // Closing a null handle is included as a valid call.
    ond_voice_close(nullptr);
}

TEST(OndVoice, ExportsExactlyItsThreeFunctionsAndFindsSherpaOnnxBesideIt) {
    const fs::path library = ONDINE_VOICE_LIBRARY;
    EXPECT_EQ(library.filename(), "libOndineVoice.so");
    for (const char* neighbour : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"})
        EXPECT_TRUE(fs::exists(library.parent_path() / neighbour)) << neighbour;

    // nm lists the dynamic symbols defined by the library, one per line in POSIX format with the
    // name first.
    const std::string command = "nm -D --defined-only --format=posix '" + library.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string entry(line);
        // Only the first field of each line, the symbol name, is kept.
        exported.insert(entry.substr(0, entry.find(' ')));
    }
    // A non-zero status means nm failed, so the set of names cannot be trusted.
    ASSERT_EQ(::pclose(pipe), 0);
    // Any other exported name, or any of the three missing, fails the test.
    EXPECT_EQ(exported, (std::set<std::string>{"ond_voice_open", "ond_voice_embedding", "ond_voice_close"}));

    const std::string dynamic = "readelf -d '" + library.string() + "'";
    pipe = ::popen(dynamic.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string sections;
    while (std::fgets(line, sizeof line, pipe)) sections += line;
    ::pclose(pipe);
    // An $ORIGIN search path in the dynamic section lets the loader find sherpa-onnx and
    // onnxruntime in the library's own folder.
    EXPECT_NE(sections.find("[$ORIGIN]"), std::string::npos) << sections;
}

}  // namespace
