/*
 * Produces a session recording by driving a real SessionController through ScriptedServices on a
 * ManualQueue. Engine events are wrapped by a SessionRecorder, which writes them to the file. Two
 * English phrases are spoken, each as a partial caption then a final one, and each is followed by
 * its Spanish translation, with virtual time advanced between steps. The four constants are the
 * texts the serve tests then look for in the replayed output.
 */
#pragma once

// A session recording of two English phrases translated into Spanish, made
// through the real controller with scripted engines, for the tests that
// replay it through the caption server.

#include <filesystem>

#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "platform/TaskOutcome.h"
#include "session/SessionController.h"
#include "session/ScriptedServices.h"
#include "session/SessionRecording.h"

namespace ondine::testing {

// The first and last phrases and their translations, shared with the tests that check the served
// messages and transcripts.
inline constexpr const char* kFirstOriginal = "Good morning everyone";
inline constexpr const char* kFirstTranslation = "Buenos días a todos";
inline constexpr const char* kLastOriginal = "Shall we begin";
inline constexpr const char* kLastTranslation = "¿Empezamos?";

// Writes the recording to `file`; about two seconds of captions.
inline void writeSpokenRecording(const std::filesystem::path& file, const std::filesystem::path& voicesFolder) {
    using namespace std::chrono_literals;
    ManualQueue queue;
    queue.advance(1s);
    InMemoryPreferences settings;
    settings.setString(PreferenceKeys::spoken, "en");
    settings.setString(PreferenceKeys::target, "es");
    settings.setString(PreferenceKeys::engine, "System Speech");
    ScriptedServices scripted(queue, voicesFolder);
    // record wraps the scripted services, so what the engines report reaches both the controller
    // and the file.
    auto recorder = std::make_shared<SessionRecorder>(queue, file);
    {
        SessionController controller(queue, settings, recorder->record(std::move(scripted.services), settings));
        queue.runUntilIdle();
        // Each user action is recorded just before it is performed, so a replay repeats it at the
        // same point.
        recorder->action("toggleCapture", controller);
        controller.toggleCapture();
        // Starting is not immediate. Throws rather than recording a run that never reached
        // running.
        if (!pumpUntil(queue, [&] { return controller.phase().value() == CapturePhase::running; }))
            throw std::runtime_error("the scripted run did not start");
        queue.advance(300ms);
        scripted.audio->onBuffer(AudioBuffer(AudioFormat::mono16k(), 0));
        scripted.speech->onCaption("Good morning every", false);
        queue.advance(250ms);
        scripted.speech->onCaption(kFirstOriginal, true);
        // The id of the line the final caption just produced is taken here, so the translation is
        // sent for that line.
        const Uuid first = controller.ledger().current()->id;
        queue.advance(200ms);
        scripted.translator->resultStream.send({first, kFirstOriginal, kFirstTranslation});
        queue.advance(700ms);
        scripted.speech->onCaption("Shall we", false);
        queue.advance(300ms);
        scripted.speech->onCaption(kLastOriginal, true);
        const Uuid last = controller.ledger().current()->id;
        queue.advance(200ms);
        scripted.translator->resultStream.send({last, kLastOriginal, kLastTranslation});
        // Timeline: partial at 300 ms, final at 550, translation at 750, second partial at 1450,
        // final at 1750, translation at 1950 and stop at 2250 after the run starts. That makes
        // about two seconds.
        queue.advance(300ms);
        recorder->action("toggleCapture", controller);
        controller.toggleCapture();
        queue.runAll();
    }
    queue.runAll();
    // close returns a failure sentence, if any, which is thrown so the calling test fails with it.
    if (const auto failure = recorder->close()) throw std::runtime_error(*failure);
}

}  // namespace ondine::testing
