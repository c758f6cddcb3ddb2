#include <gtest/gtest.h>

#include <string>

#include "engine/ai/work_folders.h"
#include "platform/child_process.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(AiWorkFolders, UnderTheCacheFolderPerProgram)
{
    test::TempHome home;
    auto pid = std::to_string(platform::current_process_id());
    EXPECT_EQ(ai::ai_work_root(), home.path() / ".cache/vantrel/ai-enhance");
    EXPECT_EQ(ai::ai_work_dir("job"), home.path() / ".cache/vantrel/ai-enhance" / pid / "job");
    test::ScopedEnv cache { { "XDG_CACHE_HOME", (home.path() / "elsewhere").string() } };
    EXPECT_EQ(ai::ai_work_dir("job"), home.path() / "elsewhere/vantrel/ai-enhance" / pid / "job");
}

// The sweep at start-up takes what programs that have ended left, and keeps what a running one uses.
TEST(AiWorkFolders, SweepTakesOnlyWhatEndedProgramsLeft)
{
    test::TempHome home;
    auto root = ai::ai_work_root();
    // A process that has ended, and one that runs.
    auto ended = platform::ChildProcess::spawn("true", {});
    ASSERT_TRUE(ended);
    auto ended_pid = ended->pid();
    ASSERT_TRUE(ended->wait());
    auto running = platform::ChildProcess::spawn("sleep", std::vector<std::string> { "60" });
    ASSERT_TRUE(running);
    struct Case {
        std::string folder;
        bool kept;
    };
    const Case cases[] = {
        { std::to_string(ended_pid), false },
        { std::to_string(running->pid()), true },
        // This program has not run anything yet: a folder of its id is from an earlier program.
        { std::to_string(platform::current_process_id()), false },
        { "notes", true },
    };
    for (const auto& c : cases)
        test::write_text(root / c.folder / "job/seg_0000/in/00000001.png", "frame");
    auto legacy = home.config() / "vantrel";
    test::write_text(legacy / "cache/ai-enhance/old-job/seg_0000/in/00000001.png", "frame");
    test::write_text(legacy / "vantrel.json", "{}");

    ai::sweep_stale_ai_work(legacy);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(root / c.folder), c.kept) << c.folder;
    EXPECT_FALSE(fs::exists(legacy / "cache/ai-enhance"));
    EXPECT_TRUE(fs::exists(legacy / "vantrel.json"));

    ai::remove_own_ai_work();
    (void)running->kill();
}

} // namespace
} // namespace vantrel
