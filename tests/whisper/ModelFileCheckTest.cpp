// Broken model files must make ond_whisper_open return null: never abort the
// process, read out of bounds or leak (this suite also runs under ASan).

#include "ModelBytes.h"

#include "whisper/bridge/ModelFileCheck.h"
#include "whisper/bridge/OndWhisper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <unistd.h>

namespace ondine {
namespace {

namespace fs = std::filesystem;
using test::ModelBytes;
using test::ModelShape;
using test::skeletonModel;

// Each test gets an empty folder of its own under the temp directory, named from the process id
// and the test name, and loses it in TearDown.
class ModelFileCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("ondine-model-check-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id before the folder is
        // created.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string &name, const std::string &bytes) {
        const fs::path path = folder_ / name;
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so its bytes are written before the path is handed to a loader.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    fs::path folder_;
};

// Overwrites four bytes at offset at, in host byte order, instead of appending like the helper in
// ModelBytes.h. at + 4 must not exceed the string's size.
void putInt(std::string &bytes, std::size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST_F(ModelFileCheckTest, SoundSkeletonPassesAndOpens) {
    const std::string path = write("sound.bin", skeletonModel().bytes);
    const ModelFileCheck check = checkModelFile(path);
    // check.problem is printed only when the check fails.
    EXPECT_TRUE(check.sound) << check.problem;
    // The default vocabulary of 51865 counts as multilingual.
    EXPECT_TRUE(check.multilingual);
    EXPECT_EQ(check.audioLayers, 1);

    // use_gpu falls back to the CPU on a machine without a GPU.
    OndWhisper *w = ond_whisper_open(path.c_str(), true);
    // ASSERT returns on a null handle, so close is reached only for a handle that opened.
    ASSERT_NE(w, nullptr);
    // A single audio layer is not reported as large, unlike the 24 in LargeEncoderIsReported.
    EXPECT_FALSE(ond_whisper_large_model(w));
    ond_whisper_close(w);
}

TEST_F(ModelFileCheckTest, LargeEncoderIsReported) {
    ModelShape shape;
    // Only the audio layer count differs from the sound skeleton. 24 encoder blocks give 11 + 24 *
    // 15 + 24 = 395 tensors.
    shape.audioLayers = 24;
    const std::string path = write("deep.bin", skeletonModel(shape).bytes);
    OndWhisper *w = ond_whisper_open(path.c_str(), false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ond_whisper_large_model(w));
    ond_whisper_close(w);
}

TEST_F(ModelFileCheckTest, EnglishOnlyModelIsSoundButRefused) {
    ModelShape shape;
    // One less than the default. checkModelFile still finds the structure sound, but
    // ond_whisper_open must refuse the file.
    shape.vocabulary = 51864;
    const std::string path = write("english.bin", skeletonModel(shape).bytes);
    const ModelFileCheck check = checkModelFile(path);
    EXPECT_TRUE(check.sound) << check.problem;
    EXPECT_FALSE(check.multilingual);
    EXPECT_EQ(ond_whisper_open(path.c_str(), false), nullptr);
}

// One damaged variant: a name for SCOPED_TRACE and a function that derives the bytes from the
// sound skeleton or ignores it.
struct BrokenFile {
    const char *name;
    std::function<std::string(const ModelBytes &)> make;
};

// Keeps the first size bytes. For example, cut(m, 20) keeps the magic number and four of the
// eleven hyper-parameters. A cut at m.vocabularyAt + 9 keeps the token count, the first token's
// length and that token's single byte. A cut at m.tensorsAt + 6 stops inside the first header's
// name-length int.
std::string cut(const ModelBytes &m, std::size_t size) {
    return m.bytes.substr(0, size);
}

// Built once on first call and shared by both broken-file tests. A case added here is checked for
// refusal by ond_whisper_open and, unless skipped, for a named problem.
const std::vector<BrokenFile> &brokenFiles() {
    static const std::vector<BrokenFile> files = {
        {"empty", [](const ModelBytes &) { return std::string(); }},
        {"garbage",
         [](const ModelBytes &) {
             // Fixed seed, so the 4096 random bytes are the same on every run.
             std::mt19937 random(7);
             std::string bytes(4096, '\0');
             for (char &c : bytes) {
                 c = static_cast<char>(random());
             }
             return bytes;
         }},
        {"wrong magic",
         [](const ModelBytes &m) {
             std::string bytes = m.bytes;
             // Only the first byte of the magic number changes.
             bytes[0] = 'x';
             return bytes;
         }},
        {"cut in the hyper-parameters", [](const ModelBytes &m) { return cut(m, 20); }},
        {"cut in the mel filters", [](const ModelBytes &m) { return cut(m, m.filtersAt + 100); }},
        {"cut in the vocabulary", [](const ModelBytes &m) { return cut(m, m.vocabularyAt + 9); }},
        // whisper.cpp takes a file without tensors for an empty test model.
        {"cut before the tensors", [](const ModelBytes &m) { return cut(m, m.tensorsAt); }},
        {"cut in a tensor header", [](const ModelBytes &m) { return cut(m, m.tensorsAt + 6); }},
        // whisper.cpp loads a last tensor that is cut short as garbage weights.
        {"cut in the last tensor", [](const ModelBytes &m) { return cut(m, m.lastTensorDataAt + 3); }},
        {"one byte short", [](const ModelBytes &m) { return cut(m, m.bytes.size() - 1); }},
        {"trailing bytes", [](const ModelBytes &m) { return m.bytes + std::string(20, '\x01'); }},
        // whisper.cpp asserts on a weight type it cannot map.
        {"unknown file type",
         [](const ModelBytes &m) {
             std::string bytes = m.bytes;
             // Offset 44 is the eleventh hyper-parameter, the file type: four bytes of magic plus
             // ten ints come before it.
             putInt(bytes, 44, 4);
             return bytes;
         }},
        {"vocabulary size out of range",
         [](const ModelBytes &m) {
             std::string bytes = m.bytes;
             // Offset 4 is the first hyper-parameter, the vocabulary size, here set to 1073741824.
             putInt(bytes, 4, 1 << 30);
             return bytes;
         }},
        // whisper.cpp reads the dimensions into a four-entry array.
        {"tensor with five dimensions",
         [](const ModelBytes &m) {
             std::string bytes = m.bytes;
             // The first int of the first tensor header is its dimension count;
             // encoder.positional_embedding has two.
             putInt(bytes, m.tensorsAt, 5);
             return bytes;
         }},
        // Sound in structure, refused by whisper.cpp's own loader.
        {"tensor of the wrong shape",
         [](const ModelBytes &m) {
             std::string bytes = m.bytes;
             // conv1.weight's dimensions 3 and 80 become 1 and 240. Since 3 * 80 * n equals 1 *
             // 240 * n, the data size and every later offset stay unchanged.
             putInt(bytes, m.conv1DimsAt, 1);
             putInt(bytes, m.conv1DimsAt + 4, 240);
             return bytes;
         }},
        {"vocabulary without the blank token",
         [](const ModelBytes &) {
             ModelShape shape;
             // Built from a fresh skeleton, because the token list is chosen inside skeletonModel
             // rather than patched into the sound bytes.
             shape.blankToken = false;
             return skeletonModel(shape).bytes;
         }},
    };
    return files;
}

TEST_F(ModelFileCheckTest, BrokenFilesNeverOpen) {
    // One sound skeleton is built, and each case derives its own bytes from it. The running index
    // gives every case a distinct file name.
    const ModelBytes sound = skeletonModel();
    int index = 0;
    for (const BrokenFile &file : brokenFiles()) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(file.name);
        const std::string path = write("broken-" + std::to_string(index++) + ".bin", file.make(sound));
        // use_gpu is true, so the GPU-requesting path must also refuse every file.
        EXPECT_EQ(ond_whisper_open(path.c_str(), true), nullptr);
    }
}

TEST_F(ModelFileCheckTest, StructuralDamageIsNamed) {
    const ModelBytes sound = skeletonModel();
    int index = 0;
    for (const BrokenFile &file : brokenFiles()) {
        if (std::string(file.name) == "tensor of the wrong shape") {
            continue; // whisper.cpp's loader catches this one
        }
        SCOPED_TRACE(file.name);
        const ModelFileCheck check = checkModelFile(write("damaged-" + std::to_string(index++) + ".bin", file.make(sound)));
        // Every other case must be found unsound and carry a non-empty problem text.
        EXPECT_FALSE(check.sound);
        EXPECT_FALSE(check.problem.empty());
    }
}

TEST_F(ModelFileCheckTest, PathsThatAreNoFileNeverOpen) {
    // A null path, a directory and a missing file must each give null.
    EXPECT_EQ(ond_whisper_open(nullptr, false), nullptr);
    EXPECT_EQ(ond_whisper_open(folder_.c_str(), false), nullptr);
    EXPECT_EQ(ond_whisper_open((folder_ / "missing.bin").c_str(), false), nullptr);
    // checkModelFile must not call a directory sound.
    EXPECT_FALSE(checkModelFile(folder_.string()).sound);
    // ond_whisper_close must accept null.
    ond_whisper_close(nullptr);
}

} // namespace
} // namespace ondine
