/*
 * Measures importing a 1 GiB model file against a plain sha256sum pass over the same file. BigFile
 * writes the data once on first use and records its SHA-256. store() builds a ModelStore whose
 * catalogue expects that exact size and hash for the base model. Both benchmarks call bigFile()
 * before their timed loops, so creating the file is never part of a measurement.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Sha256.h"
#include "whisper/models/ModelStore.h"

namespace {

// 2^30 bytes; at 8 MiB per chunk the writing loop in BigFile runs 128 times.
constexpr std::uint64_t kSize = std::uint64_t{1} << 30;

// The 1 GiB file lives beside this program in the build tree and is deleted
// when the program ends.
struct BigFile {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::string sha256;

    BigFile() {
        // Resolving /proc/self/exe gives the running program's real path, which is Linux-specific.
        folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "whisper-store-data";
        // Clears anything left by an earlier run that did not reach the destructor.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = folder / "model-1GiB.bin";
        // Fast pseudo-random contents (xorshift), hashed as they are written.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("The benchmark file could not be created.");
        ondine::Sha256 hasher;
        std::vector<std::uint64_t> chunk(1 << 20);
        std::uint64_t state = 0x9e3779b97f4a7c15u;
        for (std::uint64_t written = 0; written < kSize; written += chunk.size() * 8) {
            for (auto& word : chunk) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            // The same bytes go to the hasher and to the file, so the file never has to be read
            // back to learn its hash.
            hasher.update(chunk.data(), chunk.size() * 8);
            if (::write(fd, chunk.data(), chunk.size() * 8) != static_cast<ssize_t>(chunk.size() * 8)) {
                throw std::runtime_error("The benchmark file could not be written.");
            }
        }
        ::close(fd);
        // This hash is what store() puts into the catalogue, so importNow's verification of the
        // copy can pass.
        sha256 = hasher.finishHex();
    }
    ~BigFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

BigFile& bigFile() {
    // A function-local static is built on the first call and destroyed at program exit, which
    // deletes the folder.
    static BigFile file;
    return file;
}

ondine::ModelStore store() {
    const BigFile& big = bigFile();
    std::array<ondine::ModelFile, 4> files;
    // Each enumerator also serves as the index into the four-entry array.
    for (const auto model : ondine::WhisperModel::allCases) {
        const ondine::WhisperModel m(model);
        files[model] = {std::string(m.title()), m.filename(), m.byteCount(), std::string(m.sha256())};
    }
    // Only the base entry is changed, so importing as base checks the copy against the generated
    // file.
    files[ondine::WhisperModel::base].byteCount = kSize;
    files[ondine::WhisperModel::base].sha256 = big.sha256;
    return ondine::ModelStore(ondine::ModelCatalogue("http://127.0.0.1/", "r", files), big.folder / "Models");
}

// The baseline: coreutils' sha256sum over the same file in the same run.
void BM_Sha256sum1GiB(benchmark::State& state) {
    const std::string command = "sha256sum '" + bigFile().file.string() + "' > /dev/null";
    for (auto _ : state) {
        // UseRealTime is needed because the hashing happens in a child process, outside this
        // process's CPU time.
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
}
BENCHMARK(BM_Sha256sum1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Copy, hash, flush and rename, as importing a model does.
void BM_ImportAndVerify1GiB(benchmark::State& state) {
    const ondine::ModelStore models = store();
    for (auto _ : state) {
        const auto installed = models.importNow(bigFile().file, ondine::WhisperModel::base, {}, {});
        // Deleting the installed copy is left out of the timing, yet it is needed so every
        // iteration imports into an empty slot.
        state.PauseTiming();
        std::filesystem::remove(installed);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportAndVerify1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
