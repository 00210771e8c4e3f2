#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LibriVox.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioFileReader.h"
#include "platform/TemporaryFolder.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechFileRecognition.h"
#include "speech/SpeechIssue.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;
using librivox::words;
using librivox::wordErrors;

std::shared_ptr<PocketSphinxPlatform> systemModels() {
    return std::make_shared<PocketSphinxPlatform>(std::vector<fs::path>{pocketsphinx_models::kSystemFolder});
}

struct FileRun {
    std::vector<SpeechFileCaption> finals;
    std::vector<SpeechFileCaption> partials;
    std::vector<std::string> allWords() const {
        std::vector<std::string> out;
        for (const auto& caption : finals) {
            for (auto& word : words(caption.text)) out.push_back(std::move(word));
        }
        return out;
    }
};

FileRun recognize(const fs::path& file, std::shared_ptr<SpeechRecognitionPlatform> platform = systemModels()) {
    FileRun run;
    recognizeFile(file, "en-US", std::move(platform), [&run](const SpeechFileCaption& caption) {
        (caption.isFinal ? run.finals : run.partials).push_back(caption);
    });
    return run;
}

// Results of one recognition task, gathered from the worker thread.
class Results {
public:
    SpeechRecognizer::ResultHandler handler() {
        return [this](SpeechRecognitionResult result) {
            std::lock_guard guard(lock_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        };
    }
    // The final text; fails the test on an error or after a minute.
    std::string finalText() {
        std::unique_lock lock(lock_);
        const bool over = changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            return !results_.empty() && (results_.back().isFinal || results_.back().error);
        });
        if (!over) return "(no final result)";
        if (results_.back().error) return "(error: " + results_.back().error->description + ")";
        return results_.back().text.value_or("");
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return results_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<SpeechRecognitionResult> results_;
};

void appendFile(SpeechAudioRequest& request, const fs::path& file) {
    AudioFileReader reader(file);
    AudioBuffer buffer(reader.processingFormat(), 1024);
    for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) request.append(buffer);
}

std::shared_ptr<SpeechRecognizer> loadEnglish() {
    auto recognizer = systemModels()->makeRecognizer("en-US");
    if (!recognizer) throw std::runtime_error("pocketsphinx-en-us is not installed.");
    return recognizer;
}

// Counts the frames each request of the real recogniser is given.
class CountingPlatform final : public SpeechRecognitionPlatform {
public:
    struct Request final : SpeechAudioRequest {
        explicit Request(std::shared_ptr<SpeechAudioRequest> request) : inner(std::move(request)) {}
        void append(const AudioBuffer& buffer) override {
            frames += buffer.frameLength();
            inner->append(buffer);
        }
        void endAudio() override { inner->endAudio(); }
        std::shared_ptr<SpeechAudioRequest> inner;
        std::atomic<std::uint64_t> frames = 0;
    };
    struct Recognizer final : SpeechRecognizer {
        explicit Recognizer(std::shared_ptr<SpeechRecognizer> recognizer, CountingPlatform& owner)
            : inner(std::move(recognizer)), platform(owner) {}
        std::string locale() const override { return inner->locale(); }
        bool supportsOnDeviceRecognition() const override { return inner->supportsOnDeviceRecognition(); }
        bool isAvailable() const override { return inner->isAvailable(); }
        std::shared_ptr<SpeechAudioRequest> makeRequest() override {
            auto request = std::make_shared<Request>(inner->makeRequest());
            platform.requests.push_back(request);
            return request;
        }
        std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                        ResultHandler handler) override {
            return inner->recognize(std::static_pointer_cast<Request>(request)->inner, std::move(handler));
        }
        bool waitUntilCaughtUp() override { return inner->waitUntilCaughtUp(); }
        std::shared_ptr<SpeechRecognizer> inner;
        CountingPlatform& platform;
    };

    std::vector<std::string> supportedLocales() const override { return inner->supportedLocales(); }
    bool canMakeRecognizer(const std::string& locale) const override { return inner->canMakeRecognizer(locale); }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        return std::make_shared<Recognizer>(inner->makeRecognizer(locale), *this);
    }

    std::shared_ptr<SpeechRecognitionPlatform> inner = systemModels();
    std::vector<std::shared_ptr<Request>> requests;  // made on the main queue only
};

// A single request per recording: the partials grow towards the final, and the
// words come out close to the transcript.
TEST(PocketSphinxComponent, recognizesLibriVoxRecordingsCloseToTheirTranscripts) {
    const auto transcripts = librivox::transcripts();
    std::size_t errors = 0, referenceWords = 0;
    for (const std::string& name : {librivox::kRecordings[1], librivox::kRecordings[3], librivox::kRecordings[4]}) {
        SCOPED_TRACE(name);
        const FileRun run = recognize(librivox::recording(name));
        ASSERT_EQ(run.finals.size(), 1u);
        ASSERT_FALSE(run.partials.empty());
        for (std::size_t i = 1; i < run.partials.size(); ++i) EXPECT_NE(run.partials[i].text, run.partials[i - 1].text);
        EXPECT_EQ(run.partials.back().text.substr(0, 3), run.finals[0].text.substr(0, 3));
        const auto& reference = transcripts.at(name);
        errors += wordErrors(reference, run.allWords());
        referenceWords += reference.size();
    }
    const double rate = static_cast<double>(errors) / static_cast<double>(referenceWords);
    RecordProperty("word_error_rate", std::to_string(rate));
    EXPECT_LE(rate, 0.45);
}

// The recogniser takes audio as captured: here 44.1 kHz stereo float.
TEST(PocketSphinxComponent, recognizesAudioOfAnyFormat) {
    TemporaryFolder folder;
    const fs::path original = librivox::recording(librivox::kRecordings[4]);
    const fs::path converted = folder.path() / "stereo.wav";
    const std::string command =
        "sox '" + original.string() + "' -r 44100 -c 2 -e floating-point -b 32 '" + converted.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto reference = librivox::transcripts().at(librivox::kRecordings[4]);
    const auto direct = recognize(original).allWords();
    const auto resampled = recognize(converted).allWords();
    EXPECT_LE(wordErrors(reference, resampled), wordErrors(reference, direct) + 1)
        << "16 kHz: " << testing::PrintToString(direct) << "\n44.1 kHz stereo: " << testing::PrintToString(resampled);
    // And against the transcript itself, so a recogniser that hears nothing
    // in either format fails too.
    EXPECT_LE(wordErrors(reference, resampled), reference.size() / 2) << testing::PrintToString(resampled);
}

// The words heard for the reference words [from, to): from the first heard
// word that stands for one of them to the last, with what was inserted
// between. Their word errors against the reference words.
std::size_t errorsIn(const librivox::Alignment& alignment, const std::vector<std::string>& reference,
                     const std::vector<std::string>& heard, std::size_t from, std::size_t to, std::string& said) {
    std::size_t first = librivox::Alignment::npos, last = 0;
    for (std::size_t j = 0; j < heard.size(); ++j) {
        const std::size_t word = alignment.hypothesis[j];
        if (word == librivox::Alignment::npos || word < from || word >= to) continue;
        if (first == librivox::Alignment::npos) first = j;
        last = j;
    }
    std::vector<std::string> got;
    if (first != librivox::Alignment::npos) got.assign(heard.begin() + static_cast<std::ptrdiff_t>(first),
                                                       heard.begin() + static_cast<std::ptrdiff_t>(last + 1));
    said.clear();
    for (const std::string& word : got) said += (said.empty() ? "" : " ") + word;
    const std::vector<std::string> expected(reference.begin() + static_cast<std::ptrdiff_t>(from),
                                            reference.begin() + static_cast<std::ptrdiff_t>(to));
    return wordErrors(expected, got);
}

// About 60 s of continuous speech: the request is renewed at the first pause
// of its last 10 s, so the words spoken across the switch are recognised as
// well as the same words a round earlier, far from any switch. (Switched in
// the middle of a word, the new request mishears the words around it.) No
// audio is lost on the way.
TEST(PocketSphinxComponent, wordsAcrossARequestSwitchAreRecognizedAsWellAsAwayFromIt) {
    TemporaryFolder folder;
    const fs::path stream = folder.path() / "stream.wav";
    const auto transcripts = librivox::transcripts();
    // Two rounds of the recordings and the first again, each followed by
    // 0.3 s of silence: about 60 s, and the same words in every round.
    std::vector<std::string> names;
    for (int round = 0; round < 2; ++round) names.insert(names.end(), librivox::kRecordings.begin(), librivox::kRecordings.end());
    names.push_back(librivox::kRecordings[0]);
    std::vector<fs::path> parts;
    std::vector<std::string> reference;
    std::size_t roundWords = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        parts.push_back(librivox::recording(names[i]));
        reference.insert(reference.end(), transcripts.at(names[i]).begin(), transcripts.at(names[i]).end());
        if (i + 1 == librivox::kRecordings.size()) roundWords = reference.size();
    }
    librivox::concatenate(parts, 0.3, stream);

    auto counting = std::make_shared<CountingPlatform>();
    const FileRun run = recognize(stream, counting);
    ASSERT_EQ(run.finals.size(), 2u);
    // Every frame went to one request; the first has the audio up to a point
    // in its last 10 s.
    const AudioFileReader reader(stream);
    std::uint64_t fed = 0;
    for (const auto& request : counting->requests) fed += request->frames;
    EXPECT_EQ(fed, static_cast<std::uint64_t>(reader.length()));
    ASSERT_GE(counting->requests.size(), 2u);
    const double switchedAt = static_cast<double>(counting->requests[0]->frames) / 16000.0;
    EXPECT_GE(switchedAt, 40.0);
    EXPECT_LE(switchedAt, 50.0);

    const std::vector<std::string> heard = run.allWords();
    const librivox::Alignment alignment = librivox::align(reference, heard);
    // The reference word the second request begins with.
    std::size_t seam = reference.size();
    for (std::size_t j = words(run.finals[0].text).size(); j < heard.size() && seam == reference.size(); ++j) {
        if (alignment.hypothesis[j] != librivox::Alignment::npos) seam = alignment.hypothesis[j];
    }
    // The seam lies in the second round, so the first holds the same words away from it.
    ASSERT_GE(seam, roundWords + 4);
    ASSERT_LE(seam + 4, 2 * roundWords);
    std::string acrossSeam, awayFromSeam;
    const std::size_t seamErrors = errorsIn(alignment, reference, heard, seam - 4, seam + 4, acrossSeam);
    const std::size_t awayErrors = errorsIn(alignment, reference, heard, seam - 4 - roundWords, seam + 4 - roundWords,
                                            awayFromSeam);
    std::string expected;
    for (std::size_t i = seam - 4; i < seam + 4; ++i) expected += (i == seam ? " | " : " ") + reference[i];
    EXPECT_LE(seamErrors, awayErrors) << "said:" << expected << "\nheard across the switch at " << switchedAt
                                      << " s: " << acrossSeam << "\nheard a round earlier: " << awayFromSeam;
    EXPECT_EQ(alignment.deletionsIn(seam - 4, seam + 4), 0u);
    EXPECT_LE(static_cast<double>(alignment.errors) / static_cast<double>(reference.size()), 0.45);
}

// One decoder serves request after request, and a request whose audio
// arrives while the one before is still being recognised does not mix with
// it: two requests queued together come out exactly as the same two
// recognised one after the other. (The decoder adapts to the speaker from
// one utterance to the next, so both runs start from a fresh decoder.)
TEST(PocketSphinxComponent, keepsTheUtterancesOfOneDecoderApart) {
    const fs::path first = librivox::recording(librivox::kRecordings[1]);
    const fs::path second = librivox::recording(librivox::kRecordings[4]);

    std::vector<std::string> oneAfterTheOther;
    {
        auto recognizer = loadEnglish();
        for (const fs::path& file : {first, second}) {
            auto request = recognizer->makeRequest();
            Results results;
            auto task = recognizer->recognize(request, results.handler());
            appendFile(*request, file);
            request->endAudio();
            oneAfterTheOther.push_back(results.finalText());
        }
    }

    auto recognizer = loadEnglish();
    auto one = recognizer->makeRequest(), two = recognizer->makeRequest();
    Results oneResults, twoResults;
    auto oneTask = recognizer->recognize(one, oneResults.handler());
    auto twoTask = recognizer->recognize(two, twoResults.handler());
    appendFile(*one, first);
    appendFile(*two, second);  // while the first is still being recognised
    two->endAudio();
    one->endAudio();
    EXPECT_EQ(oneResults.finalText(), oneAfterTheOther[0]);
    EXPECT_EQ(twoResults.finalText(), oneAfterTheOther[1]);
    // Two empty texts would compare equal: both are measured against what was read.
    const auto transcripts = librivox::transcripts();
    for (const auto& [file, text] : {std::pair{first, oneAfterTheOther[0]}, std::pair{second, oneAfterTheOther[1]}}) {
        const auto& reference = transcripts.at(file.stem().string());
        EXPECT_LE(wordErrors(reference, words(text)), reference.size() / 2) << text;
    }
}

// A cancelled task reports nothing more, and the decoder goes on with the
// next request.
TEST(PocketSphinxComponent, aCancelledRequestLeavesTheDecoderReady) {
    auto recognizer = loadEnglish();
    auto cancelled = recognizer->makeRequest();
    Results cancelledResults;
    auto cancelledTask = recognizer->recognize(cancelled, cancelledResults.handler());
    appendFile(*cancelled, librivox::recording(librivox::kRecordings[0]));
    cancelledTask->cancel();
    cancelled->endAudio();

    auto next = recognizer->makeRequest();
    Results nextResults;
    auto nextTask = recognizer->recognize(next, nextResults.handler());
    appendFile(*next, librivox::recording(librivox::kRecordings[4]));
    next->endAudio();
    const std::vector<std::string> heard = words(nextResults.finalText());
    const auto reference = librivox::transcripts().at(librivox::kRecordings[4]);
    // How much of the cancelled audio the decoder adapted to before it stopped
    // depends on scheduling, and shifts a word or two; a decoder left unusable
    // gets most of the sentence wrong.
    EXPECT_LE(wordErrors(reference, heard), reference.size() / 2) << testing::PrintToString(heard);
    const std::size_t reported = cancelledResults.count();
    recognizer->waitUntilCaughtUp();
    EXPECT_EQ(cancelledResults.count(), reported);
}

// PocketSphinx ends the process on a damaged acoustic model; one in the
// user's folder is found out first and reported as unavailable, while an
// intact copy there loads.
TEST(PocketSphinxComponent, aDamagedUserModelIsUnavailableRatherThanFatal) {
    TemporaryFolder user;
    const fs::path system = fs::path(pocketsphinx_models::kSystemFolder) / "en-us";
    const auto copyModel = [&](const std::string& name, bool damage) {
        const fs::path folder = user.path() / name;
        fs::create_directories(folder / "acoustic");
        fs::copy_file(system / "en-us.lm.bin", folder / "en.lm.bin");
        fs::copy_file(system / "cmudict-en-us.dict", folder / "en.dict");
        for (const auto& entry : fs::directory_iterator(system / "en-us")) {
            const fs::path to = folder / "acoustic" / entry.path().filename();
            fs::copy_file(entry.path(), to);
            if (damage) fs::resize_file(to, std::min<std::uintmax_t>(fs::file_size(to), 100));
        }
    };
    copyModel("en-gb", true);
    copyModel("en-au", false);
    auto platform = std::make_shared<PocketSphinxPlatform>(std::vector<fs::path>{user.path()});
    EXPECT_EQ(platform->supportedLocales(), (std::vector<std::string>{"en-AU", "en-GB"}));

    try {
        recognizeFile(librivox::recording(librivox::kRecordings[1]), "en-GB", platform,
                      [](const SpeechFileCaption&) {});
        ADD_FAILURE() << "the damaged model was used";
    } catch (const SpeechIssue& issue) {
        EXPECT_STREQ(issue.what(),
                     "On-device speech recognition is unavailable for English (United Kingdom). Install its speech "
                     "model, or choose another spoken language.");
    }
    const FileRun intact = [&] {
        FileRun run;
        recognizeFile(librivox::recording(librivox::kRecordings[1]), "en-AU", platform,
                      [&run](const SpeechFileCaption& caption) {
                          if (caption.isFinal) run.finals.push_back(caption);
                      });
        return run;
    }();
    ASSERT_EQ(intact.finals.size(), 1u);
    EXPECT_EQ(words(intact.finals[0].text).front(), "he");
}

}  // namespace
}  // namespace ondine
