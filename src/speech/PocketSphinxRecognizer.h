#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/PocketSphinxModels.h"
#include "speech/SpeechRecognizer.h"

namespace ondine {

// A recogniser over one PocketSphinx decoder. A request is one PocketSphinx
// utterance: its audio, of any format, is converted to 16 kHz mono, every
// change of the partial hypothesis is reported, and the end of the audio
// gives the final one. Loading the model is what costs, so the decoder is
// kept for every request of the recogniser; requests are recognised one at a
// time, in the order they were handed over, on one worker thread, so the
// audio of two utterances never mixes.
//
// Which PocketSphinx conditions become which error:
// - the utterance ends with an empty hypothesis: noSpeech;
// - starting, feeding or ending an utterance fails (ps_start_utt,
//   ps_process_raw, ps_end_utt below zero), or the worker runs out of memory:
//   transient (the next utterance starts from a clean decoder state);
// - audio that cannot be converted (no channels, an unusable rate): other,
//   with the converter's sentence.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // Loads `model`; none when PocketSphinx cannot load it. Slow (about half
    // a second for US English): call it off the main queue.
    static std::shared_ptr<PocketSphinxRecognizer> load(const PocketSphinxModel& model);

    ~PocketSphinxRecognizer() override;
    PocketSphinxRecognizer(const PocketSphinxRecognizer&) = delete;
    PocketSphinxRecognizer& operator=(const PocketSphinxRecognizer&) = delete;

    std::string locale() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override { return true; }
    bool isAvailable() const override;
    std::shared_ptr<SpeechAudioRequest> makeRequest() override;
    std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                    ResultHandler handler) override;
    bool waitUntilCaughtUp() override;

    struct Shared;   // what the worker, the requests and the tasks share
    struct Decoder;  // the loaded model, owned by the worker

private:
    PocketSphinxRecognizer(std::string locale, std::unique_ptr<Decoder> decoder);

    std::string locale_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

// Recognition served by the PocketSphinx models installed on this computer.
class PocketSphinxPlatform final : public SpeechRecognitionPlatform {
public:
    explicit PocketSphinxPlatform(std::vector<std::filesystem::path> folders = pocketsphinx_models::defaultFolders());

    std::vector<std::string> supportedLocales() const override;
    bool canMakeRecognizer(const std::string& locale) const override;
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override;

    // The model that serves `locale`, if one is installed.
    std::optional<PocketSphinxModel> model(const std::string& locale) const;

private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace ondine
