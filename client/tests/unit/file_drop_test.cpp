/*
 * Checks how a dropped URI list becomes local paths. One table covers line ends, comments, escapes
 * and entries that cannot be used; a second test covers the host name. An unusable entry is
 * skipped by itself, and its neighbours still come through in order.
 */
#include "shell/file_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::shell::paths_from_uri_list;

namespace {

// With the host left empty, an entry counts as local when it names no host or localhost.
std::vector<std::string> paths(std::string_view list, std::string_view host = {}) {
    std::vector<std::string> out;
    for (const auto& p : paths_from_uri_list(list, host)) out.push_back(p.string());
    return out;
}

}  // namespace

TEST(FileDropUriList, keeps_local_file_uris_in_order) {
    // Scheme and host match in any case, and white space around a line is dropped. %23 becomes a
    // '#' in the name while a bare '#' rejects the entry, so the fragment check has to see the
    // text before it is decoded.
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> want;
    } cases[] = {
        {"one file", "file:///home/u/a.png", {"/home/u/a.png"}},
        {"crlf lines", "file:///a.png\r\nfile:///b.jpg\r\n", {"/a.png", "/b.jpg"}},
        {"lf lines, blank lines", "\nfile:///a.png\n\n  file:///b.png  \n", {"/a.png", "/b.png"}},
        {"percent escapes", "file:///home/u/%E5%AE%A2%E5%8E%85%20%231.png", {"/home/u/客厅 #1.png"}},
        {"localhost and case", "FILE://LocalHost/tmp/x.png", {"/tmp/x.png"}},
        {"single slash form", "file:/tmp/y.png", {"/tmp/y.png"}},
        {"comments", "# from the file manager\r\nfile:///a.png\r\n#file:///b.png\r\n", {"/a.png"}},
        {"other schemes skipped", "https://example.com/a.png\r\nfile:///a.png\r\nsmb://nas/share/b.png\r\n",
         {"/a.png"}},
        {"remote host skipped", "file://nas/share/a.png\nfile:///b.png", {"/b.png"}},
        {"malformed escape skipped", "file:///a%2.png\nfile:///a%zz.png\nfile:///ok.png", {"/ok.png"}},
        {"encoded NUL skipped", "file:///a%00b.png", {}},
        {"fragment skipped", "file:///a.png#frag", {}},
        {"relative or empty paths skipped", "file:a.png\nfile://\nfile://localhost", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths(c.list), c.want) << c.name;
}

TEST(FileDropUriList, accepts_the_machines_own_host_name) {
    EXPECT_EQ(paths("file://studio-pc/home/u/a.png", "studio-pc"), std::vector<std::string>{"/home/u/a.png"});
    // The same URI names a different machine here and gives no path.
    EXPECT_EQ(paths("file://studio-pc/home/u/a.png", "other"), std::vector<std::string>{});
}
