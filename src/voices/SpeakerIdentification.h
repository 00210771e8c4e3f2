#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voices/SpeakerEvidence.h"

namespace ondine {

// Groups the finished phrases of one conversation by voice. Each phrase's
// 16 kHz audio is cut into a few long windows whose signatures (from the voice
// embedding library) must agree; their mean is compared with one profile per
// speaker heard so far, and the phrase joins a clear match, starts a new
// speaker when it resembles none, or gets no answer when it is too short,
// inconsistent or ambiguous. With the expected speaker model it also leaves a
// SpeakerEvidence for the saved voices.
//
// The library is loaded at run time and its three functions bound by name;
// the object owns the library and the extractor. It is used from one thread
// (the recogniser's inference queue) and has no locks.
class SpeakerIdentification {
public:
    using Vector = SpeakerEvidence::Vector;
    using CloseFunction = void (*)(void* extractor);
    using EmbedFunction = std::int32_t (*)(void* extractor, const float* samples, std::int32_t count, float* output);

    // What the recogniser tells the user when identification cannot start.
    static constexpr std::string_view loadFailureMessage =
        "The voice identification model could not load. Turn off Voices to continue, or reinstall this build.";

    // Where the library and the speaker model are, and the digest the model
    // must have for its signatures to reach the saved voices.
    struct Installation {
        std::filesystem::path library;
        std::filesystem::path model;
        std::string expectedModelSHA256;

        // This build's: libOndineVoice.so in the private library folder,
        // campplus.onnx among the resources, and the speaker model that saved
        // voices are made with.
        static Installation ofThisBuild();
    };

    // The locations of this build's installation.
    static std::filesystem::path libraryLocation();
    static std::filesystem::path modelLocation();
    // Whether the library and the speaker model are installed, which decides
    // whether voices can be offered at all.
    static bool available();
    static bool available(const Installation& installation);

    // Binds the installed library and opens the installed model; nothing on
    // any failure (then voices cannot be used: loadFailureMessage).
    static std::unique_ptr<SpeakerIdentification> create();
    static std::unique_ptr<SpeakerIdentification> create(const Installation& installation);
    // The same for given files. Only a model whose SHA-256 is
    // `expectedModelSHA256` produces evidence.
    static std::unique_ptr<SpeakerIdentification> create(const std::filesystem::path& libraryPath,
                                                         const std::filesystem::path& modelPath,
                                                         std::string_view expectedModelSHA256 = SpeakerEvidence::modelSHA256);

    // An identification over an extractor bound by the caller (no library to
    // unload): `close` is called with `extractor` on release.
    SpeakerIdentification(void* extractor, CloseFunction close, EmbedFunction embed, bool verifiedModel);
    ~SpeakerIdentification();
    SpeakerIdentification(const SpeakerIdentification&) = delete;
    SpeakerIdentification& operator=(const SpeakerIdentification&) = delete;

    // The speaker cluster (1, 2, …) of one phrase, or nothing. Sets
    // lastEvidence().
    std::optional<int> identify(std::span<const float> samples);
    // Evidence of the phrase passed to the last identify(), when it passed
    // its check.
    const std::optional<SpeakerEvidence>& lastEvidence() const { return lastEvidence_; }
    // One unit centroid per cluster: cluster n is the n-th profile.
    const std::vector<Vector>& profiles() const { return profiles_; }
    bool verifiedModel() const { return verifiedModel_; }

    // The long windows of a phrase whose voiced audio spans [first, end):
    // their length and starts, or nothing when the span is too short.
    struct WindowPlan {
        std::size_t length = 0;
        std::vector<std::size_t> starts;
        friend bool operator==(const WindowPlan&, const WindowPlan&) = default;
    };
    static std::optional<WindowPlan> planWindows(std::size_t first, std::size_t end);

    static constexpr std::size_t kFrame = 320;            // 20 ms at 16 kHz
    static constexpr std::size_t kMaximumProfiles = 16;

private:
    struct Clip;
    std::optional<Vector> embedding(std::span<const float> samples, std::size_t start, std::size_t length) const;
    std::optional<int> accept(int cluster, const Clip& clip);
    void buildEvidence(int cluster, const Clip& clip);

    void* library_ = nullptr;
    void* extractor_ = nullptr;
    CloseFunction close_ = nullptr;
    EmbedFunction embed_ = nullptr;
    std::vector<Vector> profiles_;
    bool verifiedModel_ = false;
    std::optional<SpeakerEvidence> lastEvidence_;
};

}  // namespace ondine
