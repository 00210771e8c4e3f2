/*
 * Records the audio server's default input in blocks of kFramesPerBuffer frames. start connects
 * and looks up the default source, then checks its sample spec and sizes a staging buffer. It
 * opens a record stream whose data callback fills that buffer. Everything lives in an Engine that
 * becomes engine_ only once setup has fully succeeded. The Engine's watch turns a lost server, a
 * changed default source, or a removed or reformatted source into one failure callback that fires
 * at most once. start and stop take turns on operation_, and stopped_ makes a start that is later
 * or still in progress throw TaskCancelled.
 */
#include "capture/MicrophoneInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/CaptureError.h"
#include "platform/PulseClient.h"
#include "platform/Task.h"

namespace ondine {

// One recording of the default input. Its callbacks run on the client's loop
// thread; close() ends them before anything they use goes away.
struct MicrophoneInput::Engine {
    std::shared_ptr<PulseClient> client;
    PulseClient::Watch watch;
    std::unique_ptr<PulseRecordStream> stream;
    std::string sourceName;
    std::uint32_t sourceIndex = 0;
    // The spec seen at start; the source reporting any other spec ends the recording.
    PulseSampleSpec sampleSpec;
    AudioFormat format;
    OnBuffer onBuffer;
    OnFailure onFailure;
    // The 1024 frames being gathered (loop thread only).
    std::vector<std::byte> staging;
    // Bytes already gathered in staging; always less than staging.size() between calls to take.
    std::size_t staged = 0;
    bool failed = false;

    // The first call wins and later ones return at once, so at most one message reaches onFailure.
    void fail(const std::string& message) {
        if (std::exchange(failed, true)) return;
        if (onFailure) onFailure(message);
    }

    // Copies incoming bytes into staging, emitting a buffer each time it fills and carrying the
    // rest over. With 4096-byte staging, takes of 3000 and then 3000 bytes emit one buffer during
    // the second and leave 1904 bytes staged. A null data pointer stands for a hole and adds the
    // same number of zero bytes.
    void take(const std::byte* data, std::size_t size) {
        while (size > 0) {
            const std::size_t part = std::min(size, staging.size() - staged);
            if (data) {
                std::memcpy(staging.data() + staged, data, part);
                data += part;
            } else {
                std::memset(staging.data() + staged, 0, part);
            }
            staged += part;
            size -= part;
            if (staged == staging.size()) {
                staged = 0;
                if (onBuffer) onBuffer(AudioBuffer(format, staging.data(), kFramesPerBuffer));
            }
        }
    }

    void onEvent(const PulseEvent& event) {
        if (event.kind == PulseEvent::Kind::serverLost) {
            fail("Recording from the microphone failed (audio server: " + event.error + ").");
            return;
        }
        if (event.facility == PulseEvent::Facility::server) {
            // A server event can carry other changes, so the server info is read again and only a
            // changed default source name counts as a failure.
            client->requestServerInfo([this](std::optional<PulseServerInfo> server) {
                if (server && server->defaultSourceName != sourceName) fail(std::string(configurationChanged));
            });
        } else if (event.facility == PulseEvent::Facility::source && event.index == sourceIndex) {
            if (event.kind == PulseEvent::Kind::removed) {
                fail(std::string(configurationChanged));
                return;
            }
            client->requestSource(sourceIndex, [this](std::optional<PulseSourceInfo> source) {
                if (source && source->sampleSpec != sampleSpec) fail(std::string(configurationChanged));
            });
        }
    }

    // The watch and the stream, both obtained from the client, are released before the client
    // itself.
    void close() {
        watch.reset();
        stream.reset();
        client.reset();
    }
    ~Engine() { close(); }
};

MicrophoneInput::MicrophoneInput() = default;

MicrophoneInput::~MicrophoneInput() { stop(); }

// stopped_ is set before taking the lock, so a start holding the lock sees it at its final check
// and throws instead of installing its engine. Resetting engine_ then ends any running recording.
void MicrophoneInput::stop() {
    stopped_ = true;
    const std::lock_guard operation(operation_);
    engine_.reset();
}

void MicrophoneInput::start(OnBuffer onBuffer, OnFailure onFailure) {
    // Checked on both sides of the lock: the first check avoids waiting when a stop already came,
    // the second catches a stop that arrived while waiting.
    if (stopped_) throw TaskCancelled();
    const std::lock_guard operation(operation_);
    if (stopped_) throw TaskCancelled();
    if (engine_) throw CaptureError("The microphone is already recording.");

    auto engine = std::make_unique<Engine>();
    engine->onBuffer = std::move(onBuffer);
    engine->onFailure = std::move(onFailure);
    try {
        engine->client = PulseClient::connect();
    } catch (const PulseError& error) {
        // Access denied becomes the user-facing permission error; any other PulseError passes
        // through unchanged.
        if (error.isAccessDenied()) throw CaptureError(std::string(permissionDenied));
        throw;
    }
    const PulseServerInfo server = engine->client->serverInfo();
    if (server.defaultSourceName.empty()) throw CaptureError(std::string(noInput));
    PulseSourceInfo source;
    try {
        source = engine->client->source(server.defaultSourceName);
    } catch (const PulseError& error) {
        if (error.isNoSuchEntity()) throw CaptureError(std::string(noInput));
        throw;
    }
    // A rate that is not positive, or no channels at all, counts as having no input.
    if (!(source.sampleSpec.sampleRate > 0) || source.sampleSpec.channelCount == 0) {
        throw CaptureError(std::string(noInput));
    }
    engine->sourceName = source.name;
    engine->sourceIndex = source.index;
    engine->sampleSpec = source.sampleSpec;
    engine->format = interleavedFormat(source.sampleSpec);
    // Staging holds exactly one buffer, frames × channels × bytes per sample. For example, 1024 ×
    // 2 × 4 = 8192 bytes for stereo with 4-byte samples.
    engine->staging.resize(std::size_t{kFramesPerBuffer} * engine->format.channelCount *
                           engine->format.bytesPerSample());

    // The callbacks keep a raw pointer. Moving the unique_ptr into engine_ does not move the
    // Engine, and its close() drops the watch and the stream before its members go.
    Engine* held = engine.get();
    engine->watch = engine->client->watch([held](const PulseEvent& event) { held->onEvent(event); });
    PulseClient::RecordOptions options;
    options.source = source.name;
    options.format = engine->format;
    // Asks for fragments of one buffer's size, though take copes with any size it is handed.
    options.fragmentFrames = kFramesPerBuffer;
    options.streamName = "Ondine microphone";
    try {
        engine->stream = engine->client->record(
            options, [held](const std::byte* data, std::size_t size) { held->take(data, size); },
            [held](const std::string&) {
                // The device went or the stream was moved; a lost server is
                // reported by the watch with its reason.
                if (held->client->isConnected()) held->fail(std::string(configurationChanged));
            });
    } catch (const PulseError& error) {
        if (error.isAccessDenied()) throw CaptureError(std::string(permissionDenied));
        if (error.isNoSuchEntity()) throw CaptureError(std::string(noInput));
        throw;
    }
    // A stop that came during setup wins. Throwing here destroys the unfinished Engine, which
    // closes its stream, watch and client.
    if (stopped_) throw TaskCancelled();
    engine_ = std::move(engine);
}

}  // namespace ondine
