/*
 * Tests two things: how a locale identifier is read from a model folder's name, and how model
 * folders are found across several roots. The fixture builds fake model trees in two temporary
 * folders, "user" and "system", and passes them to find in that order. The expected results show
 * four rules: incomplete models are skipped, a locale found in more than one root is reported from
 * the earlier root, and results come sorted by locale.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/TemporaryFolder.h"
#include "speech/PocketSphinxModels.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;
namespace models = pocketsphinx_models;

TEST(PocketSphinxModels, readsTheLocaleFromTheFolderName) {
    // Each name is paired with its expected locale. For example, "zh_cn" becomes "zh-CN" and
    // "sr-latn-rs" becomes "sr-Latn-RS", while nullopt marks a name that must be rejected.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en-us", "en-US"}, {"de", "de"},          {"zh_cn", "zh-CN"},      {"sr-latn-rs", "sr-Latn-RS"},
        {"es-419", "es-419"}, {"EN-GB", "en-GB"},  {"cmusphinx-fr", std::nullopt}, {"en-us-5.2", std::nullopt},
        {"e", std::nullopt}, {"", std::nullopt},   {"en--us", std::nullopt}, {"en-us-gb", std::nullopt},
    };
    for (const auto& [name, locale] : cases) EXPECT_EQ(models::localeForFolderName(name), locale) << name;
}

class PocketSphinxModelsFolders : public ::testing::Test {
protected:
    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // The layout of Debian's pocketsphinx-en-us, with a phonetic model beside the word model.
    static void makeModel(const fs::path& folder, const std::string& name, bool withDictionary = true) {
        // The acoustic model files go in a subfolder with the same name as the model folder.
        for (const char* file : {"mdef", "means", "variances", "transition_matrices", "sendump", "feat.params"}) {
            touch(folder / name / name / file);
        }
        touch(folder / name / (name + "-phone.lm.bin"));
        touch(folder / name / (name + ".lm.bin"));
        // With withDictionary false the cmudict file is left out, so the folder is incomplete.
        if (withDictionary) touch(folder / name / ("cmudict-" + name + ".dict"));
    }

    TemporaryFolder user, system;
};

TEST_F(PocketSphinxModelsFolders, findsCompleteModelsWithTheUsersFirst) {
    makeModel(user.path(), "en-us");
    makeModel(user.path(), "fr-fr", false);  // no dictionary: not a model
    makeModel(system.path(), "en-us");
    makeModel(system.path(), "de-de");
    touch(system.path() / "README");
    fs::create_directories(system.path() / "not-a-locale-folder");

    // The roots are given in priority order; the last one does not exist and must be skipped
    // without error.
    const auto found = models::find({user.path(), system.path(), user.path() / "missing"});
    // Only two results are expected: fr-fr has no dictionary, README and not-a-locale-folder are
    // not models, and en-us counts once.
    ASSERT_EQ(found.size(), 2u);
    // de-DE comes first although it was found in the later root, so results are ordered by locale.
    EXPECT_EQ(found[0].locale, "de-DE");
    EXPECT_EQ(found[0].folder, system.path() / "de-de");
    EXPECT_EQ(found[1].locale, "en-US");
    EXPECT_EQ(found[1].folder, user.path() / "en-us");
    EXPECT_EQ(found[1].acousticModel, user.path() / "en-us" / "en-us");
    // The plain ".lm.bin" file is chosen as the language model, not the "-phone" file beside it.
    EXPECT_EQ(found[1].languageModel, user.path() / "en-us" / "en-us.lm.bin");
    EXPECT_EQ(found[1].dictionary, user.path() / "en-us" / "cmudict-en-us.dict");
    // The en-us entry is the one from the user root, which is not marked as packaged.
    EXPECT_FALSE(found[1].packaged);
}

}  // namespace
}  // namespace ondine
