/*
 * Checks how the UI language is chosen from the locale variables and from two small files in the
 * config folder, one saved and one pending. The fixture gives each test a home and an English
 * environment, so a "zh" comes only from what the test itself sets. Reading the preference falls
 * back from the saved file to the system locale, while taking the pending choice uses up its file.
 * The last test does without the fixture, to run with no config folder at all.
 */
#include <gtest/gtest.h>

#include "shell/ui_locale.h"
#include "support/temp_home.h"

namespace vantrel::shell {
namespace {

class UiLocale : public ::testing::Test {
protected:
    test::TempHome home;
    test::ScopedEnv env { { "LC_ALL", std::nullopt }, { "LC_MESSAGES", std::nullopt }, { "LANG", "en_US.UTF-8" } };
    std::filesystem::path saved() const { return home.config() / "vantrel" / "ui_locale"; }
    std::filesystem::path pending() const { return home.config() / "vantrel" / "ui_locale_pending"; }
};

TEST_F(UiLocale, SystemLocale)
{
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        const char* expected;
    };
    // The first variable that is set and not empty decides, in the order of the fields: an empty
    // LC_ALL gives way to zh_HK in LC_MESSAGES, and en_GB there beats zh_CN in LANG.
    const Case cases[] = {
        { {}, {}, "zh_TW.UTF-8", "zh" },
        { {}, {}, "ZH_cn", "zh" },
        { {}, {}, "en_US.UTF-8", "en" },
        { {}, {}, "fr_FR.UTF-8", "en" },
        { {}, {}, "", "en" },
        { {}, {}, {}, "en" },
        { "zh_CN.UTF-8", {}, "en_US.UTF-8", "zh" },
        { "", "zh_HK", "en_US.UTF-8", "zh" },
        { {}, "en_GB", "zh_CN", "en" },
    };
    for (const auto& c : cases) {
        test::ScopedEnv local { { "LC_ALL", c.lc_all }, { "LC_MESSAGES", c.lc_messages }, { "LANG", c.lang } };
        EXPECT_EQ(system_ui_locale(), c.expected) << c.lang.value_or("(unset)");
    }
}

TEST_F(UiLocale, PreferredUsesOnlyAValidSavedFile)
{
    // A line feed after "zh" is accepted, but other case, a region or a byte order mark makes the
    // content invalid, and LANG then gives "en".
    const std::pair<std::string, const char*> cases[] = {
        { "zh\n", "zh" },
        { "  en \r\n", "en" },
        { "ZH", "en" },
        { "zh-CN", "en" },
        { "\xEF\xBB\xBFzh", "en" },
        { "\xff", "en" },
        { "", "en" },
    };
    for (const auto& [content, expected] : cases) {
        test::write_text(saved(), content);
        EXPECT_EQ(preferred_ui_locale(), expected) << content;
    }
    test::ScopedEnv chinese { { "LANG", "zh_TW.UTF-8" } };
    // The last case left an empty file; without it the answer comes from LANG alone.
    std::filesystem::remove(saved());
    EXPECT_EQ(preferred_ui_locale(), "zh");
}

TEST_F(UiLocale, TakePendingOnce)
{
    test::write_text(saved(), "zh");
    test::write_text(pending(), "en");
    EXPECT_EQ(take_pending_ui_locale(), "en");
    EXPECT_FALSE(std::filesystem::exists(pending()));
    EXPECT_EQ(take_pending_ui_locale(), std::nullopt); // saved value exists, but nothing is waiting

    test::write_text(pending(), "klingon");
    // An unknown pending value is used up all the same, and the saved one is returned in its
    // place.
    EXPECT_EQ(take_pending_ui_locale(), "zh");
    EXPECT_FALSE(std::filesystem::exists(pending()));
    EXPECT_EQ(test::read_text(saved()), "zh");

    std::filesystem::remove(saved());
    test::write_text(pending(), "");
    EXPECT_EQ(take_pending_ui_locale(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(pending()));
}

TEST(UiLocaleNoHome, MissingFolderMeansNoFiles)
{
    // Either folder variable could lead to a config folder, so both are unset.
    test::ScopedEnv env { { "HOME", std::nullopt }, { "XDG_CONFIG_HOME", std::nullopt }, { "LANG", "zh_CN" },
        { "LC_ALL", std::nullopt }, { "LC_MESSAGES", std::nullopt } };
    EXPECT_FALSE(ui_locale_path());
    EXPECT_EQ(take_pending_ui_locale(), std::nullopt);
    EXPECT_EQ(preferred_ui_locale(), "zh");
}

} // namespace
} // namespace vantrel::shell
