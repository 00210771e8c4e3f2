/*
 * Records what the computer plays and hands it on as one channel of float audio through a
 * TapRelay. start connects a PulseClient, reads the output's rate, builds the relay, then either
 * records the default output's monitor or opens one recording per playback stream of the chosen
 * application and sums them in a StreamMixer. Server events reach a watch callback, which posts
 * output checks to the relay's thread or stream refreshes to the control_ queue. Every callback
 * reaches the shared TapResources through a raw pointer, so TapResources::close must silence the
 * callbacks before it frees what they use. start, stop and refreshApplication serialize on
 * operation_, and refreshApplication does nothing until setup has set started.
 */
#include "capture/PlaybackStreamTap.h"

#include <algorithm>
#include <map>

#include "platform/SerialQueue.h"
#include "capture/StreamMixer.h"
#include "capture/TapError.h"
#include "platform/PulseClient.h"
#include "platform/Task.h"

namespace ondine {

namespace {

// Frames per requested fragment, and the largest piece a recording gap is split into.
constexpr std::uint32_t kFragmentFrames = 1024;

std::string lostMessage(const std::string& reason) {
    return "Monitoring the audio output failed (audio server: " + reason + ").";
}

}  // namespace

// The recording of one playback stream of the application. The server ends
// it when the stream goes, and also when the stream moves to another output
// (a monitor recording cannot follow it there), so `ended` is set from the
// loop thread and the next refresh records the stream again.
struct PlaybackStreamTap::StreamRecording {
    std::unique_ptr<PulseRecordStream> stream;
    // Shared rather than a plain flag so the end callback, which holds its own copy, stays valid
    // after the StreamRecording is moved into the map or erased from it.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Everything one running tap holds; close() tears it down in the order that
// keeps every callback from outliving what it uses.
struct PlaybackStreamTap::TapResources {
    std::shared_ptr<PulseClient> client;
    std::unique_ptr<TapRelay> relay;
    OnFailure onFailure;
    // System tap: the output's monitor.
    std::string sinkName;
    std::uint32_t sinkIndex = 0;
    std::string monitorName;
    std::unique_ptr<PulseRecordStream> monitor;
    std::vector<float> silence;
    // Application tap: one stream per playback stream of the application.
    std::optional<CapturableApplication> selectedApplication;
    std::vector<std::uint32_t> processIDs;
    std::unique_ptr<StreamMixer> mixer;
    std::map<std::uint32_t, StreamRecording> streams;
    bool started = false;
    PulseClient::Watch listeners;

    void close() {
        // Dropping the watch first stops new server events from posting checks or refreshes while
        // the rest is torn down.
        listeners.reset();
        if (monitor) monitor->close();
        for (auto& [id, recording] : streams) recording.stream->close();
        started = false;
        // Nothing queued before this point is delivered after close returns.
        if (relay) relay->deactivate();
        // Freed only after the relay is inactive, so no queued check still reaches the recordings
        // or the client through the raw pointer.
        monitor.reset();
        streams.clear();
        relay.reset();
        mixer.reset();
        client.reset();
        processIDs.clear();
        sinkIndex = 0;
    }
    ~TapResources() { close(); }
};

PlaybackStreamTap::PlaybackStreamTap() : control_(std::make_unique<SerialQueue>("ondine-tapctl")) {}

PlaybackStreamTap::~PlaybackStreamTap() {
    stop();
    control_.reset();
}

void PlaybackStreamTap::stop() {
    // Set before taking the lock, so a start that is waiting on operation_, or is still setting
    // up, sees it and cancels.
    stopped_ = true;
    const std::lock_guard operation(operation_);
    // Destroying the resources runs close; with nothing running this is a no-op, which makes stop
    // idempotent.
    resources_.reset();
}

std::vector<std::uint32_t> PlaybackStreamTap::processes(PulseClient& client, const CapturableApplication& application) {
    std::vector<PulseSinkInputInfo> streams;
    std::vector<PulseClientInfo> clients;
    try {
        streams = client.sinkInputs();
    } catch (const PulseError& error) {
        throw TapError::failed("Finding application audio", error);
    }
    try {
        clients = client.clients();
    } catch (const PulseError& error) {
        throw TapError::failed("Reading application audio clients", error);
    }
    std::vector<std::uint32_t> ids;
    for (const auto& stream : streams) {
        const PulseProperties properties = CapturableApplication::programOf(stream, clients);
        const auto pid = properties.find("application.process.id");
        // A pid of zero or less never matches by process id, so only the identifier can select the
        // stream.
        const bool samePid = application.pid > 0 && pid != properties.end() &&
                             pid->second == std::to_string(application.pid);
        if (samePid || CapturableApplication::identifierOf(properties) == application.id) ids.push_back(stream.index);
    }
    // Sorted so that refreshApplication can compare lists with == and look ids up with
    // binary_search.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void PlaybackStreamTap::start(const std::optional<CapturableApplication>& application, OnBuffer onBuffer,
                       OnFailure onFailure) {
    // Checked once before waiting on the lock and again after it, so a stop that arrived in either
    // window cancels the start.
    if (stopped_) throw TaskCancelled();
    const std::lock_guard operation(operation_);
    if (stopped_) throw TaskCancelled();
    if (resources_) throw TapError(std::string(TapError::alreadyActive));

    // A failed setup destroys these, which closes whatever was made.
    auto resources = std::make_unique<TapResources>();
    // A copy is kept here because the original is moved into the relay below, and
    // refreshApplication reports its own failures through this one.
    resources->onFailure = onFailure;
    try {
        resources->client = PulseClient::connect();
    } catch (const PulseError& error) {
        throw TapError::failed(application ? "Finding application audio" : "Creating the system audio tap", error);
    }
    const double rate = application ? applicationRate(*resources, *application) : outputRate(*resources);
    // Written as a negation so that a NaN rate is rejected as well as zero or a negative one.
    if (!(rate > 0)) throw TapError(std::string(TapError::unsupportedFormat));
    // One channel of non-interleaved 32-bit float at the output's rate; the monitor and every
    // application recording ask the server for this format.
    resources->relay = std::make_unique<TapRelay>(AudioFormat{rate, 1, AudioFormat::SampleType::float32, false},
                                                  std::move(onBuffer), std::move(onFailure));
    if (application) setUpApplication(*resources, *application);
    else setUpSystem(*resources);
    resources->started = true;
    // A stop during setup leaves resources local, so it is destroyed on the throw and closes
    // whatever was opened.
    if (stopped_) throw TaskCancelled();
    // Published only once fully set up; a refresh that ran before this found no resources and
    // returned.
    resources_ = std::move(resources);
    // Streams that started while the tap was being set up join now.
    if (application) control_->post([this] { refreshApplication(); });
}

double PlaybackStreamTap::outputRate(TapResources& resources) {
    PulseSinkInfo sink;
    try {
        const auto server = resources.client->serverInfo();
        // An empty default sink name is reported as no output; it is thrown before any server
        // lookup by name.
        if (server.defaultSinkName.empty()) throw TapError(std::string(TapError::noOutput));
        sink = resources.client->sink(server.defaultSinkName);
    } catch (const PulseError& error) {
        if (error.isNoSuchEntity()) throw TapError(std::string(TapError::noOutput));
        throw TapError::failed("Creating the system audio tap", error);
    }
    // Without a monitor source there is nothing to record, so setup stops here rather than in
    // record().
    if (sink.monitorSourceName.empty()) throw TapError("The system audio tap has no active input stream.");
    resources.sinkName = sink.name;
    resources.sinkIndex = sink.index;
    resources.monitorName = sink.monitorSourceName;
    return sink.sampleSpec.sampleRate;
}

// Fills processIDs as a side effect, and setUpApplication opens exactly those streams.
double PlaybackStreamTap::applicationRate(TapResources& resources, const CapturableApplication& application) {
    resources.selectedApplication = application;
    resources.processIDs = processes(*resources.client, application);
    if (resources.processIDs.empty()) throw TapError(TapError::playAudioIn(application.name));
    // The mix runs at the rate of the output the application plays to.
    try {
        const auto streams = resources.client->sinkInputs();
        const auto first = std::find_if(streams.begin(), streams.end(), [&](const auto& stream) {
            // processIDs is sorted, so the mix takes the rate of the output behind the stream with
            // the lowest index; for example, with streams 12 and 15 it takes the rate of 12's
            // sink.
            return stream.index == resources.processIDs.front();
        });
        if (first == streams.end()) throw TapError(TapError::playAudioIn(application.name));
        return resources.client->sink(first->sink).sampleSpec.sampleRate;
    } catch (const PulseError& error) {
        // The stream or its sink vanished between the two reads; this is reported as the same
        // "play audio" sentence as finding no stream.
        if (error.isNoSuchEntity()) throw TapError(TapError::playAudioIn(application.name));
        throw TapError::failed("Reading the audio format", error);
    }
}

void PlaybackStreamTap::setUpSystem(TapResources& resources) {
    listen(resources);
    PulseClient::RecordOptions options;
    options.source = resources.monitorName;
    options.format = resources.relay->format();
    options.fragmentFrames = kFragmentFrames;
    // Starts corked and is uncorked only after record has returned and resources.monitor is set.
    options.startCorked = true;
    options.streamName = "Ondine system audio";
    // A buffer of zeros that stands in for the audio of a recording gap.
    resources.silence.assign(kFragmentFrames, 0.0f);
    // A raw pointer: the callbacks stop before close frees the relay and the client.
    TapResources* held = &resources;
    try {
        resources.monitor = resources.client->record(
            options,
            [held](const std::byte* data, std::size_t size) {
                // One channel of float, so bytes divided by four give frames; for example 4096
                // bytes are 1024 frames.
                auto frames = static_cast<std::uint32_t>(size / sizeof(float));
                if (data) {
                    held->relay->receive(data, frames);
                    return;
                }
                // A gap in the recording is silence, a fragment at a time.
                while (frames > 0) {
                    const auto part = std::min<std::uint32_t>(frames, kFragmentFrames);
                    held->relay->receive(held->silence.data(), part);
                    frames -= part;
                }
            },
            [held](const std::string&) {
                // The monitor went away or was moved: the output changed,
                // unless the whole server went, which is reported by itself.
                TapRelay* relay = held->relay.get();
                // When the connection itself dropped, the watch's serverLost event reports it with
                // the server's reason, so this callback stays silent.
                if (!held->client->isConnected()) return;
                // Posted rather than reported here, because report may only run on the delivery
                // thread, where it is ordered with the buffers.
                relay->post([relay] { relay->report(std::string(TapError::outputChanged)); });
            });
    } catch (const PulseError& error) {
        throw TapError::failed("Attaching the audio input", error);
    }
    try {
        resources.monitor->uncork();
    } catch (const PulseError& error) {
        throw TapError::failed("Starting system audio", error);
    }
}

void PlaybackStreamTap::setUpApplication(TapResources& resources, const CapturableApplication& application) {
    TapRelay* relay = resources.relay.get();
    // Example: at 48000 Hz, 0.1 seconds gives a limit of 4800 frames.
    const auto lagLimit = static_cast<std::uint32_t>(relay->format().sampleRate * kMixLagSeconds);
    resources.mixer = std::make_unique<StreamMixer>(
        lagLimit, [relay](const float* samples, std::uint32_t frames) { relay->receive(samples, frames); });
    // Watching starts before the streams are opened, so a stream that ends or appears during setup
    // still leads to a refresh.
    listen(resources);
    std::vector<std::uint32_t> attached;
    for (const std::uint32_t id : resources.processIDs) {
        try {
            // Opened corked, so no stream feeds the mixer until every stream has been attached.
            openStream(resources, id, true);
            attached.push_back(id);
        } catch (const PulseError& error) {
            // A stream that ended meanwhile is simply not part of the mix.
            if (error.isNoSuchEntity()) continue;
            throw TapError::failed("Attaching the audio input", error);
        }
    }
    if (attached.empty()) throw TapError(TapError::playAudioIn(application.name));
    // Only the streams that were really opened are remembered; refreshApplication compares against
    // this list.
    resources.processIDs = attached;
    for (const auto& [id, recording] : resources.streams) {
        try {
            recording.stream->uncork();
        } catch (const PulseError& error) {
            // A stream that ended after it was opened is skipped, and its recording's end callback
            // triggers a refresh.
            if (error.isNoSuchEntity()) continue;
            throw TapError::failed("Starting system audio", error);
        }
    }
}

void PlaybackStreamTap::listen(TapResources& resources) {
    TapResources* held = &resources;
    const bool application = resources.selectedApplication.has_value();
    try {
        // Runs on the server's loop thread, so it does nothing that blocks and only posts work to
        // other threads.
        resources.listeners = resources.client->watch([this, held, application](const PulseEvent& event) {
            TapRelay* relay = held->relay.get();
            if (event.kind == PulseEvent::Kind::serverLost) {
                relay->post([relay, message = lostMessage(event.error)] { relay->report(message); });
                return;
            }
            if (application) {
                // Any change to any playback stream posts a refresh, which reads the full list and
                // decides what changed.
                if (event.facility == PulseEvent::Facility::sinkInput) control_->post([this] { refreshApplication(); });
                return;
            }
            const bool outputEvent = event.facility == PulseEvent::Facility::server ||
                                     (event.facility == PulseEvent::Facility::sink && event.index == held->sinkIndex);
            if (!outputEvent) return;
            // Reading the server's state blocks, so it happens on the relay's thread.
            relay->post([relay, held] {
                try {
                    const auto server = held->client->serverInfo();
                    if (server.defaultSinkName != held->sinkName) {
                        relay->report(std::string(TapError::outputChanged));
                        return;
                    }
                    (void)held->client->sink(held->sinkName);
                } catch (const PulseError& error) {
                    if (error.isNoSuchEntity()) relay->report(std::string(TapError::outputChanged));
                    // Anything else is the connection going away, which is reported by itself.
                }
            });
        });
    } catch (const PulseError& error) {
        throw TapError::failed("Monitoring the audio output", error);
    }
}

void PlaybackStreamTap::openStream(TapResources& resources, std::uint32_t sinkInput, bool corked) {
    StreamMixer* mixer = resources.mixer.get();
    // Registered before the recording exists, because push ignores ids the mixer does not know;
    // the loop lock keeps the loop thread out of the mixer meanwhile.
    resources.client->withLoopLocked([&] { mixer->addStream(sinkInput); });
    PulseClient::RecordOptions options;
    options.sinkInput = sinkInput;
    options.format = resources.relay->format();
    // Interleaved is requested explicitly for these recordings, though the format still has one
    // channel.
    options.format.interleaved = true;
    options.fragmentFrames = kFragmentFrames;
    options.startCorked = corked;
    options.streamName = "Ondine · " + resources.selectedApplication->name;
    StreamRecording recording;
    try {
        recording.stream = resources.client->record(
            options,
            [mixer, sinkInput](const std::byte* data, std::size_t size) {
                // Null data from the server reaches push as null samples, which the mixer turns
                // into that many frames of silence.
                mixer->push(sinkInput, reinterpret_cast<const float*>(data),
                            static_cast<std::uint32_t>(size / sizeof(float)));
            },
            [this, ended = recording.ended](const std::string&) {
                // Marks the recording as ended for the next refresh, which records the stream
                // again if it still exists.
                ended->store(true);
                control_->post([this] { refreshApplication(); });
            });
        resources.streams[sinkInput] = std::move(recording);
    } catch (...) {
        // Undoes the registration above so that a failed stream leaves no entry that would stall
        // the mix.
        resources.streams.erase(sinkInput);
        resources.client->withLoopLocked([&] { mixer->removeStream(sinkInput); });
        throw;
    }
}

void PlaybackStreamTap::closeStream(TapResources& resources, std::uint32_t sinkInput) {
    const auto found = resources.streams.find(sinkInput);
    if (found == resources.streams.end()) return;
    // The recording is closed before the mixer drops the stream, so no push for this id comes
    // after its removal.
    found->second.stream->close();
    resources.streams.erase(found);
    // removeStream also mixes whatever the remaining streams now have ready.
    resources.client->withLoopLocked([&] { resources.mixer->removeStream(sinkInput); });
}

void PlaybackStreamTap::refreshApplication() {
    const std::lock_guard operation(operation_);
    TapResources* resources = resources_.get();
    // Returns for a system tap, after stop, and during setup, because started is only set at its
    // end.
    if (!resources || !resources->selectedApplication || !resources->started) return;
    const CapturableApplication& application = *resources->selectedApplication;
    try {
        const auto ids = processes(*resources->client, application);
        const bool recordingEnded = std::any_of(resources->streams.begin(), resources->streams.end(),
                                                [](const auto& entry) { return entry.second.ended->load(); });
        // Nothing to do when the sorted lists match and no recording ended; this is the common
        // case for events about other applications.
        if (ids == resources->processIDs && !recordingEnded) return;
        for (const std::uint32_t id : resources->processIDs) {
            // Streams that left the server are closed first, so their audio no longer holds back
            // the mix.
            if (!std::binary_search(ids.begin(), ids.end(), id)) closeStream(*resources, id);
        }
        std::vector<std::uint32_t> attached;
        for (const std::uint32_t id : ids) {
            if (const auto found = resources->streams.find(id); found != resources->streams.end()) {
                if (!found->second.ended->load()) {
                    attached.push_back(id);
                    continue;
                }
                // The stream lives on but its recording ended: it moved to
                // another output, where it is recorded from now on.
                closeStream(*resources, id);
            }
            try {
                // New streams open uncorked, because the mix is already running.
                openStream(*resources, id, false);
                attached.push_back(id);
            } catch (const PulseError& error) {
                if (error.isNoSuchEntity()) continue;  // gone again already
                throw TapError::failed("Updating audio for " + application.name, error);
            }
        }
        // Example: with processIDs {12, 15}, the server now listing {15, 20}, and 15's recording
        // ended: 12 is closed, 15 is closed and reopened, 20 is opened, giving {15, 20}.
        resources->processIDs = std::move(attached);
    } catch (const TapError& error) {
        // Losing the server is reported once, by the listener; the tap keeps
        // running after any other failure here.
        if (resources->client->isConnected() && resources->onFailure) resources->onFailure(error.message());
    }
}

}  // namespace ondine
