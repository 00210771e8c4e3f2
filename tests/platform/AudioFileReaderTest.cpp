/*
 * Tests AudioFileReader against files written with libsndfile and against hand-built WAV bytes.
 * The fixture gives each test its own temporary folder, where the input file is created, opened
 * with AudioFileReader and read into AudioBuffer chunks sized to split the file unevenly. Decoded
 * samples are compared exactly with sampleAt. Errors are checked by their AudioFileError kind and
 * message, and failed opens are checked for leaked file descriptors. The damaged-file cases check
 * that readable audio arrives before the damage is reported, or that the length shrinks to the
 * bytes present.
 */
#include "platform/AudioFileReader.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ondine {
namespace {

namespace fs = std::filesystem;

class AudioFileReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent test processes and
        // different tests get separate folders. remove_all first clears anything left by an
        // earlier run that stopped before TearDown.
        folder_ = fs::temp_directory_path() / ("ondine-audio-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes `frames` interleaved frames with libsndfile.
    fs::path writeAudio(const std::string& name, int format, int rate, int channels, const std::vector<float>& interleaved) {
        const fs::path path = folder_ / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        // sf_open completes the rest of info. The frame count given to sf_writef_float is the
        // sample count divided by channels, so 2500 stereo frames are 5000 floats.
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file == nullptr) return path;
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
        sf_close(file);
        return path;
    }

    fs::path writeBytes(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path folder_;
};

// A 16-bit PCM WAV header as a damaged or hand-made file might carry it.
std::string wavBytes(std::uint16_t channels, std::uint32_t rate, std::uint32_t declaredDataBytes, std::uint32_t actualDataBytes) {
    std::string out;
    // Both helpers append integers least significant byte first, the byte order of RIFF headers;
    // u16(16) appends 0x10 then 0x00.
    const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff); };
    const auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff); };
    out += "RIFF";
    // The RIFF size counts everything after itself: 4 bytes of WAVE tag, 24 of fmt chunk and 8 of
    // data chunk header make 36, plus the declared data size.
    u32(36 + declaredDataBytes);
    out += "WAVEfmt ";
    // The fmt body is 16 bytes: format code 1 for integer PCM, channel count, rate, bytes per
    // second and bytes per frame at two bytes per sample, then 16 bits per sample. Cutting the
    // result at 30 bytes ends it inside the bytes-per-second field.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out += "data";
    // The declared and actual data sizes may differ. Every data byte is 0x01, so each 16-bit
    // sample reads as 0x0101.
    u32(declaredDataBytes);
    out += std::string(actualDataBytes, '\x01');
    return out;
}

// A distinct, exactly representable value per frame and channel.
float sampleAt(std::size_t frame, int channel) {
    // frame % 2000 - 1000 lies in [-1000, 999], and times channel + 1 (at most 3 here) stays
    // within 3000 in magnitude. Divided by 4096, the values are below 1 and are multiples of
    // 1/4096, so they are exact in float and in 16-bit PCM. Frame 0 of channel 1 is -2000/4096.
    return static_cast<float>((static_cast<int>(frame % 2000) - 1000) * (channel + 1)) / 4096.0f;
}

struct FileCase {
    const char* name;
    int format;
    int rate;
    int channels;
    std::uint32_t frames;
    // capacity is the number of frames the AudioBuffer holds, so each read returns at most this
    // many.
    std::uint32_t capacity;
};

TEST_F(AudioFileReaderTest, ReadsFilesInTheirProcessingFormatChunkByChunk) {
    const FileCase cases[] = {
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2500, 1000},
        {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 4410, 4096},
        {"surround.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 3, 12000, 5000},  // more than one staging pass
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> interleaved;
        for (std::size_t f = 0; f < c.frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch) interleaved.push_back(sampleAt(f, ch));
        AudioFileReader reader(writeAudio(c.name, c.format, c.rate, c.channels, interleaved));

        // Whatever the stored encoding (16-bit or 24-bit integers, or floats), the processing
        // format is 32-bit float at the file's own rate and channel count.
        EXPECT_EQ(reader.processingFormat(), (AudioFormat{static_cast<double>(c.rate), static_cast<std::uint32_t>(c.channels),
                                                          AudioFormat::SampleType::float32, false}));
        EXPECT_EQ(reader.sampleRate(), c.rate);
        EXPECT_EQ(reader.length(), c.frames);
        EXPECT_EQ(reader.framePosition(), 0);

        AudioBuffer buffer(reader.processingFormat(), c.capacity);
        std::size_t frame = 0;
        // Stopping on framePosition rather than on an empty read checks that the position advances
        // by exactly the frames delivered.
        while (reader.framePosition() < reader.length()) {
            reader.read(buffer);
            // The reads come out as 1000, 1000 and 500 frames for stereo.wav, 4096 and 314 for
            // mono.flac, and 5000, 5000 and 2000 for surround.wav.
            ASSERT_EQ(buffer.frameLength(), std::min<std::size_t>(c.capacity, c.frames - frame));
            for (int ch = 0; ch < c.channels; ++ch) {
                const auto samples = buffer.samples<float>(static_cast<std::uint32_t>(ch));
                for (std::size_t f = 0; f < samples.size(); ++f) ASSERT_EQ(samples[f], sampleAt(frame + f, ch)) << "frame " << frame + f;
            }
            frame += buffer.frameLength();
            EXPECT_EQ(reader.framePosition(), static_cast<std::int64_t>(frame));
        }
        reader.read(buffer);
        EXPECT_EQ(buffer.frameLength(), 0u);  // the end is not an error
    }
}

TEST_F(AudioFileReaderTest, BadFilesGiveOneClearSentence) {
    fs::create_directory(folder_ / "folder.wav");
    using Kind = AudioFileError::Kind;
    // Missing paths, a missing parent folder and a directory are cannotOpen. An empty file, a cut
    // header, zero channels and implausible rates are corrupt. Text with no audio header is
    // notAudio.
    const struct {
        fs::path path;
        Kind kind;
    } cases[] = {
        {folder_ / "missing.wav", Kind::cannotOpen},
        {folder_ / "no-such-folder" / "missing.wav", Kind::cannotOpen},
        {folder_ / "folder.wav", Kind::cannotOpen},
        {writeBytes("empty.wav", ""), Kind::corrupt},
        {writeBytes("notes.wav", "These are meeting notes, not a recording.\n"), Kind::notAudio},
        {writeBytes("cut-header.wav", wavBytes(1, 16000, 200, 200).substr(0, 30)), Kind::corrupt},
        {writeBytes("no-channels.wav", wavBytes(0, 16000, 200, 200)), Kind::corrupt},
        {writeBytes("rate-zero.wav", wavBytes(1, 0, 200, 200)), Kind::corrupt},
        {writeBytes("rate-ten-megahertz.wav", wavBytes(1, 10'000'000, 200, 200)), Kind::corrupt},
        {writeBytes("rate-one.wav", wavBytes(1, 1, 200, 200)), Kind::corrupt},
    };
    // Counts the entries of /proc/self/fd, the process's open descriptors. The iterator's own
    // descriptor is counted in both calls, so the two counts compare fairly.
    const auto openDescriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    const auto descriptorsBefore = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            // Every case must throw from the constructor; reaching the next line means the file
            // was accepted.
            AudioFileReader reader(c.path);
            ADD_FAILURE() << "opened";
        } catch (const AudioFileError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), c.kind) << message;
            // Together these checks require a single sentence that names the file: the filename, a
            // closing full stop and no line break.
            EXPECT_NE(message.find(c.path.filename().string()), std::string::npos) << message;
            EXPECT_EQ(message.back(), '.');
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);  // failed opens leave nothing open
}

TEST_F(AudioFileReaderTest, TruncatedFlacHandsOverWhatItHasThenReportsTheDamage) {
    // 48000 mono frames at 48000 Hz make one second of 16-bit FLAC.
    std::vector<float> samples(48000);
    for (std::size_t f = 0; f < samples.size(); ++f) samples[f] = sampleAt(f, 0);
    const fs::path whole = writeAudio("whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, samples);
    const auto size = fs::file_size(whole);
    fs::copy_file(whole, folder_ / "cut.flac");
    // Halving the byte size keeps the header and only some of the encoded frames, while the
    // header's frame count stays 48000.
    fs::resize_file(folder_ / "cut.flac", size / 2);

    AudioFileReader reader(folder_ / "cut.flac");
    EXPECT_EQ(reader.length(), 48000);  // the header still promises the whole second
    AudioBuffer buffer(reader.processingFormat(), 1024);
    std::size_t frames = 0;
    try {
        // The loop leaves only through the expected exception or a failed assertion, because an
        // empty read fails ASSERT_GT.
        for (;;) {
            reader.read(buffer);
            ASSERT_GT(buffer.frameLength(), 0u) << "the end came without an error";
            const auto got = buffer.samples<float>(0);
            for (std::size_t f = 0; f < got.size(); ++f) ASSERT_EQ(got[f], samples[frames + f]);
            frames += got.size();
        }
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::corrupt);
        EXPECT_EQ(std::string(error.what()), "The audio file “cut.flac” is truncated or damaged.");
    }
    // Some audio must arrive before the error, and less than the whole second.
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 48000u);
}

TEST_F(AudioFileReaderTest, WavWithShortDataChunkReadsTheFramesItHas) {
    // A recording cut off before its header was finalised: the data that is
    // there is the user's audio.
    AudioFileReader reader(writeBytes("interrupted.wav", wavBytes(1, 16000, 100000, 400)));
    // 400 data bytes of mono 16-bit audio are 200 frames. The header declares 100000 bytes, which
    // would be 50000 frames, but the length follows the bytes actually present.
    EXPECT_EQ(reader.length(), 200);
    AudioBuffer buffer(reader.processingFormat(), 1000);
    reader.read(buffer);
    EXPECT_EQ(buffer.frameLength(), 200u);
    // The first sample is the bytes 0x01 0x01 taken as a 16-bit integer and scaled to float by
    // 1/32768.
    EXPECT_EQ(buffer.samples<float>(0)[0], 0x0101 / 32768.0f);
}

}  // namespace
}  // namespace ondine
