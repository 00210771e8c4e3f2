#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LibriVox.h"
#include "platform/AudioFileReader.h"
#include "platform/TemporaryFolder.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechFileRecognition.h"

namespace {

namespace fs = std::filesystem;
using namespace ondine;

std::shared_ptr<PocketSphinxPlatform> systemModels() {
    return std::make_shared<PocketSphinxPlatform>(std::vector<fs::path>{pocketsphinx_models::kSystemFolder});
}

// Hands the same loaded recogniser to every run, so what is measured is
// recognition, not the half second of loading the model.
class LoadedOnce final : public SpeechRecognitionPlatform {
public:
    LoadedOnce() : recognizer_(systemModels()->makeRecognizer("en-US")) {}
    std::vector<std::string> supportedLocales() const override { return {"en-US"}; }
    bool canMakeRecognizer(const std::string&) const override { return true; }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override { return recognizer_; }

private:
    std::shared_ptr<SpeechRecognizer> recognizer_;
};

std::vector<std::string> finalWords(const fs::path& file, std::shared_ptr<SpeechRecognitionPlatform> platform) {
    std::vector<std::string> out;
    recognizeFile(file, "en-US", std::move(platform), [&out](const SpeechFileCaption& caption) {
        if (!caption.isFinal) return;
        for (auto& word : librivox::words(caption.text)) out.push_back(std::move(word));
    });
    return out;
}

// Word error rate over all five LibriVox recordings, each recognised by a
// freshly loaded model, as a user's first run would be.
void BM_LibriVoxWordErrorRate(benchmark::State& state) {
    const auto transcripts = librivox::transcripts();
    std::size_t errors = 0, words = 0;
    for (auto _ : state) {
        errors = words = 0;
        for (const std::string& name : librivox::kRecordings) {
            const auto& reference = transcripts.at(name);
            errors += librivox::wordErrors(reference, finalWords(librivox::recording(name), systemModels()));
            words += reference.size();
        }
    }
    state.counters["word_errors"] = static_cast<double>(errors);
    state.counters["reference_words"] = static_cast<double>(words);
    state.counters["wer"] = static_cast<double>(errors) / static_cast<double>(words);
}
BENCHMARK(BM_LibriVoxWordErrorRate)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of the whole process (driver, conversion, recognition) for a
// minute of continuous speech that crosses a request rotation.
void BM_ContinuousMinute(benchmark::State& state) {
    TemporaryFolder folder;
    const fs::path stream = folder.path() / "stream.wav";
    std::vector<fs::path> parts;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& name : librivox::kRecordings) parts.push_back(librivox::recording(name));
    }
    parts.push_back(librivox::recording(librivox::kRecordings[0]));
    librivox::concatenate(parts, 0.3, stream);
    const AudioFileReader reader(stream);
    auto platform = std::make_shared<LoadedOnce>();
    for (auto _ : state) benchmark::DoNotOptimize(finalWords(stream, platform));
    state.counters["audio_seconds"] = static_cast<double>(reader.length()) / reader.sampleRate();
}
BENCHMARK(BM_ContinuousMinute)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
