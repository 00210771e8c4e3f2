/*
 * Loads the voice embedding library at run time and assigns each finished phrase to a speaker
 * cluster. identify finds the voiced 20 ms frames and asks planWindows where the long windows go.
 * It embeds those windows, then compares their normalised mean with one profile per cluster and
 * either joins a profile, adds one or gives up. accept returns the cluster; for a verified model
 * it also calls buildEvidence, which adds windows and short confirmations to leave a
 * SpeakerEvidence. Profiles are only ever appended, so a cluster number keeps its meaning for the
 * object's life.
 */
#include "voices/SpeakerIdentification.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "voicelib/OndVoice.h"

namespace ondine {

namespace {

// A frame is voiced when its mean square exceeds 1.2e-5.
constexpr float kVoicedEnergy = 0.00384f;
// 70 frames of 320 samples are 22,400 samples, which is also the least acceptedSeconds that
// SpeakerEvidence::usable takes.
constexpr std::size_t kMinimumVoicedFrames = 70;          // 1.4 s
constexpr std::size_t kLongestWindow = 32'000;            // 2 s
constexpr std::size_t kShortestWindow = 20'000;           // 1.25 s
// At least 43 frames must be voiced, whether the window is 2 s (100 frames) or 1.25 s (62 whole
// frames).
constexpr std::size_t kVoicedFramesPerWindow = 43;
constexpr float kWindowAgreement = 0.48f;
// Joining a profile: a clear best match whose windows all resemble it.
constexpr float kJoinScore = 0.46f;
constexpr float kJoinMargin = 0.09f;
constexpr float kJoinWindowScore = 0.36f;
// Starting a new profile: resembling no existing one, in no window.
constexpr float kNewVoiceScore = 0.29f;
constexpr float kNewVoiceWindowScore = 0.34f;
// Confirmations: 1.5-second windows with more than 44 voiced frames, for
// phrases of at least 1.6 s.
constexpr std::size_t kConfirmationLength = 24'000;
constexpr std::size_t kConfirmationSpan = 25'601;
// A 24,000-sample confirmation holds 75 frames, and more than 44 of them must be voiced.
constexpr std::size_t kConfirmationVoicedFrames = 44;

template <class Function>
Function bound(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    // The address is copied byte by byte rather than cast, because converting an object pointer to
    // a function pointer is only conditionally supported in C++.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

// One phrase while it is being identified.
struct SpeakerIdentification::Clip {
    std::span<const float> samples;
    std::vector<std::size_t> voiced;  // starts of voiced frames, ascending
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t windowLength = 0;
    std::vector<std::pair<std::size_t, Vector>> windows;  // by start, in plan order

    std::size_t voicedFramesIn(std::size_t from, std::size_t to) const {
        // Both searches need voiced to be sorted; the result counts the frames that start in
        // [from, to).
        const auto lower = std::lower_bound(voiced.begin(), voiced.end(), from);
        const auto upper = std::lower_bound(lower, voiced.end(), to);
        return static_cast<std::size_t>(upper - lower);
    }
};

std::filesystem::path SpeakerIdentification::libraryLocation() {
    return Paths::current().privateLibraryFolder / "libOndineVoice.so";
}

std::filesystem::path SpeakerIdentification::modelLocation() {
    return Paths::current().resourcesFolder / "campplus.onnx";
}

SpeakerIdentification::Installation SpeakerIdentification::Installation::ofThisBuild() {
    return {libraryLocation(), modelLocation(), std::string(SpeakerEvidence::modelSHA256)};
}

bool SpeakerIdentification::available() { return available(Installation::ofThisBuild()); }

bool SpeakerIdentification::available(const Installation& installation) {
    // The library comes with every build; the speaker model is installed
    // separately (scripts/fetch-speaker-model), so both must be there before
    // Voices are offered.
    std::error_code error;
    return std::filesystem::exists(installation.library, error) && std::filesystem::exists(installation.model, error);
}

std::unique_ptr<SpeakerIdentification> SpeakerIdentification::create() { return create(Installation::ofThisBuild()); }

std::unique_ptr<SpeakerIdentification> SpeakerIdentification::create(const Installation& installation) {
    return create(installation.library, installation.model, installation.expectedModelSHA256);
}

std::unique_ptr<SpeakerIdentification> SpeakerIdentification::create(const std::filesystem::path& libraryPath,
                                                                     const std::filesystem::path& modelPath,
                                                                     std::string_view expectedModelSHA256) {
    // RTLD_NOW resolves every symbol now, so a library with unmet dependencies fails here rather
    // than at its first call.
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    const auto open = bound<ond_voice_open_function>(library, "ond_voice_open");
    const auto close = bound<ond_voice_close_function>(library, "ond_voice_close");
    const auto embed = bound<ond_voice_embedding_function>(library, "ond_voice_embedding");
    if (!open || !close || !embed) {
        ::dlclose(library);
        return nullptr;
    }
    void* extractor = open(modelPath.c_str());
    if (!extractor) {
        ::dlclose(library);
        return nullptr;
    }
    // An altered model still groups a conversation's speakers, but its
    // signatures must never reach the saved voices.
    const auto digest = Sha256::hexOfFile(modelPath);
    // When no digest comes back, the model counts as unverified, but the object is still created.
    const bool verified = digest && *digest == expectedModelSHA256;
    auto identification = std::make_unique<SpeakerIdentification>(extractor, close, embed, verified);
    // Set after construction because the public constructor also serves extractors bound by the
    // caller, which have no library.
    identification->library_ = library;
    return identification;
}

SpeakerIdentification::SpeakerIdentification(void* extractor, CloseFunction close, EmbedFunction embed,
                                             bool verifiedModel)
    : extractor_(extractor), close_(close), embed_(embed), verifiedModel_(verifiedModel) {}

SpeakerIdentification::~SpeakerIdentification() {
    // The extractor is closed before the library is unloaded, because close_ points into that
    // library.
    if (close_) close_(extractor_);
    if (library_) ::dlclose(library_);
}

std::optional<SpeakerIdentification::WindowPlan> SpeakerIdentification::planWindows(std::size_t first,
                                                                                    std::size_t end) {
    const std::size_t span = end - first;
    // Windows cover 72% of the voiced span, up to 2 s. A span of 40,000 gives 28,800 samples: two
    // overlapping windows, one at each end. A span of 100,000 is capped to 32,000 and gets a third
    // start at first + 34,000. Spans under about 27,778 samples give no plan.
    auto length = static_cast<std::size_t>(static_cast<double>(span) * 0.72);
    if (length > kLongestWindow - 1) length = kLongestWindow;
    if (length < kShortestWindow) return std::nullopt;
    WindowPlan plan{length, {first, end - length}};
    if (2 * length < span) plan.starts.insert(plan.starts.begin() + 1, (first + end - length) / 2);
    return plan;
}

std::optional<SpeakerIdentification::Vector> SpeakerIdentification::embedding(std::span<const float> samples,
                                                                              std::size_t start,
                                                                              std::size_t length) const {
    Vector output(SpeakerEvidence::kDimension, 0.0f);
    // Only a return of 1 counts as success; window lengths are at most 32,000 samples, so the
    // int32 cast holds.
    if (embed_(extractor_, samples.data() + start, static_cast<std::int32_t>(length), output.data()) != 1)
        return std::nullopt;
    return output;
}

std::optional<int> SpeakerIdentification::identify(std::span<const float> samples) {
    // Cleared first, so that an early return leaves no evidence from an earlier phrase.
    lastEvidence_.reset();

    Clip clip;
    clip.samples = samples;
    for (std::size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
        float energy = 0.0f;
        for (std::size_t i = start; i < start + kFrame; ++i) energy += samples[i] * samples[i];
        if (energy > kVoicedEnergy) clip.voiced.push_back(start);
    }
    if (clip.voiced.size() < kMinimumVoicedFrames) return std::nullopt;
    clip.first = clip.voiced.front();
    // The span runs from the first voiced frame to the end of the last one, with the silent frames
    // between them included.
    clip.end = clip.voiced.back() + kFrame;
    const auto plan = planWindows(clip.first, clip.end);
    if (!plan) return std::nullopt;
    clip.windowLength = plan->length;

    for (const std::size_t start : plan->starts) {
        if (clip.voicedFramesIn(start, start + plan->length) < kVoicedFramesPerWindow) return std::nullopt;
        auto signature = embedding(samples, start, plan->length);
        if (!signature) return std::nullopt;
        for (const auto& [earlier, vector] : clip.windows) {
            // Each new window must agree with every earlier one.
            if (SpeakerEvidence::cosine(*signature, vector) < kWindowAgreement) return std::nullopt;
        }
        clip.windows.emplace_back(start, std::move(*signature));
    }

    Vector clipSignature(SpeakerEvidence::kDimension, 0.0f);
    for (const auto& [start, vector] : clip.windows) {
        for (std::size_t i = 0; i < clipSignature.size(); ++i) clipSignature[i] += vector[i];
    }
    // The mean is normalised to a unit vector so that its cosine with the unit profiles is a true
    // cosine.
    const float length = std::sqrt(SpeakerEvidence::cosine(clipSignature, clipSignature));
    if (!(length > 0.0f)) return std::nullopt;
    for (auto& value : clipSignature) value /= length;

    if (!profiles_.empty()) {
        std::vector<std::pair<float, std::size_t>> scores;
        for (std::size_t i = 0; i < profiles_.size(); ++i)
            scores.emplace_back(SpeakerEvidence::cosine(profiles_[i], clipSignature), i);
        // The sort is stable, so among equal scores the earlier cluster wins.
        std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const float best = scores[0].first;
        // With a single profile there is no runner-up, and best + 1 lets the margin test pass
        // whenever best reaches the join score.
        const float margin = scores.size() > 1 ? best - scores[1].first : best + 1.0f;
        const Vector& profile = profiles_[scores[0].second];
        const bool windowsAgree = std::all_of(clip.windows.begin(), clip.windows.end(), [&](const auto& window) {
            return SpeakerEvidence::cosine(window.second, profile) >= kJoinWindowScore;
        });
        // Joining needs all three: a lead of 0.09, a score of 0.46 and every long window at 0.36
        // or more. Profile index 0 is cluster 1.
        if (margin >= kJoinMargin && best >= kJoinScore && windowsAgree)
            return accept(static_cast<int>(scores[0].second) + 1, clip);
        // Too close to a known voice to start a new one, too far to join it.
        if (best >= kNewVoiceScore) return std::nullopt;
    }

    if (profiles_.size() >= kMaximumProfiles) return std::nullopt;
    for (const auto& [start, window] : clip.windows) {
        for (const auto& profile : profiles_) {
            // The mean may fall below 0.29 while a single window still resembles a known voice;
            // such a phrase gets no answer rather than a new speaker.
            if (SpeakerEvidence::cosine(window, profile) >= kNewVoiceWindowScore) return std::nullopt;
        }
    }
    // The new profile is this phrase's mean, so the new cluster number equals the new profile
    // count.
    profiles_.push_back(std::move(clipSignature));
    return accept(static_cast<int>(profiles_.size()), clip);
}

std::optional<int> SpeakerIdentification::accept(int cluster, const Clip& clip) {
    if (verifiedModel_) buildEvidence(cluster, clip);
    return cluster;
}

// Only for a verified model: more long windows to cover the whole phrase and
// short confirmations, so a saved voice is compared with all of it. When one
// of them cannot be computed there is no evidence, but the cluster stands.
void SpeakerIdentification::buildEvidence(int cluster, const Clip& clip) {
    const std::size_t d = clip.windowLength;
    std::map<std::size_t, Vector> keyed(clip.windows.begin(), clip.windows.end());
    // Tiles the span with windows every d samples from first, as long as a full window fits, and
    // reuses starts the plan already embedded. For a span of 100,000 and d of 32,000, this adds
    // first + 32,000 and first + 64,000 to the plan's three starts, five windows in all, which the
    // map keeps in start order.
    for (std::size_t start = clip.first; start < clip.end - d; start += d) {
        if (keyed.contains(start)) continue;
        // A sparse window ends the evidence for this phrase, whereas a sparse confirmation below
        // is only skipped.
        if (clip.voicedFramesIn(start, start + d) < kVoicedFramesPerWindow) return;
        auto signature = embedding(clip.samples, start, d);
        if (!signature) return;
        keyed.emplace(start, std::move(*signature));
    }

    SpeakerEvidence evidence;
    const std::size_t span = clip.end - clip.first;
    if (span >= kConfirmationSpan) {
        const std::size_t last = clip.end - kConfirmationLength;
        std::vector<std::size_t> starts;
        // Confirmations step by 24,000 and the last one is aligned with end, so it may overlap its
        // neighbour: a span of 60,000 gives starts at first, first + 24,000 and first + 36,000.
        for (std::size_t start = clip.first; start < last; start += kConfirmationLength) starts.push_back(start);
        starts.push_back(last);
        for (const std::size_t start : starts) {
            if (clip.voicedFramesIn(start, start + kConfirmationLength) <= kConfirmationVoicedFrames) continue;
            auto signature = embedding(clip.samples, start, kConfirmationLength);
            if (!signature) return;
            evidence.confirmations.push_back(std::move(*signature));
        }
    }

    for (auto& [start, vector] : keyed) evidence.windows.push_back(std::move(vector));
    // Counts voiced frames, not the span: 70 voiced frames give 1.4 s.
    evidence.acceptedSeconds = static_cast<double>(clip.voiced.size() * kFrame) / 16'000.0;
    evidence.signature = std::string(SpeakerEvidence::modelSignature);
    evidence.cluster = cluster;
    // Evidence that fails usable, for example with more than 12 windows, is dropped while the
    // cluster stands.
    if (evidence.usable()) lastEvidence_ = std::move(evidence);
}

}  // namespace ondine
