// Which module of client/src may include which: lower layers never include a
// feature, a feature reaches another only through that feature's public headers,
// and no two modules include each other, however indirectly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Includes = std::map<std::string, std::vector<std::string>>;  // file -> project headers it includes

// Everything a feature may build on, by layer: a module includes its own layer and lower ones.
const std::map<std::string, int> kLower = {
    {"runtime", 0},     {"lib/util", 0},     {"lib/fs", 1}, {"lib/images", 1}, {"lib/http", 1},
    {"lib/keyring", 1}, {"lib/commands", 2}, {"shell", 2},  {"lib/app", 2},    {"session_runtime", 3},
};

// Features and the headers other modules may include.
const std::map<std::string, std::set<std::string>> kFeatures = {
    {"lib/building_editor", {"commands.h"}},
    {"client_updates", {"updates.h"}},
    {"lib/client_service", {"account.h", "service_origin.h"}},
    {"lib/output_store",
     {"commands.h", "folders.h", "image_output.h", "media.h", "receipts.h", "roots.h", "save_generated.h",
      "sidecar.h"}},
    {"history_recovery", {"commands.h", "recovery.h", "sweep.h"}},
    {"lib/history_media", {"commands.h"}},
    {"lib/image_decode", {"decode.h"}},
    {"image_model_routing", {"image_model_routing.h"}},
    {"image_request_diagnostics", {"diagnostics.h"}},
    {"image_generation_timing", {"timing.h"}},
    {"lib/gateway", {"gateway_requests.h", "gateway_text.h", "request_images.h", "response_spool.h"}},
    {"lib/image_generation", {"generate_command.h"}},
    {"lib/modelling_chat", {"chat.h"}},
    {"lib/style_analysis", {"style_analysis.h"}},
    {"lib/windows", {"helper_windows.h"}},
    {"video_download", {"download.h", "open_local.h"}},
    {"video_providers", {"common.h", "resolution.h", "route.h", "settings.h"}},
    {"video_tasks", {"commands.h", "relay.h", "store.h"}},
    {"video_assets", {"credentials.h", "listing.h"}},
    {"tarvik_cad", {"commands.h"}},
};

// Where the program is put together: these may include any public header.
bool composes(const std::string& file) {
    // rfind with position 0 can match only at the start, so it tests for a prefix. The dot in
    // "lib/app/startup." admits startup.h and startup.cpp but not a longer name such as
    // startup_x.cpp.
    return file == "main.cpp" || file == "lib/commands/all.cpp" || file.rfind("lib/app/startup.", 0) == 0 ||
           file.rfind("lib/app/test_seams/", 0) == 0 || file.rfind("shell/gtk/", 0) == 0;
}

// Under lib/ a module is two folders deep, elsewhere one: lib/http/url.h gives lib/http and
// runtime/clock.h gives runtime. A file directly in the root or in lib/ gives "", which is in
// neither table and so is reported unless composes() accepts the file.
std::string module_of(const std::string& path) {
    const auto first = path.find('/');
    if (first == std::string::npos) return "";
    if (path.rfind("lib/", 0) != 0) return path.substr(0, first);
    const auto second = path.find('/', first + 1);
    return second == std::string::npos ? "" : path.substr(0, second);
}

// Each include gets at most one fault, from the first rule it breaks, and adds an edge between
// modules; cycles are searched once all edges are known. Faults therefore come in the map's file
// order with cycles last, and the tests compare that order too.
std::vector<std::string> layering_faults(const Includes& includes) {
    std::vector<std::string> faults;
    std::map<std::string, std::set<std::string>> uses;  // module -> modules it includes
    for (const auto& [file, headers] : includes) {
        const std::string from = module_of(file);
        // This has to come before the table check, as main.cpp has no module. Skipping these files
        // also keeps their edges out of the graph, where they would close cycles with the modules
        // they put together.
        if (composes(file)) continue;
        if (!kLower.count(from) && !kFeatures.count(from)) {
            faults.push_back(file + ": module " + from + " is not in the layer table");
            continue;
        }
        for (const auto& header : headers) {
            const std::string to = module_of(header);
            // Inside its own module a file may include any header. Without this skip the module
            // would also get an edge to itself, which the walk below would report as a cycle.
            if (to == from) continue;
            // The public sets hold bare file names, so the folder is dropped before the lookup.
            const std::string name = fs::path(header).filename().string();
            if (composes(header)) {
                faults.push_back(file + " includes " + header + ", which puts the program together");
            } else if (kLower.count(from) && !kLower.count(to)) {
                faults.push_back(file + " (a lower layer) includes the feature header " + header);
            } else if (kLower.count(from) && kLower.at(to) > kLower.at(from)) {
                // The at(to) in this condition cannot throw: the branch before it has already
                // taken every header outside kLower. Equal layers pass, so lib/fs may include
                // lib/http.
                faults.push_back(file + " includes " + header + " of a higher layer");
            } else if (auto f = kFeatures.find(to); f != kFeatures.end() && !f->second.count(name)) {
                // Only an include from one feature to another gets here, since the branches above
                // deal with lower layers.
                faults.push_back(file + " includes " + header + ", which is not public");
            } else if (!kLower.count(to) && !kFeatures.count(to)) {
                faults.push_back(file + " includes " + header + " of a module not in the layer table");
            }
            // The edge is recorded even when the include was a fault, so one bad include can also
            // show up in a cycle.
            uses[from].insert(to);
        }
    }
    // A cycle between modules: a depth-first walk that meets a module still open.
    std::map<std::string, int> state;  // 1 open, 2 done
    // The modules still open, in the order they were entered.
    std::vector<std::string> path;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> walk = [&](const std::string& m) {
        state[m] = 1;
        path.push_back(m);
        // Looking up a module that includes nothing adds an empty entry while the loop at the end
        // is still going over uses. That works because inserting into a std::map leaves its
        // iterators valid.
        for (const auto& next : uses[m]) {
            if (state[next] == 1) {
                // An open module is on path, so the find succeeds, and the cycle is printed from
                // there on. With path holding history_recovery and lib/output_store, meeting
                // history_recovery again gives "history_recovery -> lib/output_store ->
                // history_recovery".
                std::string cycle;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += *it + " -> ";
                faults.push_back("modules include each other: " + cycle + next);
            } else if (state[next] == 0) {
                walk(next);
            }
        }
        // A module is closed only after everything it reaches has been walked. Once done it is not
        // entered again, so a second way into it repeats no fault.
        path.pop_back();
        state[m] = 2;
    };
    // The graph may fall into separate pieces, so each module not yet reached starts a walk of its
    // own.
    for (const auto& [m, _] : uses)
        if (state[m] == 0) walk(m);
    return faults;
}

// The directory iterator gives files in no fixed order; storing them in a map sorts them and keeps
// the order of the faults stable.
Includes scan(const fs::path& root) {
    Includes out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        // The entry is made even for a file without project includes, so its module is still
        // checked against the table. generic_string() gives forward slashes, which module_of
        // depends on.
        auto& headers = out[fs::relative(entry.path(), root).generic_string()];
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const std::string prefix = "#include \"";
            // Only quoted includes at the very start of a line count. The path is kept as written,
            // so a header named without its folder has the module "" and is reported.
            if (line.rfind(prefix, 0) != 0) continue;
            const auto end = line.find('"', prefix.size());
            if (end != std::string::npos) headers.push_back(line.substr(prefix.size(), end - prefix.size()));
        }
    }
    return out;
}

TEST(Layering, TheClientSourcesKeepTheRule) {
    const Includes tree = scan(fs::path(CORVANE_SOURCE_DIR) / "client" / "src");
    // An almost empty tree would yield no faults and pass, so the scan must first prove that it
    // found the sources.
    ASSERT_GT(tree.size(), 50u);
    // ADD_FAILURE does not stop the test, so one run lists all the faults.
    for (const auto& fault : layering_faults(tree)) ADD_FAILURE() << fault;
}

TEST(Layering, EachKindOfFaultIsFound) {
    struct Case {
        const char* what;
        Includes includes;
        // The complete list in order; empty means that the includes are allowed.
        std::vector<std::string> want;
    };
    // In the first case lib/commands/all.cpp includes the internal json_reader.h without a fault,
    // because composes() exempts it. The cycle cases use public headers only, so the cycle is
    // their single fault. It is printed from the module that sorts first, where the walk begins.
    const std::vector<Case> cases = {
        {"lower layers and public headers",
         {{"lib/http/client.cpp", {"lib/util/result.h", "runtime/clock.h"}},
          {"lib/style_analysis/style_analysis.cpp",
           {"lib/gateway/gateway_requests.h", "lib/http/url.h", "lib/fs/files.h"}},
          {"lib/commands/all.cpp", {"lib/history_media/commands.h", "lib/image_generation/json_reader.h"}}},
         {}},
        {"an internal header",
         {{"lib/style_analysis/style_analysis.cpp", {"lib/image_generation/json_reader.h"}}},
         {"lib/style_analysis/style_analysis.cpp includes lib/image_generation/json_reader.h, which is not public"}},
        {"a lower layer reaching up",
         {{"session_runtime/checks.cpp", {"lib/output_store/receipts.h"}}},
         {"session_runtime/checks.cpp (a lower layer) includes the feature header lib/output_store/receipts.h"}},
        {"the file toolkit reaching up",
         {{"lib/fs/files.cpp", {"lib/output_store/roots.h", "shell/shell.h"}}},
         {"lib/fs/files.cpp (a lower layer) includes the feature header lib/output_store/roots.h",
          "lib/fs/files.cpp includes shell/shell.h of a higher layer"}},
        {"a lower layer including a higher one",
         {{"lib/http/client.cpp", {"session_runtime/managed.h"}}},
         {"lib/http/client.cpp includes session_runtime/managed.h of a higher layer"}},
        {"a feature including the start-up",
         {{"lib/windows/stores.cpp", {"lib/app/startup.h"}}},
         {"lib/windows/stores.cpp includes lib/app/startup.h, which puts the program together"}},
        {"an unknown module",
         {{"lib/video/render.cpp", {"lib/util/text.h"}}, {"lib/windows/stores.cpp", {"lib/video/render.h"}}},
         {"lib/video/render.cpp: module lib/video is not in the layer table",
          "lib/windows/stores.cpp includes lib/video/render.h of a module not in the layer table"}},
        {"two features through public headers both ways",
         {{"lib/output_store/save_generated.cpp", {"history_recovery/recovery.h"}},
          {"history_recovery/recovery.cpp", {"lib/output_store/receipts.h"}}},
         {"modules include each other: history_recovery -> lib/output_store -> history_recovery"}},
        {"a cycle through three modules",
         {{"lib/image_generation/dispatch.h", {"image_generation_timing/timing.h"}},
          {"image_generation_timing/timing.h", {"lib/image_decode/decode.h"}},
          {"lib/image_decode/decode.cpp", {"lib/image_generation/generate_command.h"}}},
         {"modules include each other: image_generation_timing -> lib/image_decode -> lib/image_generation -> "
          "image_generation_timing"}},
    };
    for (const auto& c : cases) EXPECT_EQ(layering_faults(c.includes), c.want) << c.what;
}

}  // namespace
