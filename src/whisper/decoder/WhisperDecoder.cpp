#include "whisper/decoder/WhisperDecoder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <numeric>
#include <utility>

#include "vocabulary/CaptionText.h"
#include "platform/Text.h"
#include "whisper/bridge/EnglishPrefixSink.h"
#include "whisper/decoder/WhisperTextAgreement.h"

namespace ondine {

namespace {

// Draft confidence a preview must reach to be shown: without a confirmed
// language, and with one when the text also begins like the utterance did.
constexpr float kPreviewConfidence = 0.58f;
constexpr float kConfirmedPreviewConfidence = 0.43f;
// Language confidence a preview needs when the language is being detected.
constexpr float kPreviewLanguageConfidence = 0.8f;
// Language confidence at which a partial on the primary model fixes the
// utterance's language.
constexpr float kConfirmationConfidence = 0.7f;
// A rejected preview under a confirmed language is worth a second decode on
// the primary model only for clips at least this long.
constexpr std::size_t kSecondDecodeWhenAgreed = 38400;
constexpr std::size_t kSecondDecodeWhenDisagreed = 28800;

// Interim English of a large model.
constexpr std::size_t kInterimEnglishLength = 24000;
constexpr float kInterimLanguageConfidence = 0.65f;
constexpr float kInterimEnglishConfidence = 0.58f;

// Draft confidence a partial transcription needs before it is translated.
constexpr float kTranslationConfidence = 0.58f;
constexpr float kLongTranslationConfidence = 0.4f;
constexpr std::size_t kLongPartial = 32000;
// Confidence the English of a partial needs to be shown.
constexpr float kEnglishConfidence = 0.55f;
constexpr float kAgreedPreviewEnglishConfidence = 0.32f;
constexpr float kAgreedPreviewDraft = 0.6f;

// Preview models keep up with partial clips only up to a length.
std::optional<std::size_t> previewLengthLimit(CaptionPerformanceMode mode, bool confirmedLanguage) {
    switch (mode.value()) {
        case CaptionPerformanceMode::fast:
            return std::nullopt;
        case CaptionPerformanceMode::balanced:
            return confirmedLanguage ? 54400 : 38400;
        case CaptionPerformanceMode::accurate:
            return confirmedLanguage ? 54400 : 25600;
    }
    return std::nullopt;
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (const char32_t c : text::decodeUtf8(text)) {
        const bool space = text::isWhitespace(c);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

std::string trimmedOfPunctuation(std::string_view text) {
    std::u32string scalars = text::decodeUtf8(text);
    const auto keep = [](char32_t c) { return !text::isPunctuation(c) && !text::isWhitespace(c); };
    const auto first = std::find_if(scalars.begin(), scalars.end(), keep);
    const auto last = std::find_if(scalars.rbegin(), scalars.rend(), keep).base();
    if (first >= last) return {};
    return text::encodeUtf8(std::u32string_view(&*first, static_cast<std::size_t>(last - first)));
}

// Sleeps on the queue's clock; false when the task was cancelled meanwhile.
Task<bool> sleptUncancelled(MainQueue& queue, Duration delay) {
    try {
        auto sleep = sleepFor(queue, delay);
        co_await sleep;
    } catch (const TaskCancelled&) {
        co_return false;
    }
    co_return true;
}

// Waits for `signal` until the queue's clock reaches `deadline`; false when
// the task was cancelled meanwhile.
Task<bool> waitedUncancelled(std::shared_ptr<Signal> signal, Duration deadline) {
    try {
        auto wait = signal->waitUntil(deadline);
        co_await wait;
    } catch (const TaskCancelled&) {
        co_return false;
    }
    co_return true;
}

// Whisper's text as shown: trimmed, and nothing for its no-speech markers.
std::string shownText(const std::string& raw) {
    if (whisper_text::isPlaceholder(raw)) return {};
    return text::trimmed(raw);
}

}  // namespace

// What one transcription step produced, read from the model right after it.
struct WhisperDecoder::Transcription {
    int result = WhisperBridge::failed;
    std::string text;
    bool detectedTarget = false;
    std::string language;
    float languageConfidence = 0.0f;
    float draftConfidence = 0.0f;
    // English already made for the clip during the step, and the confidence
    // of that translation (0 when it was not a draft).
    std::optional<std::string> english;
    float englishConfidence = 0.0f;
};

std::shared_ptr<WhisperDecoder> WhisperDecoder::create(MainQueue& queue, std::shared_ptr<WhisperBridge> model,
                                                       std::shared_ptr<WhisperBridge> previewModel, Settings settings,
                                                       SpeakerIdentifier identifySpeaker,
                                                       WhisperDecoderCallbacks callbacks, Executor inference) {
    return std::shared_ptr<WhisperDecoder>(new WhisperDecoder(queue, std::move(model), std::move(previewModel),
                                                              std::move(settings), std::move(identifySpeaker),
                                                              std::move(callbacks), std::move(inference)));
}

WhisperDecoder::WhisperDecoder(MainQueue& queue, std::shared_ptr<WhisperBridge> model,
                               std::shared_ptr<WhisperBridge> previewModel, Settings settings,
                               SpeakerIdentifier identifySpeaker, WhisperDecoderCallbacks callbacks, Executor inference)
    : queue_(queue),
      model_(std::move(model)),
      previewModel_(std::move(previewModel)),
      settings_(std::move(settings)),
      identifySpeaker_(std::move(identifySpeaker)),
      callbacks_(std::move(callbacks)),
      inference_(std::move(inference)) {}

template <class Callback, class... Arguments>
void WhisperDecoder::post(const Callback& callback, Arguments... arguments) {
    if (!callback) return;
    queue_.post([callback, ... arguments = std::move(arguments)] { callback(arguments...); });
}

void WhisperDecoder::submit(WhisperClip clip) {
    const std::uint64_t id = clip.id;
    const bool isFinal = clip.final;
    if (isFinal && callbacks_.onPhraseClosed)
        post(callbacks_.onPhraseClosed, id,
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()));
    bool startLoop = false;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        if (isFinal) {
            if (partial_ && partial_->id == id) partial_.reset();
            finals_.push_back(std::move(clip));
            if (!backlogAlerted_) {
                const std::int64_t queuedSamples =
                    std::accumulate(finals_.begin(), finals_.end(), std::int64_t{0},
                                    [](std::int64_t sum, const WhisperClip& queued) {
                                        return sum + static_cast<std::int64_t>(queued.samples.size());
                                    });
                if (static_cast<int>(finals_.size()) > backlogFinals || queuedSamples > backlogSamples) {
                    backlogAlerted_ = true;
                    post(callbacks_.onBacklog, std::string(backlogMessage));
                }
            }
        } else if (!backlogAlerted_) {
            partial_ = std::move(clip);
        }
        startLoop = !running_;
        running_ = true;
    }
    wakeWatchers();
    // A partial decode of this utterance that can still be aborted stops now;
    // the models make this safe from any thread.
    if (isFinal) {
        model_->finalizeClip(id);
        if (previewModel_) previewModel_->finalizeClip(id);
    }
    if (!startLoop) return;
    try {
        inference_([self = shared_from_this()] { self->runLoop(); });
    } catch (const std::exception&) {
        // No thread to decode on (the system is out of threads or memory):
        // say so now rather than stall until finish gives up.
        {
            std::lock_guard lock(lock_);
            running_ = false;
        }
        fail(std::string(processingFailure));
    }
}

void WhisperDecoder::cancel() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
        finals_.clear();
        partial_.reset();
    }
    cancelModels();
    wakeWatchers();
}

void WhisperDecoder::fail(const std::string& message) {
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        stopped_ = true;
        finals_.clear();
        partial_.reset();
    }
    cancelModels();
    post(callbacks_.onFailure, message);
    wakeWatchers();
}

void WhisperDecoder::cancelModels() {
    model_->cancel();
    if (previewModel_) previewModel_->cancel();
}

WhisperDecoder::Snapshot WhisperDecoder::snapshot() const {
    std::lock_guard lock(lock_);
    return {stopped_, running_, static_cast<int>(finals_.size()) + (finalInFlight_ ? 1 : 0), progress_};
}

bool WhisperDecoder::acceptsAudio() const {
    std::lock_guard lock(lock_);
    return !stopped_ && !backlogAlerted_;
}

void WhisperDecoder::bumpProgress() {
    {
        std::lock_guard lock(lock_);
        ++progress_;
    }
    wakeWatchers();
}

std::shared_ptr<Signal> WhisperDecoder::watch() {
    auto signal = std::make_shared<Signal>(queue_);
    std::lock_guard lock(lock_);
    watchers_.push_back(signal);
    return signal;
}

void WhisperDecoder::wakeWatchers() {
    std::vector<std::weak_ptr<Signal>> watchers;
    {
        std::lock_guard lock(lock_);
        std::erase_if(watchers_, [](const std::weak_ptr<Signal>& watcher) { return watcher.expired(); });
        watchers = watchers_;
    }
    // A signal is main-queue only, and it goes with the wait that made it.
    for (auto& watcher : watchers)
        queue_.post([watcher = std::move(watcher)] {
            if (const auto signal = watcher.lock()) signal->send();
        });
}

void WhisperDecoder::runLoop() {
    for (;;) {
        WhisperClip clip;
        bool ended = false;
        {
            std::lock_guard lock(lock_);
            if (!stopped_ && !finals_.empty()) {
                clip = std::move(finals_.front());
                finals_.pop_front();
                finalInFlight_ = true;
            } else if (!stopped_ && partial_) {
                clip = std::move(*partial_);
                partial_.reset();
                finalInFlight_ = false;
            } else {
                running_ = false;
                finalInFlight_ = false;
                ended = true;
            }
        }
        wakeWatchers();
        if (ended) return;
        try {
            observeSteps(true);
            decode(clip);
        } catch (...) {
            // Whatever broke (memory, a model, speaker identification) ends
            // the run with its one sentence; the loop then runs dry.
            fail(std::string(processingFailure));
        }
        observeSteps(false);
        bumpProgress();
    }
}

void WhisperDecoder::observeSteps(bool observing) {
    // Cleared after each clip: the models outlive this decoder when the
    // engine keeps them for its next run. Until then the running loop keeps
    // this decoder alive.
    std::function<void()> tick;
    if (observing) tick = [this] { bumpProgress(); };
    model_->observeSteps(tick);
    if (previewModel_) previewModel_->observeSteps(tick);
}

void WhisperDecoder::decode(const WhisperClip& clip) {
    const std::size_t n = clip.samples.size();
    std::vector<float> padded = clip.samples;
    if (padded.size() < minimumDecodedLength) padded.resize(minimumDecodedLength, 0.0f);

    const std::optional<std::string> confirmed =
        confirmedLanguage_ && confirmedLanguage_->id == clip.id ? std::optional(confirmedLanguage_->code) : std::nullopt;
    const bool interim = lastInterimEnglish_ && lastInterimEnglish_->id == clip.id;

    const auto limit = previewLengthLimit(settings_.mode, confirmed && !interim);
    const bool primaryOnly = (!settings_.autoDetect && settings_.spoken == "yue") || confirmed == "yue" ||
                             clip.final || (limit && n > *limit) ||
                             (needsPrimaryModel_ == clip.id && !confirmed);
    const bool onPreview = previewModel_ && !primaryOnly;
    // Only a partial whose utterance already has interim English may be cut
    // short by its final clip; otherwise the decode is worth finishing.
    const std::uint64_t abortID = !clip.final && interim ? clip.id : 0;

    WhisperBridge& model = onPreview ? *previewModel_ : *model_;
    Transcription result = transcribe(model, onPreview, clip, padded, confirmed, abortID);
    if (result.result == WhisperBridge::superseded) return;
    if (result.result != WhisperBridge::ready && !onPreview) {
        fail(std::string(processingFailure));
        return;
    }

    bool agreed = false;
    bool usedPreview = onPreview;
    if (onPreview) {
        bool accepted = result.result == WhisperBridge::ready;
        if (confirmed) {
            agreed = accepted && whisper_text::agreesWithOpening(confirmedLanguage_->source, result.text, *confirmed);
            accepted = accepted && agreed && result.draftConfidence >= kConfirmedPreviewConfidence;
        } else {
            accepted = accepted && result.draftConfidence >= kPreviewConfidence;
        }
        if (settings_.autoDetect) accepted = accepted && result.languageConfidence >= kPreviewLanguageConfidence;

        if (!accepted) {
            if (confirmed && n < (agreed ? kSecondDecodeWhenAgreed : kSecondDecodeWhenDisagreed)) return;
            needsPrimaryModel_ = clip.id;
            usedPreview = false;
            agreed = false;
            result = transcribe(*model_, false, clip, padded, confirmed, abortID);
            if (result.result == WhisperBridge::superseded) return;
            if (result.result != WhisperBridge::ready) {
                fail(std::string(processingFailure));
                return;
            }
        }
    }
    WhisperBridge& decoder = usedPreview ? *previewModel_ : *model_;
    bumpProgress();
    post(callbacks_.onClipDecoded, clip.id, clip.final);

    std::string text = std::move(result.text);
    bool sourceEqualsTarget = result.detectedTarget;
    std::string language = result.language.empty() ? settings_.spoken : result.language;

    if (settings_.autoDetect && !clip.final && !usedPreview && !text.empty() &&
        result.languageConfidence >= kConfirmationConfidence)
        confirmedLanguage_ = ConfirmedLanguage{clip.id, language, text};

    if (clip.final && text.empty() && lastPartial_ && lastPartial_->id == clip.id) {
        text = lastPartial_->text;
        sourceEqualsTarget = lastPartial_->target;
        language = lastPartial_->language;
    }
    if (text.empty()) return;

    present(decoder, clip, text, sourceEqualsTarget, language, usedPreview, agreed, result);
    // A final phrase with text is handed to speaker identification after its
    // other events, even when its English failed.
    if (clip.final && identifySpeaker_) identifySpeaker_(clip.id, clip.samples);
}

void WhisperDecoder::present(WhisperBridge& decoder, const WhisperClip& clip, const std::string& text,
                             bool sourceEqualsTarget, const std::string& language, bool usedPreview, bool agreed,
                             const Transcription& result) {
    std::optional<LastPartial> previous;
    bool showCaption = true;
    if (clip.final) {
        lastPartial_.reset();
    } else {
        // No confidence means the decode ran into its token budget or said
        // nothing: a cut-off preview is worse than none.
        if (result.draftConfidence == 0.0f) return;
        previous = lastPartial_;
        lastPartial_ = LastPartial{clip.id, text, sourceEqualsTarget, language};
        showCaption = !(previous && previous->id == clip.id && previous->text == text && previous->language == language);
    }
    if (showCaption) {
        post(callbacks_.onAudioRange, clip.id, clip.audioRange);
        post(callbacks_.onCaption, clip.id, text, clip.final, sourceEqualsTarget, language);
    }

    if (settings_.target != "en" || sourceEqualsTarget) return;
    addEnglish(decoder, clip, text, language, previous, usedPreview, agreed, result);
}

WhisperDecoder::Transcription WhisperDecoder::transcribe(WhisperBridge& model, bool onPreview, const WhisperClip& clip,
                                                         const std::vector<float>& samples,
                                                         const std::optional<std::string>& confirmed,
                                                         std::uint64_t abortID) {
    Transcription out;
    const auto finishWith = [&](int code) {
        out.result = code;
        if (code == WhisperBridge::ready) {
            out.text = shownText(model.text());
            out.draftConfidence = model.draftConfidence();
        }
        out.detectedTarget = model.detectedTarget();
        out.language = model.sourceLanguage();
        out.languageConfidence = model.languageConfidence();
        return out;
    };
    const std::string& target = settings_.target;

    // English first: a final phrase's English streams onto the screen before
    // its transcription is decoded.
    if (clip.final && target == "en" && callbacks_.onEnglishFirst) {
        const int prepared = model.prepareStream(
            samples, {.language = settings_.spoken, .target = target, .detect = settings_.autoDetect, .finalClip = true,
                      .clipID = abortID});
        if (prepared != WhisperBridge::ready) return finishWith(prepared);
        if (!model.detectedTarget()) {
            const std::string source = model.sourceLanguage();
            const std::uint64_t id = clip.id;
            const WhisperClip::Range range = clip.audioRange;
            auto& onEnglishFirst = callbacks_.onEnglishFirst;
            EnglishPrefixSink sink(publisher(id, [&](const std::string& prefix) {
                post(onEnglishFirst, id, source, prefix, range);
            }));
            if (model.streamEnglish(sink) == WhisperBridge::ready) {
                std::string english = shownText(model.text());
                if (!english.empty()) {
                    post(onEnglishFirst, id, source, english, range);
                    out.english = std::move(english);
                    bumpProgress();
                }
            }
        }
        return finishWith(model.decodeSource());
    }

    // Interim English from a large model: while the phrase goes on, its last
    // partial caption gets an English draft from the same encoder run.
    if (!clip.final && !onPreview && model_->large() && target == "en" && clip.samples.size() >= kInterimEnglishLength &&
        !(lastInterimEnglish_ && lastInterimEnglish_->id == clip.id) && lastPartial_ && lastPartial_->id == clip.id &&
        callbacks_.onEnglishDraft && interimTranslationAllowed(lastPartial_->id, lastPartial_->text)) {
        const int prepared = model.prepareStream(
            samples, {.language = settings_.spoken, .target = target, .detect = settings_.autoDetect,
                      .finalClip = false, .clipID = abortID});
        if (prepared == WhisperBridge::noLanguage) {
            Transcription nothing = finishWith(WhisperBridge::ready);
            nothing.text.clear();
            nothing.draftConfidence = 0.0f;
            return nothing;
        }
        if (prepared != WhisperBridge::ready) return finishWith(prepared);
        const LastPartial shown = *lastPartial_;
        if (!model.detectedTarget() && model.languageConfidence() >= kInterimLanguageConfidence &&
            model.sourceLanguage() == shown.language && model.translateEnglish() == WhisperBridge::ready) {
            std::string english = shownText(model.text());
            const float confidence = model.draftConfidence();
            const std::string normalizedEnglish = CaptionText::normalized(english);
            // A no-speech marker is no English: nothing to show, and nothing
            // the utterance's later partials and drafts are measured against.
            if (!normalizedEnglish.empty() && confidence >= kInterimEnglishConfidence &&
                normalizedEnglish != CaptionText::normalized(shown.text)) {
                post(callbacks_.onEnglishDraft, clip.id, shown.text, english);
                lastInterimEnglish_ = InterimEnglish{clip.id, shown.text, english};
            }
            // Kept even when empty: translating the same clip again would say the same.
            out.english = std::move(english);
            out.englishConfidence = confidence;
        }
        return finishWith(model.decodeSource());
    }

    const bool useConfirmed = onPreview && confirmed;
    return finishWith(model.transcribeStream(samples, {.language = useConfirmed ? *confirmed : settings_.spoken,
                                                       .target = target,
                                                       .detect = settings_.autoDetect && !useConfirmed,
                                                       .finalClip = clip.final,
                                                       .clipID = abortID}));
}

bool WhisperDecoder::interimTranslationAllowed(std::uint64_t id, const std::string& original) const {
    const bool interimHere = lastInterimEnglish_ && lastInterimEnglish_->id == id;
    if (interimHere && lastInterimEnglish_->original == original) return false;
    std::lock_guard lock(lock_);
    if (stopped_ || backlogAlerted_) return false;
    // Interim English must not hold up another utterance's decoding.
    if (finals_.empty()) return !partial_ || partial_->id == id;
    return finals_.size() == 1 && finals_.front().id == id && !interimHere;
}

std::function<void(const std::string&)> WhisperDecoder::publisher(
    std::uint64_t id, std::function<void(const std::string&)> forward) const {
    // Captured by value: the sink lives only during one streamed decode on
    // this thread, but the interim English it compares with is fixed for it.
    std::optional<std::string> interim;
    if (lastInterimEnglish_ && lastInterimEnglish_->id == id) interim = lastInterimEnglish_->text;
    return [interim = std::move(interim), forward = std::move(forward)](const std::string& raw) {
        const std::string prefix = text::trimmed(raw);
        if (prefix.empty() || prefix.front() == '[') return;
        // Never replace a longer interim English with a shorter, different draft.
        if (interim && (prefix == *interim || !(CaptionText::isSourcePrefix(trimmedOfPunctuation(*interim), prefix) ||
                                                wordCount(prefix) >= wordCount(*interim))))
            return;
        forward(prefix);
    };
}

void WhisperDecoder::addEnglish(WhisperBridge& model, const WhisperClip& clip, const std::string& text,
                                const std::string& language, const std::optional<LastPartial>& previous,
                                bool usedPreview, bool agreed, const Transcription& transcription) {
    const std::size_t n = clip.samples.size();
    float threshold = 0.0f;
    if (!clip.final) {
        if (!interimTranslationAllowed(clip.id, text)) return;
        const bool samePhrase = previous && previous->id == clip.id && previous->language == language;
        if (!(samePhrase && whisper_text::isStableSource(previous->text, text, language))) {
            const float needed = n >= kLongPartial && samePhrase ? kLongTranslationConfidence : kTranslationConfidence;
            if (transcription.draftConfidence < needed) return;
            threshold = usedPreview && agreed && transcription.draftConfidence >= kAgreedPreviewDraft
                            ? kAgreedPreviewEnglishConfidence
                            : kEnglishConfidence;
        }
    }

    std::string english;
    float confidence = transcription.englishConfidence;
    if (transcription.english) {
        english = *transcription.english;
    } else {
        int translated = WhisperBridge::failed;
        if (clip.final && callbacks_.onEnglishDraft) {
            const std::uint64_t id = clip.id;
            auto& onEnglishDraft = callbacks_.onEnglishDraft;
            EnglishPrefixSink sink(
                publisher(id, [&](const std::string& prefix) { post(onEnglishDraft, id, text, prefix); }));
            translated = model.streamEnglish(sink);
        } else {
            translated = model.translateEnglish();
        }
        if (translated != WhisperBridge::ready) {
            if (clip.final) fail(std::string(translationFailure));
            return;
        }
        english = shownText(model.text());
        confidence = model.draftConfidence();
    }

    const std::string normalizedEnglish = CaptionText::normalized(english);
    if (normalizedEnglish.empty() || normalizedEnglish == CaptionText::normalized(text)) return;
    if (clip.final) {
        post(callbacks_.onEnglish, clip.id, text, english);
        return;
    }
    if (!(confidence > 0.0f && confidence >= threshold)) return;
    lastInterimEnglish_ = InterimEnglish{clip.id, text, english};
    post(callbacks_.onEnglishDraft ? callbacks_.onEnglishDraft : callbacks_.onEnglish, clip.id, text, english);
}

Task<bool> WhisperDecoder::finish(std::function<void(int finalsLeft)> onProgress) {
    assertOnMainQueue(queue_);
    return drain(shared_from_this(), std::move(onProgress));
}

Task<void> WhisperDecoder::idle() {
    assertOnMainQueue(queue_);
    return waitUntilIdle(shared_from_this());
}

Task<bool> WhisperDecoder::drain(std::shared_ptr<WhisperDecoder> decoder,
                                 std::function<void(int finalsLeft)> onProgress) {
    MainQueue& queue = decoder->queue_;
    // Watched before the first look, so no change after that look goes unseen.
    const auto changed = decoder->watch();
    const Duration limit =
        decoder->settings_.stallLimit.value_or(decoder->model_->large() ? largeModelStallLimit : defaultStallLimit);
    std::optional<int> reported;
    int lastProgress = decoder->snapshot().progress;
    Duration lastChange = queue.now();
    for (;;) {
        // Each pass follows a wait: a stopped decoder or a cancelled task ends the drain.
        const Snapshot state = decoder->snapshot();
        const bool taskCancelled = co_await taskIsCancelled();
        if (state.stopped || taskCancelled) {
            decoder->cancel();
            co_return false;
        }
        if (!state.running) break;
        if (state.finals != reported) {
            reported = state.finals;
            if (onProgress) onProgress(state.finals);
        }
        if (state.progress != lastProgress) {
            lastProgress = state.progress;
            lastChange = queue.now();
        } else if (queue.now() - lastChange >= limit) {
            decoder->cancel();
            co_return false;
        }
        // Woken by the decoding; the deadline only ends a stall.
        auto wait = waitedUncancelled(changed, lastChange + limit);
        if (!co_await std::move(wait)) {
            decoder->cancel();
            co_return false;
        }
    }
    // Work posted earlier is due no later than this, and equal due times run
    // in posting order: every callback of the drained clips runs before this.
    auto delivered = sleptUncancelled(queue, Duration::zero());
    if (!co_await std::move(delivered)) {
        decoder->cancel();
        co_return false;
    }
    co_return !decoder->snapshot().stopped;
}

Task<void> WhisperDecoder::waitUntilIdle(std::shared_ptr<WhisperDecoder> decoder) {
    const auto changed = decoder->watch();
    while (decoder->snapshot().running) {
        auto wait = changed->wait();
        co_await wait;
    }
}

}  // namespace ondine
