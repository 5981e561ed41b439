// The video commands that name a file or folder refuse a NUL byte in it, as
// every other command does, before anything is looked at or sent.

#include "support.h"

#include "lib/fs/path_text.h"

using namespace corvane;
using namespace corvane::video_test;

// Each case starts from a request whose path is the approved project folder and changes nothing
// but that path before the call, so the refusal can be put down to the NUL byte.
TEST_F(VideoLive, APathWithANulByteIsRefusedBeforeAnythingIsSent) {
    const std::string folder = files::path_text(out_);
    // The NUL has to come from a counted string: appending the literal "\0/x" would stop at its
    // first byte and leave the plain folder name.
    const std::string poisoned = folder + std::string(1, '\0') + "/x";
    const json session = {{"newapiBaseUrl", "x"}, {"accessToken", "managed-session"}, {"userId", "42"}};
    const struct {
        const char* command;
        const char* key;
        json request;
    } cases[] = {
        {"open_local_video_path", "path", {{"path", folder}, {"folder", true}}},
        {"get_video_generation_task", "outputDir", {{"apiKey", "k"}, {"taskId", "t1"}, {"outputDir", folder}}},
        {"get_grok_video_generation_task", "outputDir", {{"taskId", "t1"}, {"outputDir", folder}}},
        {"get_divevezu_video_generation_task", "outputDir", {{"taskId", "t1"}, {"outputDir", folder}}},
        {"create_h3_video_generation_task", "outputDir",
         {{"model", "MiniMax-H3"}, {"prompt", "海边"}, {"mode", "text"}, {"ratio", "16:9"}, {"resolution", "768P"},
          {"duration", 5}, {"outputDir", folder}}},
        {"get_h3_video_generation_task", "outputDir", {{"taskId", "t1"}, {"outputDir", folder}}},
    };
    // Taken before the loop, so requests the fixture caused during set-up don't count against the
    // commands.
    const std::size_t seen = svc_->log().size();
    for (const auto& c : cases) {
        json request = c.request;
        // These two routes also get the session fields, so that an absent credential can't be the
        // cause of the refusal.
        if (std::string(c.command).find("grok") != std::string::npos ||
            std::string(c.command).find("divevezu") != std::string::npos)
            request.update(session);
        request[c.key] = poisoned;
        const Outcome out = call(c.command, request);
        ASSERT_FALSE(out.ok()) << c.command;
        // The whole text is compared, so each command must name itself and use the shared NUL
        // message.
        EXPECT_EQ(out.error_text(),
                  std::string("invalid args `request` for command `") + c.command + "`: " + commands::kNulInPath);
    }
    EXPECT_EQ(svc_->log().size(), seen);
}
