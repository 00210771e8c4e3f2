// Saves COUNT new voices named "PREFIX 1" … "PREFIX COUNT" in FOLDER, one
// change of the saved voices file at a time, the way the application does:
// a final caption, its evidence, and "remember". The component tests run two
// of these at once against one folder.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ledger/CaptionLedger.h"
#include "platform/InMemoryPreferences.h"
#include "voices/SavedVoices.h"
#include "voices/VoiceProfileError.h"

int main(int argc, char** argv) {
    using namespace ondine;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER PREFIX COUNT\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);

    InMemoryPreferences defaults;
    SavedVoices voices(defaults, std::filesystem::path(argv[1]));
    CaptionLedger ledger;
    voices.beginSession(Uuid::random());

    SpeakerEvidence evidence;
    evidence.signature = std::string(SpeakerEvidence::modelSignature);
    evidence.cluster = 1;
    evidence.acceptedSeconds = 7.0;
    SpeakerEvidence::Vector voice(SpeakerEvidence::kDimension, 0.0f);
    voice[0] = 1.0f;
    evidence.windows = {voice, voice};

    try {
        for (int i = 1; i <= count; ++i) {
            const Uuid line = Uuid::random();
            ledger.receive("Phrase " + std::to_string(i), true, CaptionLanguage::english, CaptionLanguage::spanish,
                           {.utteranceID = line});
            ledger.assignDetectedSpeaker(1, line);
            voices.receive(evidence, line, ledger);
            voices.remember({line}, prefix + " " + std::to_string(i), ParticipantColor::teal, std::nullopt);
        }
    } catch (const VoiceProfileError& error) {
        std::fprintf(stderr, "%s\n", error.errorDescription().c_str());
        return 1;
    }
    return 0;
}
