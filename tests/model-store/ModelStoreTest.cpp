/*
 * Unit tests for the model catalogue, the installed-file lookup, the choice of sample model,
 * progress rounding and the blocking importNow of ModelStore. A model counts as installed when a
 * regular file of its catalogue size sits under its final name; for base, a rightly sized bundled
 * copy is preferred. Imports copy the user's file, check its size before reading it and hash it
 * chunk by chunk. A refused or cancelled import leaves no installed file or partial file behind.
 * ModelImportTest builds a store whose base entry is a random body and records each progress
 * fraction. Other tests use the product catalogue with sparse files, so no large data is written.
 */
#include "whisper/models/ModelStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "model-store/ModelStoreFixture.h"
#include "whisper/models/ModelDownloadProgress.h"
#include "whisper/models/ModelProgress.h"

namespace ondine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::partialFiles;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Each row fixes a raw value, title and exact byte count, in the order of WhisperModel::allCases.
TEST(WhisperModelTest, CatalogueNamesAndLocatesTheFourModels) {
    struct Case {
        std::string raw;
        std::string title;
        std::uint64_t bytes;
    };
    const std::vector<Case> cases{{"base", "Whisper Base", 147951465},
                                  {"small", "Whisper Small", 487601967},
                                  {"large-v3-q5_0", "Whisper Large v3 Q5", 1081140203},
                                  {"large-v3", "Whisper Large v3", 3095033483}};
    // A model added to allCases without a matching row fails here at once.
    ASSERT_EQ(cases.size(), WhisperModel::allCases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const WhisperModel model(WhisperModel::allCases[i]);
        EXPECT_EQ(model.rawValue(), cases[i].raw);
        EXPECT_EQ(WhisperModel::fromRawValue(cases[i].raw), model);
        EXPECT_EQ(model.title(), cases[i].title);
        EXPECT_EQ(model.byteCount(), cases[i].bytes);
        EXPECT_EQ(model.filename(), "ggml-" + cases[i].raw + ".bin");
        EXPECT_EQ(model.sha256().size(), 64u);
        // The catalogue's digest must agree with the model's own, so the two sources cannot drift
        // apart.
        EXPECT_EQ(ModelCatalogue::product().file(model).sha256, model.sha256());
        // The whole URL is fixed, so any change to the host, the repository or the path segment is
        // caught.
        EXPECT_EQ(ModelCatalogue::product().downloadURL(model),
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/362722b3fdcd2300b58a8286933ead1c48619667/ggml-" +
                      cases[i].raw + ".bin");
    }
    // Raw values must match exactly: a shorter name or a different letter case names no model.
    EXPECT_FALSE(WhisperModel::fromRawValue("large"));
    EXPECT_FALSE(WhisperModel::fromRawValue("Base"));
}

TEST(ModelStoreTest, InstalledMeansTheRightSizeAndPrefersTheBundledBase) {
    TemporaryFolder folder;
    const auto models = folder.path() / "Models";
    const auto bundled = folder.path() / "resources" / "ggml-base.bin";
    std::filesystem::create_directories(models);
    std::filesystem::create_directories(bundled.parent_path());
    // Base is 100 bytes in this catalogue; the third argument is the bundled copy's path.
    const ModelStore store(testing::testCatalogue("http://unused/", std::string(100, 'b')), models, bundled);

    EXPECT_FALSE(store.installedPath(WhisperModel::base));
    writeFile(models / "ggml-base.bin", std::string(99, 'b'));  // truncated
    EXPECT_FALSE(store.installedPath(WhisperModel::base));
    writeFile(models / "ggml-base.bin", std::string(100, 'x'));  // sized right: no digest is computed here
    EXPECT_EQ(store.installedPath(WhisperModel::base), models / "ggml-base.bin");
    writeFile(bundled, std::string(100, 'b'));
    // A rightly sized bundled copy wins over the one in the models folder.
    EXPECT_EQ(store.installedPath(WhisperModel::base), bundled);
    writeFile(bundled, std::string(101, 'b'));  // a wrongly sized bundled copy is ignored
    EXPECT_EQ(store.installedPath(WhisperModel::base), models / "ggml-base.bin");

    // Only base may come from the bundle; a folder under a model's name is not a model.
    writeFile(bundled.parent_path() / "ggml-small.bin", std::string(1001, 's'));
    // 1001 bytes is the size testCatalogue gives small (1000 plus its case value), yet it is
    // ignored because only base is looked for in the bundle.
    EXPECT_FALSE(store.installedPath(WhisperModel::small));
    std::filesystem::create_directories(models / "ggml-large-v3.bin");
    // A directory under a model's file name is not an installed model.
    EXPECT_FALSE(store.installedPath(WhisperModel::largeV3));
    writeFile(models / "ggml-small.bin", std::string(1001, 's'));
    EXPECT_EQ(store.installedPath(WhisperModel::small), models / "ggml-small.bin");
}

// The preferred model is chosen if installed, base otherwise, marked as a fallback; with neither
// installed, nothing is chosen, and a preferred base that is missing has no fallback.
TEST(ModelStoreTest, SampleSelectionFallsBackToBaseOnly) {
    using Selection = ModelStore::SampleSelection;
    struct Case {
        WhisperModel preferred;
        std::vector<WhisperModel> installed;
        std::optional<Selection> expected;
        std::string status;
    };
    const std::vector<Case> cases{
        {WhisperModel::small, {WhisperModel::small, WhisperModel::base}, Selection::selected(WhisperModel::small),
         "Whisper Small · Spanish sample"},
        {WhisperModel::small, {WhisperModel::base}, Selection::baseFallback(),
         "Whisper Base · Spanish sample (fallback)"},
        {WhisperModel::largeV3, {}, std::nullopt, ""},
        {WhisperModel::base, {WhisperModel::small}, std::nullopt, ""},
        {WhisperModel::base, {WhisperModel::base}, Selection::selected(WhisperModel::base),
         "Whisper Base · Spanish sample"},
    };
    for (const auto& c : cases) {
        // choose takes the installed check as a callback, so the test answers from the case's list
        // without touching files.
        const auto selection = Selection::choose(c.preferred, [&](WhisperModel m) {
            return std::find(c.installed.begin(), c.installed.end(), m) != c.installed.end();
        });
        ASSERT_EQ(selection, c.expected) << c.preferred.rawValue();
        if (selection) {
            EXPECT_EQ(selection->status(), c.status);
            EXPECT_EQ(selection->model(), c.expected->model());
        }
    }
    EXPECT_EQ(Selection::baseFallback().model(), WhisperModel::base);
}

TEST(ModelStoreTest, ProgressMovesInWholePercentStepsAndNeverBack) {
    std::vector<double> seen;
    ModelProgress progress([&](double f) { seen.push_back(f); });
    // 0.004 and 0.009 are still 0 percent and are dropped, 0.3 is behind 0.5 and dropped, 0.505
    // repeats 50 percent, and 2.0 followed by 1.0 yields a single 1.0.
    for (const double f : {0.0, 0.004, 0.009, 0.01, 0.5, 0.3, 0.505, 0.51, 2.0, 1.0}) progress.report(f);
    EXPECT_THAT(seen, ElementsAre(0.0, 0.01, 0.5, 0.51, 1.0));
    EXPECT_EQ(progress.lastPercent(), 100);

    std::vector<double> fractions;
    ModelDownloadProgress received(1000, [&](double f) { fractions.push_back(f); });
    // Against 1000 bytes, 5 is 0 percent and dropped, 10 gives 0.01, 15 repeats 1 percent, and
    // 4000 adds nothing past 100 percent.
    for (const std::uint64_t bytes : {0u, 5u, 10u, 15u, 290u, 990u, 1000u, 4000u}) received.received(bytes);
    EXPECT_THAT(fractions, ElementsAre(0.0, 0.01, 0.29, 0.99, 1.0));
    EXPECT_EQ(wholePercent(0.29), 29);  // 0.29 * 100 is 28.999… in binary
}

class ModelImportTest : public ::testing::Test {
protected:
    // Three 4 MiB chunks and a bit, so verification reports several steps.
    const std::string body = testing::randomBytes(3 * ModelStore::chunkSize + 123, 1);
    TemporaryFolder folder;
    const std::filesystem::path models = folder.path() / "Ondine" / "Models";
    const std::filesystem::path source = folder.path() / "user-copy.bin";
    // The catalogue URL is never contacted here; imports read only from source.
    const ModelStore store{testing::testCatalogue("http://unused/", body), models};
    std::vector<double> progress;

    // Blocking import that records each fraction before calling the hook; returns the installed
    // path or throws ModelStoreError.
    std::filesystem::path import(const std::function<void(double)>& hook = {}, std::stop_token stop = {}) {
        return store.importNow(source, WhisperModel::base,
                               [&](double f) {
                                   progress.push_back(f);
                                   if (hook) hook(f);
                               },
                               stop);
    }
    std::string importError(const std::function<void(double)>& hook = {}, std::stop_token stop = {}) {
        try {
            import(hook, stop);
        } catch (const ModelStoreError& error) {
            return error.isCancellation() ? "cancelled" : error.message();
        }
        return "no error";
    }
};

TEST_F(ModelImportTest, CopiesAndVerifiesTheFile) {
    writeFile(source, body);
    const auto installed = import();
    EXPECT_EQ(installed, models / "ggml-base.bin");
    EXPECT_EQ(readFile(installed), body);
    EXPECT_EQ(readFile(source), body);  // the user's file is copied, not moved
    EXPECT_THAT(partialFiles(models), IsEmpty());
    EXPECT_EQ(store.installedPath(WhisperModel::base), installed);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // The step before the last is below 1.0, so completion is reported once, at the end.
    EXPECT_LT(progress[progress.size() - 2], 1.0);
}

TEST_F(ModelImportTest, RefusesFilesThatAreNotTheModel) {
    const std::string flipped = [&] {
        std::string copy = body;
        // One bit in the middle changes and the size stays right, so only the digest check can
        // refuse it.
        copy[copy.size() / 2] = static_cast<char>(copy[copy.size() / 2] ^ 0x01);
        return copy;
    }();
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string message;
    };
    const std::string wrongSize =
        "This file has the wrong size for Whisper Base. Select the complete multilingual ggml-base.bin file.";
    // A missing source or a folder gets the same wrong-size sentence as a file of the wrong
    // length.
    const std::vector<Case> cases{
        {"one byte short", [&] { writeFile(source, body.substr(1)); }, wrongSize},
        {"one byte long", [&] { writeFile(source, body + "x"); }, wrongSize},
        {"missing", [&] { std::filesystem::remove(source); }, wrongSize},
        {"a folder", [&] { std::filesystem::create_directories(source); }, wrongSize},
        {"one flipped byte", [&] { writeFile(source, flipped); },
         "The SHA-256 check failed for ggml-base.bin. Download or import an original copy."},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Removes whatever the previous case left, whether a file or a folder, so each case starts
        // from nothing.
        std::filesystem::remove_all(source, ignored);
        c.prepare();
        EXPECT_EQ(importError(), c.message) << c.name;
        // No older copy exists in this fixture, so a refusal must leave no installed file at all.
        EXPECT_FALSE(std::filesystem::exists(models / "ggml-base.bin")) << c.name;
        EXPECT_THAT(partialFiles(models), IsEmpty()) << c.name;
    }
}

TEST_F(ModelImportTest, NoticesAFileThatChangesWhileItIsRead) {
    // The hook changes the source at the first progress report, after the size check has passed,
    // so only a check made while or after reading can notice it.
    for (const std::string change : {"grows", "shrinks"}) {
        writeFile(source, body);
        bool changed = false;
        const auto message = importError([&](double) {
            // exchange sets the flag and returns its old value, so only the first report alters
            // the file.
            if (std::exchange(changed, true)) return;
            if (change == "grows") {
                std::ofstream(source, std::ios::binary | std::ios::app) << "more";
            } else {
                std::filesystem::resize_file(source, body.size() - 10);
            }
        });
        EXPECT_EQ(message, "The model file changed during verification.") << change;
        EXPECT_FALSE(std::filesystem::exists(models / "ggml-base.bin")) << change;
        EXPECT_THAT(partialFiles(models), IsEmpty()) << change;
    }
}

TEST_F(ModelImportTest, CancellationStopsAtTheNextChunkAndKeepsTheOlderCopy) {
    // An older, different copy of the right size is installed.
    std::filesystem::create_directories(models);
    const std::string older = testing::randomBytes(body.size(), 2);
    writeFile(models / "ggml-base.bin", older);
    writeFile(source, body);

    std::stop_source stop;
    int reportsAfterCancel = 0;
    const auto message = importError(
        [&](double f) {
            // Counts reports that arrive after the stop was requested; none may, so cancellation
            // takes effect before the next report.
            if (stop.stop_requested()) ++reportsAfterCancel;
            // The first nonzero fraction requests the stop, part-way through the import.
            if (f > 0.0) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(message, "cancelled");
    EXPECT_EQ(reportsAfterCancel, 0);
    EXPECT_EQ(readFile(models / "ggml-base.bin"), older);
    EXPECT_THAT(partialFiles(models), IsEmpty());

    // Cancelled before it starts: nothing is touched at all.
    progress.clear();
    // The token is already stopped, so the import gives up before reporting any progress.
    EXPECT_EQ(importError({}, stop.get_token()), "cancelled");
    EXPECT_THAT(progress, IsEmpty());
}

TEST_F(ModelImportTest, ReplacesAnOlderCopyInOneStep) {
    std::filesystem::create_directories(models);
    // A shorter file under the final name is replaced by the verified copy.
    writeFile(models / "ggml-base.bin", "an older, shorter file");
    writeFile(source, body);
    import();
    EXPECT_EQ(readFile(models / "ggml-base.bin"), body);
}

TEST(ModelStoreTest, ReportsAModelsFolderThatCannotBeCreated) {
    TemporaryFolder folder;
    const std::string body = "model";
    writeFile(folder.path() / "source.bin", body);
    // A regular file named Ondine blocks creating Ondine/Models, so saving must fail with the
    // data-folder sentence.
    writeFile(folder.path() / "Ondine", "a file where the folder should be");
    const ModelStore store(testing::testCatalogue("http://unused/", body), folder.path() / "Ondine" / "Models");
    try {
        store.importNow(folder.path() / "source.bin", WhisperModel::base, {}, {});
        FAIL() << "imported into an impossible folder";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.message(), "The model could not be saved in Ondine's data folder.");
    }
}

TEST(ModelStoreTest, RefusesAProductModelOneByteShort) {
    // A sparse file: the size check comes before any byte is read.
    TemporaryFolder folder;
    const auto source = folder.path() / "ggml-large-v3.bin";
    std::ofstream(source).close();
    // One byte less than the 3095033483 that the catalogue test above lists for large-v3.
    std::filesystem::resize_file(source, 3095033482);
    const ModelStore store(ModelCatalogue::product(), folder.path() / "Models");
    try {
        store.importNow(source, WhisperModel::largeV3, {}, {});
        FAIL() << "a short file was accepted";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.message(),
                  "This file has the wrong size for Whisper Large v3. Select the complete multilingual "
                  "ggml-large-v3.bin file.");
    }
}

}  // namespace
}  // namespace ondine
