/*
 * Opens an audio file through a POSIX descriptor and reads it with libsndfile into non-interleaved
 * float buffers. The constructor checks the descriptor's file type and size, hands it to
 * libsndfile, and validates the header before recording format_ and length_. read() then advances
 * position_ toward length_, reading mono audio directly and staging multichannel audio in
 * interleaved_ to split it into channels. Every open or read failure becomes an AudioFileError
 * whose Kind and sentence name the file.
 */
#include "platform/AudioFileReader.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace ondine {
namespace {

// Frames deinterleaved per pass, so a large read needs no large staging area.
constexpr std::uint32_t stagingFrames = 4096;

// Only the file name is quoted, so messages do not show the folder.
std::string quoted(const std::filesystem::path& path) {
    return "“" + path.filename().string() + "”";
}

// errno decides the sentence: ENOENT or ENOTDIR means missing, EISDIR a folder, and any other
// value is shown through strerror.
AudioFileError openError(const std::filesystem::path& path, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return {AudioFileError::Kind::cannotOpen, "The audio file " + quoted(path) + " doesn’t exist."};
    if (error == EISDIR) return {AudioFileError::Kind::cannotOpen, quoted(path) + " is a folder, not an audio file."};
    return {AudioFileError::Kind::cannotOpen,
            "The audio file " + quoted(path) + " could not be opened (" + std::strerror(error) + ")."};
}

}  // namespace

void AudioFileReader::FileCloser::operator()(sf_private_tag* file) const {
    sf_close(file);
}

// The source is left at -1, so only one Descriptor ever closes the descriptor.
AudioFileReader::Descriptor::Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

AudioFileReader::Descriptor& AudioFileReader::Descriptor::operator=(Descriptor&& other) noexcept {
    // The self-move check keeps the object from closing its own descriptor.
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

AudioFileReader::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : path_(path) {
    // Non-blocking, so a FIFO swapped in for the file cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is read at once, before any other call can change it.
    if (fd < 0) throw openError(path, errno);
    // The descriptor is owned before the checks below, so any throw closes it.
    descriptor_ = Descriptor(fd);
    struct stat status {};
    // fstat examines the opened descriptor, so the checks apply to the file that was actually
    // opened.
    if (::fstat(fd, &status) != 0) throw openError(path, errno);
    if (S_ISDIR(status.st_mode)) throw openError(path, EISDIR);
    // FIFOs, devices and sockets are reported as not audio.
    if (!S_ISREG(status.st_mode))
        throw AudioFileError(AudioFileError::Kind::notAudio, quoted(path) + " is not an audio file.");
    if (status.st_size == 0) throw AudioFileError(AudioFileError::Kind::corrupt, "The audio file " + quoted(path) + " is empty.");

    SF_INFO info{};
    // The descriptor stays ours (close_desc false): libsndfile's handling of it
    // on a failed open differs between its failure paths.
    file_.reset(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file_) {
        // With a null handle, sf_error reports the error of the last failed open.
        const int error = sf_error(nullptr);
        if (error == SF_ERR_UNRECOGNISED_FORMAT)
            throw AudioFileError(AudioFileError::Kind::notAudio, quoted(path) + " is not in an audio format Ondine can read.");
        throw AudioFileError::corrupt(path);
    }
    if (info.channels <= 0)
        throw AudioFileError(AudioFileError::Kind::corrupt, "The audio file " + quoted(path) + " has no audio channels.");
    // A rate outside 1000 to 768000 Hz, for example 500 Hz, is treated as a damaged header.
    if (info.samplerate < minimumSampleRate || info.samplerate > maximumSampleRate)
        throw AudioFileError(AudioFileError::Kind::corrupt, "The audio file " + quoted(path) +
                                                                " declares an unusable sample rate of " +
                                                                std::to_string(info.samplerate) + " Hz.");
    if (info.frames < 0) throw AudioFileError::corrupt(path);

    format_ = AudioFormat{static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels),
                          AudioFormat::SampleType::float32, false};
    length_ = info.frames;
}

AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::read(AudioBuffer& buffer) {
    if (buffer.format() != format_) throw std::invalid_argument("the buffer is not in the file's processing format");
    // wanted is the smaller of capacity and frames left: capacity 16384, length 100000 and
    // position 90000 give 10000. The cast is exact because the result never exceeds the capacity.
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(std::min<std::int64_t>(buffer.frameCapacity(), length_ - position_));
    // The frame length is set before writing so each channel's span covers the frames to be
    // filled.
    buffer.setFrameLength(wanted);
    if (wanted == 0) return;

    const std::uint32_t channels = format_.channelCount;
    std::uint32_t got = 0;
    if (channels == 1) {
        got = static_cast<std::uint32_t>(sf_readf_float(file_.get(), buffer.samples<float>(0).data(), wanted));
    } else {
        // Staging holds at most 4096 frames of all channels, whatever the read size.
        interleaved_.resize(static_cast<std::size_t>(std::min(wanted, stagingFrames)) * channels);
        while (got < wanted) {
            const std::uint32_t pass = std::min(wanted - got, stagingFrames);
            const auto read = static_cast<std::uint32_t>(sf_readf_float(file_.get(), interleaved_.data(), pass));
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* out = buffer.samples<float>(c).data() + got;
                // Sample c of staged frame f sits at index f × channels + c.
                for (std::uint32_t f = 0; f < read; ++f) out[f] = interleaved_[static_cast<std::size_t>(f) * channels + c];
            }
            got += read;
            // A short pass means the file ran out early, so no further pass is tried.
            if (read < pass) break;
        }
    }
    // The frame length drops to what was actually read before any error is raised.
    buffer.setFrameLength(got);
    position_ += got;
    // A short read hands over what there was; the next one finds nothing and
    // reports the damage.
    if (got == 0) throw AudioFileError::corrupt(path_);
}

}  // namespace ondine
