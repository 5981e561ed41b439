// The real client under Xvfb + openbox, driven through its control socket.

#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

// Checks the client's window, script bridge, events, frames, navigation and file schemes, mostly
// by running a script in the page and comparing the JSON it returns. The ShellE2E tests share one
// client process, so a window size, frame or file left by one test is there for the next. The
// ShellStop tests start their own clients because these exit or fail to start. The display is
// created on first use and then serves both suites, until the program ends.
Display& display() {
    static std::unique_ptr<Display> d = std::make_unique<Display>();
    return *d;
}

// Returns the raw status of std::system, which is 0 only if the shell ran and the command
// succeeded.
int run_tool(const std::string& command) { return std::system(command.c_str()); }

// x and y count from the window's top-left corner, and button 3 is the right one. A failed
// assertion leaves only this helper, not the test that called it.
void right_click(const Display& d, std::uint64_t xid, int x, int y) {
    ASSERT_EQ(run_tool("DISPLAY=" + d.name() + " xdotool mousemove --window " + std::to_string(xid) + " " +
                       std::to_string(x) + " " + std::to_string(y) + " click 3"),
              0);
}

// The temporary stream closes at the end of its statement, so the file is complete when this
// returns.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

class ShellE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { client_ = new Client(display().name()); }
    static void TearDownTestSuite() {
        delete client_;
        client_ = nullptr;
    }
    // Static because the test framework builds a new fixture object for each test, while the
    // client has to last for the whole suite.
    static Client* client_;
};
Client* ShellE2E::client_ = nullptr;

TEST_F(ShellE2E, main_window_has_its_title_inner_size_and_entry_document) {
    Json w = client_->window("main");
    ASSERT_TRUE(w.is_object());
    EXPECT_EQ(w["title"], "OrmvelAI-Quorvel绘图");
    EXPECT_EQ(w["width"], 1680);
    EXPECT_EQ(w["height"], 980);
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["uri"], "corvane://localhost/index.html");
    // The icon from the source tree's client/icons.
    EXPECT_EQ(w["icon"], Json({{"width", 256}, {"height", 256}}));
    // The page's viewport equals the window's inner size, so nothing else takes room inside the
    // window.
    EXPECT_EQ(client_->eval("return [innerWidth, innerHeight]"), Json({1680, 980}));
    // A secure origin: what the documents rely on exists.
    EXPECT_EQ(client_->eval("return [isSecureContext, typeof crypto.randomUUID, typeof crypto.subtle, "
                            "typeof indexedDB, location.origin]"),
              Json({true, "function", "object", "object", "corvane://localhost"}));
}

TEST_F(ShellE2E, main_window_keeps_its_minimum_inner_size) {
    const auto xid = client_->window("main")["xid"].get<std::uint64_t>();
    ASSERT_EQ(run_tool("DISPLAY=" + display().name() + " xdotool windowsize " + std::to_string(xid) + " 600 400"), 0);
    // The resize is asked of the window manager and takes effect later, so the size is read after
    // a pause.
    std::this_thread::sleep_for(500ms);
    Json w = client_->window("main");
    EXPECT_GE(w["width"].get<int>(), 1180);
    EXPECT_GE(w["height"].get<int>(), 760);
    // Puts the starting size back, because the other tests use this same window.
    ASSERT_EQ(run_tool("DISPLAY=" + display().name() + " xdotool windowsize " + std::to_string(xid) + " 1680 980"), 0);
}

TEST_F(ShellE2E, invoke_resolves_values_and_rejects_with_bare_texts) {
    // settle turns both outcomes into arrays, so a rejection comes back as data and does not end
    // the script. The typeof entry shows that the error is a plain string and not an Error object.
    Json got = client_->eval(R"JS(
        const b = window.__CORVANE__;
        const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", typeof e, e]);
        return [
          await settle(b.invoke("__test_echo", { value: { a: [1, "二", null] }, extra: 1 })),
          await settle(b.invoke("__test_async_echo", { value: 3.5 })),
          await settle(b.invoke("__test_text", {})),
          await settle(b.invoke("__test_fail", { text: "GENERATION_RETRYABLE: 网关超时" })),
          await settle(b.invoke("__Test_echo", { value: 1 })),
          await settle(b.invoke("__test_echo", {})),
          await settle(b.invoke("__test_echo", new Uint8Array([1, 2]))),
          await settle(b.invoke("__test_window")),
        ];)JS");
    // The unknown key extra is ignored and only value comes back.
    EXPECT_EQ(got[0], Json::parse(R"(["ok", {"a": [1, "二", null]}])"));
    EXPECT_EQ(got[1], Json::parse(R"(["ok", 3.5])"));
    EXPECT_EQ(got[2], Json::parse(R"(["ok", ""])"));
    EXPECT_EQ(got[3], Json::parse(R"(["err", "string", "GENERATION_RETRYABLE: 网关超时"])"));
    // Command names are case-sensitive: one capital letter makes the name unknown.
    EXPECT_EQ(got[4], Json::parse(R"(["err", "string", "Command __Test_echo not found"])"));
    EXPECT_EQ(got[5], Json::parse(
                          R"(["err", "string", "invalid args `value` for command `__test_echo`: command __test_echo missing required key value"])"));
    // A binary payload has no keys, and it gets its own message, different from the one for a
    // missing key.
    EXPECT_EQ(got[6], Json::parse(
                          R"(["err", "string", "invalid args `value` for command `__test_echo`: command __test_echo expected a value for key value but the IPC call used a bytes payload"])"));
    // Arguments may be left out altogether, and the command learns which window called it.
    EXPECT_EQ(got[7], Json::parse(R"(["ok", "main"])"));
}

TEST_F(ShellE2E, events_reach_listeners_until_they_unlisten) {
    // The first event names no target and the second names main; the handler gets both. The pause
    // before unlisten lets them arrive, and the pause after the third gives a stray delivery time
    // to show up, so that its absence from seen means something.
    Json got = client_->eval(R"JS(
        const b = window.__CORVANE__;
        const seen = [];
        const handler = (e) => seen.push([e.event, e.payload, e.source]);
        const id = await b.listen("e2e-ping", handler);
        await b.emit("e2e-ping", { n: 1 });
        await b.emit("e2e-ping", { n: 2 }, "main");
        await new Promise((r) => setTimeout(r, 50));
        b.unlisten(id);
        await b.emit("e2e-ping", { n: 3 });
        await new Promise((r) => setTimeout(r, 50));
        const missing = await b.emit("e2e-ping", 1, "nowhere").then(() => "sent", (e) => e);
        return [seen, missing];)JS");
    EXPECT_EQ(got[0], Json::parse(R"([["e2e-ping", {"n": 1}, "main"], ["e2e-ping", {"n": 2}, "main"]])"));
    // An unknown target rejects the call; the event is not silently dropped.
    EXPECT_EQ(got[1], "window nowhere not found");
}

TEST_F(ShellE2E, embedded_frames_never_reach_the_bridge) {
    // The frame is found by its id or created, so this test and the right-click test work in
    // either order. It has the page's own origin, which lets the script look inside its window.
    // The third value checks the main page itself: it has the bridge but no webkit object.
    Json got = client_->eval(R"JS(
        let f = document.getElementById("e2e-frame");
        if (!f) {
          f = document.createElement("iframe");
          f.id = "e2e-frame";
          f.src = "index.html";
          f.style.cssText = "position:fixed;left:600px;top:400px;width:320px;height:200px;border:0;z-index:2147483647";
          document.body.appendChild(f);
          await new Promise((r) => f.addEventListener("load", r, { once: true }));
        }
        const w = f.contentWindow;
        return [typeof w.__CORVANE__, typeof w.webkit, typeof window.webkit, w.location.href];)JS");
    EXPECT_EQ(got, Json({"undefined", "undefined", "undefined", "corvane://localhost/index.html"}));
}

TEST_F(ShellE2E, right_click_opens_no_native_menu_and_document_listeners_still_run) {
    client_->eval(R"JS(
        let f = document.getElementById("e2e-frame");
        if (!f) {
          f = document.createElement("iframe");
          f.id = "e2e-frame";
          f.src = "index.html";
          f.style.cssText = "position:fixed;left:600px;top:400px;width:320px;height:200px;border:0;z-index:2147483647";
          document.body.appendChild(f);
          await new Promise((r) => f.addEventListener("load", r, { once: true }));
        }
        window.__hits = [];
        document.addEventListener("contextmenu", (e) => window.__hits.push(["page", e.defaultPrevented]));
        f.contentDocument.addEventListener("contextmenu", (e) => window.__hits.push(["frame", e.defaultPrevented]));
        return true;)JS");
    const Json before = client_->window("main");
    const auto xid = before["xid"].get<std::uint64_t>();
    right_click(display(), xid, 120, 120);
    // The frame covers x 600 to 920 and y 400 to 600, so this click lands inside it at 100, 80,
    // while the one at 120, 120 hits the page. A frame's events do not bubble into the outer
    // document, so each click adds one entry.
    right_click(display(), xid, 700, 480);
    Json hits;
    // Input reaches the page asynchronously, so the list is polled up to 100 times, 20 ms apart.
    for (int i = 0; i < 100; ++i) {
        hits = client_->eval("return window.__hits");
        if (hits.size() >= 2) break;
        std::this_thread::sleep_for(20ms);
    }
    // A true second value means the default action was already cancelled when the document's
    // listener ran, yet the event still got there.
    EXPECT_EQ(hits, Json::parse(R"([["page", true], ["frame", true]])"));
    // Compared with the reading taken before the clicks, not with a fixed number, as the client is
    // shared.
    EXPECT_EQ(client_->window("main")["nativeMenus"], before["nativeMenus"]);
}

TEST_F(ShellE2E, navigation_stays_on_the_app_scheme_and_new_windows_are_refused) {
    // A refused window.open returns null. The link click only starts a navigation, so the script
    // waits 300 ms before it reads the address.
    Json got = client_->eval(R"JS(
        const opened = window.open("corvane://localhost/index.html");
        const a = document.createElement("a");
        a.href = "https://example.invalid/";
        document.body.appendChild(a);
        a.click();
        await new Promise((r) => setTimeout(r, 300));
        return [opened === null, location.href];)JS");
    EXPECT_EQ(got, Json({true, "corvane://localhost/index.html"}));
    EXPECT_EQ(client_->windows().size(), 4u);  // main and the three helper windows
}

TEST_F(ShellE2E, app_scheme_serves_modules_with_their_types_and_refuses_escapes) {
    Json got = client_->eval(R"JS(
        const probe = async (u) => { try { const r = await fetch(u); return [r.status, r.headers.get("content-type")]; }
                                      catch (e) { return ["failed"]; } };
        return [await probe("/index.html"), await probe("/%2E%2E/CMakeLists.txt"), await probe("/missing.js")];)JS");
    EXPECT_EQ(got[0], Json({200, "text/html; charset=utf-8"}));
    // The path with an encoded parent segment gets the same 404 as a name that does not exist.
    EXPECT_EQ(got[1][0], 404);
    EXPECT_EQ(got[2][0], 404);
}

TEST_F(ShellE2E, asset_scheme_serves_scoped_files_with_ranges_and_refuses_the_rest) {
    const fs::path gen = client_->local_data() / "generated";
    write_file(gen / "p 1" / "图.txt", "0123456789abcdef");
    const fs::path outside = client_->home() / "outside" / "secret.txt";
    write_file(outside, "secret");
    // The link's own path lies inside the served folder but its target does not, so a check on the
    // path text alone would let it through.
    fs::create_symlink(outside, gen / "escape.txt");
    write_file(client_->home() / "loose" / "granted.txt", "granted");

    // The paths go into the script as dumped JSON, which is also a valid JavaScript literal, so
    // quoting and escaping need no extra work.
    Json args = {{"gen", gen.string()}, {"outside", outside.string()}, {"home", client_->home().string()}};
    // before is fetched ahead of the grant and everything in the returned object after it. get
    // reports status, body and content-range; raw takes a finished address, for the cases that
    // need a particular encoding or host.
    Json got = client_->eval("const A = " + args.dump() + ";" + R"JS(
        const b = window.__CORVANE__;
        const get = async (path, range) => {
          try {
            const r = await fetch(b.assetUrl(path), range ? { headers: { Range: range } } : {});
            return [r.status, await r.text(), r.headers.get("content-range")];
          } catch (e) { return ["failed", String(e)]; }
        };
        const raw = async (url) => { try { return (await fetch(url)).status; } catch (e) { return "failed"; } };
        const granted = A.home + "/loose/granted.txt";
        const before = await get(granted);
        await b.invoke("__test_allow_asset", { path: granted });
        return {
          whole: await get(A.gen + "/p 1/图.txt"),
          wholeLength: (await fetch(b.assetUrl(A.gen + "/p 1/图.txt"))).headers.get("content-length"),
          range: await get(A.gen + "/p 1/图.txt", "bytes=2-5"),
          open: await get(A.gen + "/p 1/图.txt", "bytes=10-"),
          suffix: await get(A.gen + "/p 1/图.txt", "bytes=-3"),
          beyond: (await get(A.gen + "/p 1/图.txt", "bytes=99-"))[0],
          dotdot: (await get(A.gen + "/../../outside/secret.txt"))[0],
          encodedDotdot: await raw("asset://localhost/" + encodeURIComponent(A.gen) + "%2F..%2F..%2F..%2Foutside%2Fsecret.txt"),
          link: (await get(A.gen + "/escape.txt"))[0],
          outside: (await get(A.outside))[0],
          system: (await get("/etc/passwd"))[0],
          relative: (await get("generated/p 1/图.txt"))[0],
          missingInScope: (await get(A.gen + "/nope.txt"))[0],
          otherHost: await raw("asset://evil/" + encodeURIComponent(A.gen + "/p 1/图.txt")),
          grantedBefore: before[0],
          grantedAfter: (await get(granted))[0],
        };)JS");
    EXPECT_EQ(got["whole"], Json({200, "0123456789abcdef", nullptr}));
    // A page can read the size before it takes the body.
    EXPECT_EQ(got["wholeLength"], "16");
    // Both ends of a range are included: bytes 2 to 5 of the 16 are the four characters 2345.
    EXPECT_EQ(got["range"], Json({206, "2345", "bytes 2-5/16"}));
    EXPECT_EQ(got["open"], Json({206, "abcdef", "bytes 10-15/16"}));
    // A suffix range counts from the end: the last 3 of 16 bytes start at 16 - 3 = 13.
    EXPECT_EQ(got["suffix"], Json({206, "def", "bytes 13-15/16"}));
    EXPECT_EQ(got["beyond"], 416);
    EXPECT_EQ(got["dotdot"], 403);
    // With its slashes encoded, the path is one segment to the URL parser, which leaves the dots
    // alone. The refusal has to come after decoding.
    EXPECT_EQ(got["encodedDotdot"], 403);
    EXPECT_EQ(got["link"], 403);
    EXPECT_EQ(got["outside"], 403);
    EXPECT_EQ(got["system"], 403);
    EXPECT_EQ(got["relative"], 403);
    // Inside the scope a missing file is 404; a path outside it is 403 even where the file exists.
    EXPECT_EQ(got["missingInScope"], 404);
    // The path is one that is served above; only the host differs.
    EXPECT_EQ(got["otherHost"], 403);
    EXPECT_EQ(got["grantedBefore"], 403);
    // The same file was refused before the grant, so a grant takes effect in the running client.
    EXPECT_EQ(got["grantedAfter"], 200);
}

// Each of these owns its client: they end the process.
TEST(ShellStop, closing_the_main_window_signed_out_exits_zero_at_once) {
    Client client(display().name());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(client.request({{"op", "close"}, {"window", "main"}})["ok"], true);
    auto code = client.wait_exit(3s);
    ASSERT_TRUE(code.has_value()) << "still running after a close request";
    EXPECT_EQ(*code, 0) << client.stderr_text();
    // Without a session there is no sign-out to wait for, so the exit has to come within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(ShellStop, local_storage_is_shared_and_kept_between_runs) {
    // Declared before both clients, so it is destroyed after them and the shared data folder
    // outlives their use of it.
    TempDir data;
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", (data.path / "share").string()}};
    {
        Client first(display().name(), env);
        first.eval("localStorage.setItem('corvane.e2e', 'kept'); return true");
        first.request({{"op", "close"}, {"window", "main"}});
        // The first run must have ended by itself before the second starts on the same folder.
        // Comparing optionals makes a client that is still running fail here too.
        ASSERT_EQ(first.wait_exit(5s), std::optional<int>(0));
    }
    Client second(display().name(), env);
    EXPECT_EQ(second.eval("return localStorage.getItem('corvane.e2e')"), "kept");
}

TEST(ShellStop, without_a_display_start_up_fails_with_101_and_says_why) {
    Client client("", {}, false);
    auto code = client.wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 101);
    // Searched for, not compared whole, so other output on standard error does no harm.
    EXPECT_NE(client.stderr_text().find(
                  "error while running the application: failed to initialise GTK: cannot open display (none)\n"),
              std::string::npos)
        << client.stderr_text();
}
