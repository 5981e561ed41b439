// The main road in the real client against a private stand-in service: sign in from the page,
// generate from the workspace into a folder picked in the save dialog, see the image in the
// history panel, and send a history image through the retouch window and back.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kUser = "demo";
const std::string kPassword = "demo-password";

std::string js_text(const std::string& s) { return Json(s).dump(); }

// PNGs under `root`: the saved images, or with `history_copies` only those in the
// ".history-*" folders (sidecars, reference copies).
std::vector<fs::path> pngs_under(const fs::path& root, bool history_copies = false) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".png") continue;
        bool in_history = false;
        for (const auto& part : fs::relative(it->path(), root))
            in_history = in_history || part.string().rfind(".history-", 0) == 0;
        if (in_history == history_copies) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool is_png(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char head[8] = {};
    in.read(head, 8);
    return in.gcount() == 8 && std::string(head, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

fs::path sidecar_of(const fs::path& media) {
    return media.parent_path() / ".history-metadata" / (media.filename().string() + ".history.json");
}

Json read_json(const fs::path& p) {
    std::ifstream in(p);
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

// `body` run in the main document with the frame `id` as `f`, its document as `d` and its window
// as `w` (null while the frame is missing).
std::string in_frame(const std::string& id, const std::string& body) {
    return "const f = document.getElementById('" + id + "'); const d = f && f.contentDocument; const w = f && f.contentWindow;" + body;
}

std::string in_video(const std::string& body) { return in_frame("videoMasterFrame", body); }

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class GenerationE2E : public ServiceSuite {
protected:
    static void SetUpTestSuite() { start_suite({"--user", kUser, "--password", kPassword}); }
    void SetUp() override {
        ServiceSuite::SetUp();
        if (IsSkipped()) return;
        client_ = start_client();
    }
    void TearDown() override {
        client_.reset();
        config_.reset();
    }

    // Starts the client again with a desktop folder called `name` (GLib knows it from
    // user-dirs.dirs alone), a "renders" folder in it; gives the desktop folder.
    fs::path restart_with_desktop_folder(const std::string& name) {
        config_ = std::make_unique<TempDir>();
        const fs::path desktop = config_->path / name;
        fs::create_directories(desktop / "renders");
        write_text(config_->path / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop.string() + "\"\n");
        client_.reset();
        client_ = start_client({{"XDG_CONFIG_HOME", config_->path.string()}});
        return desktop;
    }

    // Polls a page function body until it answers neither null nor false, for at most `limit`.
    // A page that is (re)loading counts as not yet.
    Json wait_for(const std::string& js, std::chrono::milliseconds limit, const std::string& window = "main") {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Json v;
            try {
                v = client_->eval(js, window);
            } catch (const std::exception&) {
                v = nullptr;
            }
            if (!v.is_null() && v != false) return v;
            if (std::chrono::steady_clock::now() > end || !client_->running()) return nullptr;
            std::this_thread::sleep_for(100ms);
        }
    }

    // What the page told the user: alerts (caught, so none blocks the page) and the messages.
    std::string page_report(const std::string& window = "main") {
        try {
            return client_
                ->eval(R"JS(const t = (id) => document.getElementById(id)?.textContent ?? '';
                    return { alerts: window.__e2eAlerts ?? [], login: t('loginMessage'), generation: t('generationMessage'),
                             debug: t('generationDebugLog').slice(-1500),
                             retouch: document.querySelector('[data-r="message"]')?.textContent ?? '' };)JS",
                       window)
                .dump();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    void catch_alerts(const std::string& window = "main") {
        client_->eval("window.alert = (text) => { window.__e2eAlerts = [...(window.__e2eAlerts || []), String(text)]; }; return true;",
                      window);
    }

    // Points the page at the stand-in, then signs in through the form as a user would.
    void sign_in_from_page(bool remember = false) {
        client_->eval("localStorage.setItem('corvane.client.config', JSON.stringify({ serverUrl: " +
                      js_text(service_->origin()) + " })); location.reload(); return true;");
        // The notice comes from the stand-in's configuration, so the override took.
        Json ready = wait_for(R"JS(
            const button = document.getElementById('loginButton');
            return document.readyState === 'complete' && !!button && !button.disabled
                && document.getElementById('noticeTitle')?.textContent === '本地服务';)JS",
                              15s);
        ASSERT_EQ(ready, true) << "the sign-in form did not become ready: " << page_report()
                               << client_->stderr_text();
        catch_alerts();
        client_->eval(R"JS(
            const type = (id, value) => {
              const input = document.getElementById(id);
              input.focus();
              input.value = value;
              input.dispatchEvent(new Event('input', { bubbles: true }));
              input.dispatchEvent(new Event('change', { bubbles: true }));
            };
            type('username', )JS" + js_text(kUser) + R"JS();
            type('password', )JS" + js_text(kPassword) + R"JS();
            document.getElementById('remember').checked = )JS" + (remember ? "true" : "false") + R"JS(;
            document.getElementById('loginButton').click();
            return true;)JS");
        Json shown = wait_for(R"JS(
            const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== 'none'; };
            return shown('appShell') && !shown('loginShell');)JS",
                              15s);
        ASSERT_EQ(shown, true) << "the workspace did not show: " << page_report() << client_->stderr_text();
    }

    // Free generation with a model the stand-in gateway serves; the save folder is asked for
    // in the native dialog, answered with `folder`. Returns the saved image.
    fs::path generate_from_workspace(const fs::path& folder, const std::string& prompt) {
        fs::create_directories(folder);
        EXPECT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
        start_generation(prompt);
        return generated_image(folder);
    }

    // Presses Generate in the free mode with the first image model and `prompt`.
    void start_generation(const std::string& prompt) {
        Json started = client_->eval(R"JS(
            document.querySelector('.mode-item[data-mode="自由生成"]').click();
            const model = document.getElementById('generationModelSelect');
            if (![...model.options].some((o) => o.value === 'grok-imagine-image')) return 'model missing';
            model.value = 'grok-imagine-image';
            model.dispatchEvent(new Event('change', { bubbles: true }));
            const prompt = document.getElementById('promptInput');
            prompt.value = )JS" + js_text(prompt) + R"JS(;
            prompt.dispatchEvent(new Event('input', { bubbles: true }));
            document.getElementById('generateButton').click();
            return true;)JS");
        EXPECT_EQ(started, true) << started.dump();
    }

    // The image the history panel shows once generated into `folder`.
    fs::path generated_image(const fs::path& folder) {
        // A card with a thumbnail that really decoded, and nothing left in the queue.
        Json card = wait_for(R"JS(
            const list = document.getElementById('historyList');
            const img = list.querySelector('article[data-history-index="0"] img');
            if (!img || !img.complete || img.naturalWidth === 0) return null;
            if (list.querySelector('.generation-task-list')) return null;
            return { width: img.naturalWidth, cards: list.querySelectorAll('article[data-history-index]').length,
                     path: img.getAttribute('data-file-path'), savePath: document.getElementById('savePathInput').value };)JS",
                             30s);
        EXPECT_TRUE(card.is_object()) << "no generated image in the history panel: " << page_report()
                                      << client_->stderr_text();
        if (!card.is_object()) return {};
        EXPECT_EQ(card["cards"], 1);
        EXPECT_EQ(card["savePath"], folder.string());
        return card["path"].get<std::string>();
    }

    std::unique_ptr<Client> client_;
    std::unique_ptr<TempDir> config_;
};

}  // namespace

TEST_F(GenerationE2E, signing_in_from_the_form_shows_the_workspace_with_latency_and_signing_out_returns) {
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page(/*remember=*/true));
    Json top = wait_for(R"JS(
        const latency = document.getElementById('networkTestButton').textContent;
        return /^\d+ ms$/.test(latency) ? { latency, session: JSON.parse(localStorage.getItem('corvane.client.session')) } : null;)JS",
                        10s);
    ASSERT_TRUE(top.is_object()) << "no latency shown: " << page_report();
    // The stored record names the user and carries only the placeholder.
    EXPECT_EQ(top["session"]["username"], kUser);
    EXPECT_EQ(top["session"]["accessToken"], "managed-session");
    EXPECT_EQ(top["session"]["apiKey"], "managed-session");
    ASSERT_EQ(service_->requests("/api/client/login").size(), 1u);

    client_->eval("document.getElementById('modelSettingsLogoutButton').click(); return true;");
    Json out = wait_for(R"JS(
        const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== 'none'; };
        return shown('loginForm') && !shown('appShell') && localStorage.getItem('corvane.client.session') === null;)JS",
                        10s);
    EXPECT_EQ(out, true) << page_report();
    auto logouts = service_->requests("/api/client/sessions/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_TRUE(logouts[0]["hasAuthorization"].get<bool>());

    // Remembered: the next load pre-fills the form from the keyring, and signs nobody in.
    client_->eval("location.reload(); return true;");
    Json filled = wait_for(R"JS(
        const password = document.getElementById('password');
        return document.readyState === 'complete' && password && password.value !== ''
          ? { user: document.getElementById('username').value, password: password.value,
              remember: document.getElementById('remember').checked, stored: localStorage.getItem('corvane.client.login') }
          : null;)JS",
                           10s);
    ASSERT_TRUE(filled.is_object()) << "the remembered password was not pre-filled: " << page_report();
    EXPECT_EQ(filled["user"], kUser);
    EXPECT_EQ(filled["password"], kPassword);
    EXPECT_EQ(filled["remember"], true);
    EXPECT_EQ(filled["stored"].get<std::string>().find(kPassword), std::string::npos);
    EXPECT_EQ(service_->requests("/api/client/login").size(), 1u);
}

TEST_F(GenerationE2E, generating_from_the_workspace_saves_the_image_and_shows_it_in_the_history) {
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path folder = client_->home() / "projects" / "living room";
    const fs::path image = generate_from_workspace(folder, "a bright living room with oak floors");
    ASSERT_FALSE(image.empty());

    Json dialogs = client_->request({{"op", "dialog_log"}})["value"];
    EXPECT_EQ(dialogs.size(), 1u) << dialogs.dump();

    // The saved copy lies in the chosen folder, is a real PNG and has its history sidecar.
    auto saved = pngs_under(folder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(fs::canonical(saved[0]), fs::canonical(image));
    EXPECT_TRUE(is_png(saved[0]));
    Json sidecar = read_json(sidecar_of(saved[0]));
    ASSERT_TRUE(sidecar.is_object()) << sidecar_of(saved[0]);
    EXPECT_NE(sidecar.dump().find("a bright living room with oak floors"), std::string::npos) << sidecar.dump();
    EXPECT_NE(sidecar.dump().find("grok-imagine-image"), std::string::npos) << sidecar.dump();

    // The gateway saw the page's request, with the model and prompt typed in.
    auto calls = service_->requests("/gateway/newapi/v1/images/generations");
    ASSERT_EQ(calls.size(), 1u);
    const Json& body = calls[0]["body"];
    ASSERT_TRUE(body.is_object()) << body.dump();
    EXPECT_EQ(body.value("model", ""), "grok-imagine-image");
    EXPECT_NE(body.value("prompt", "").find("a bright living room with oak floors"), std::string::npos);
}

TEST_F(GenerationE2E, a_history_image_retouched_in_its_window_comes_back_to_the_history) {
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    Json hooked = client_->eval("const hooks = await import('/js/hooks.js'); return hooks.hasHook('runUnqueuedGeneration');");
    if (hooked != true) GTEST_SKIP() << "the workspace does not provide runUnqueuedGeneration yet";

    const fs::path folder = client_->home() / "projects" / "retouch";
    const fs::path original = generate_from_workspace(folder, "a quiet bedroom");
    ASSERT_FALSE(original.empty());

    client_->eval("document.querySelector('#historyList [data-history-retouch=\"0\"]').click(); return true;");
    Json opened = wait_for(R"JS(
        const size = document.querySelector('[data-r="size"]')?.textContent ?? '';
        return size !== '' ? size : null;)JS",
                           15s, "retouch-editor");
    ASSERT_TRUE(opened.is_string()) << "the retouch window did not load the image: " << page_report("retouch-editor")
                                    << page_report();
    Json shown = client_->window("retouch-editor");
    EXPECT_EQ(shown["visible"], true) << shown.dump();
    catch_alerts("retouch-editor");

    Json started = client_->eval(R"JS(
        const text = document.querySelector('[data-r="text"]');
        text.value = '把墙面改成浅灰色';
        text.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('[data-r="generate"]').click();
        return true;)JS",
                                 "retouch-editor");
    ASSERT_EQ(started, true);
    Json done = wait_for(R"JS(
        const message = document.querySelector('[data-r="message"]')?.textContent ?? '';
        const button = document.querySelector('[data-r="generate"]');
        return !button.disabled && message !== '' && message !== '正在读取画布并调用模型...' ? message : null;)JS",
                         30s, "retouch-editor");
    ASSERT_TRUE(done.is_string()) << page_report("retouch-editor") << page_report();
    EXPECT_NE(done.get<std::string>().find("精修完成"), std::string::npos) << done << page_report();

    // The refined image lands in the main window's history beside the original.
    Json cards = wait_for(R"JS(
        const list = document.getElementById('historyList');
        const images = [...list.querySelectorAll('article[data-history-index] img')];
        if (images.length < 2 || list.querySelector('.generation-task-list')) return null;
        return images.map((img) => img.getAttribute('data-file-path'));)JS",
                          15s);
    ASSERT_TRUE(cards.is_array()) << page_report();
    EXPECT_EQ(cards.size(), 2u);
    auto saved = pngs_under(folder);
    ASSERT_EQ(saved.size(), 2u) << page_report();
    for (const auto& p : saved) {
        EXPECT_TRUE(is_png(p)) << p;
        EXPECT_TRUE(fs::exists(sidecar_of(p))) << p;
    }
    const fs::path refined = fs::canonical(saved[0]) == fs::canonical(original) ? saved[1] : saved[0];
    Json sidecar = read_json(sidecar_of(refined));
    EXPECT_NE(sidecar.dump().find("图片精修"), std::string::npos) << sidecar.dump();
    // The source's history copy is kept for comparison, and the request went out with the
    // marked image as its input.
    EXPECT_EQ(pngs_under(folder, /*history_copies=*/true).size(), 1u);
    EXPECT_EQ(service_->requests("/gateway/newapi/v1/images/edits").size(), 1u);
}

namespace {

// The history cards' files in a window's list, sorted.
Json listed_files(Client& client, const std::string& window, const std::string& cards) {
    return client.eval("return [...document.querySelectorAll(" + js_text(cards) +
                           " + ' img[data-file-path]')].map((img) => img.getAttribute('data-file-path')).sort();",
                       window);
}

}  // namespace

TEST_F(GenerationE2E, the_history_window_lists_what_the_panel_lists_and_lists_again_when_shown) {
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path folder = client_->home() / "projects" / "kitchen";
    const fs::path image = generate_from_workspace(folder, "a kitchen with a marble island");
    ASSERT_FALSE(image.empty());
    // A file the client never saved: no sidecar beside it.
    const fs::path plain = folder / "copied in.png";
    fs::copy_file(image, plain);
    ASSERT_FALSE(fs::exists(sidecar_of(plain)));

    client_->eval("document.getElementById('historyRefreshButton').click(); return true;");
    Json panel = wait_for(R"JS(
        const files = [...document.querySelectorAll('#historyList article[data-history-index] img[data-file-path]')];
        return files.length === 2 ? files.map((img) => img.getAttribute('data-file-path')).sort() : null;)JS",
                          10s);
    ASSERT_TRUE(panel.is_array()) << page_report();

    // The window was made hidden at start, before any of these files existed.
    ASSERT_EQ(client_->eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;"), true);
    Json window = wait_for("return document.querySelectorAll('.history-window-item').length === 2;", 10s, "history");
    EXPECT_EQ(window, true) << page_report("history");
    EXPECT_EQ(listed_files(*client_, "history", ".history-window-item"), panel);
    EXPECT_EQ(client_->eval("return document.getElementById('historyWindowSummary').textContent;", "history"),
              "2 项内容");

    // Hidden and shown again, it lists what came meanwhile.
    ASSERT_EQ(client_->eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;"), true);
    fs::copy_file(image, folder / "another copy.png");
    ASSERT_EQ(client_->eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;"), true);
    EXPECT_EQ(wait_for("return document.querySelectorAll('.history-window-item').length === 3;", 10s, "history"), true)
        << page_report("history");
    client_->eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;");
}

// The first Generate asks for the save folder. While the chooser is open (held open here, as a
// user leaves it open) the line under the button asks to choose one, drawn on screen; a cancel
// says that nothing was generated and puts the focus in the folder field; the next Generate asks
// again, and once a folder is chosen the line is gone in the same turn as the field shows the
// folder, and never comes back while the image is generated and saved. The chooser opens in an
// existing folder (the default output folder, else the documents folder).
TEST_F(GenerationE2E, the_first_generate_asks_for_a_folder_while_the_chooser_is_open_and_drops_the_request_once_chosen) {
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path documents = client_->home() / "Documents";
    fs::create_directories(documents);
    const std::string asking = "请先选择生成文件保存路径，再开始生成。";
    const std::string cancelled = "未选择保存路径，已取消生成。请在生成历史中选择保存路径。";
    // Every text of the message line with the folder field beside it, and both at each progress
    // event of the save.
    client_->eval(R"JS(
        const line = document.getElementById('generationMessage');
        const field = document.getElementById('savePathInput');
        window.__e2eMessages = [];
        window.__e2eAtProgress = [];
        new MutationObserver(() => window.__e2eMessages.push({ message: line.textContent, savePath: field.value }))
            .observe(line, { childList: true, characterData: true, subtree: true });
        await window.__CORVANE__.listen('image-generation-progress', () => window.__e2eAtProgress.push(
            { message: line.textContent, savePath: field.value, page: document.body.innerText }));
        return true;)JS");
    const auto xid = client_->window("main")["xid"].get<std::uint64_t>();
    const Json box = client_->eval(R"JS(
        const r = document.getElementById('generationMessage').getBoundingClientRect();
        return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) };)JS");
    const PixelRect line{box["x"].get<int>(), box["y"].get<int>(), box["width"].get<int>(), box["height"].get<int>()};
    ASSERT_GT(line.width, 100) << box.dump();
    ASSERT_GT(line.height, 10) << box.dump();
    const std::string empty_line = window_pixels(*display_, xid, line);
    const auto chooser_open = [&](std::size_t n) {
        return wait_until([&] { return client_->request({{"op", "dialog_log"}})["value"].size() >= n ? Json(true) : Json(); }, 20s) == true;
    };
    const auto line_text = [&] { return client_->eval("return document.getElementById('generationMessage').textContent;"); };
    // The request is in the line and drawn in the window while the chooser is open.
    const auto asks_on_screen = [&](const std::string& when) {
        EXPECT_EQ(line_text(), asking) << when;
        EXPECT_EQ(client_->eval("return document.getElementById('savePathInput').value;"), "") << when;
        const Json drawn = wait_until([&] { return window_pixels(*display_, xid, line) != empty_line ? Json(true) : Json(); }, 10s);
        EXPECT_EQ(drawn, true) << when << ": the line is not on screen while the chooser is open";
    };

    // Cancelled: the cancel text, the focus in the folder field, nothing generated.
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({Json{{"hold", true}}})}})["ok"], true);
    start_generation("a quiet study with a walnut desk");
    ASSERT_TRUE(chooser_open(1)) << page_report();
    asks_on_screen("first Generate");
    ASSERT_EQ(client_->request({{"op", "dialog_answer"}, {"answer", nullptr}})["ok"], true);
    EXPECT_EQ(wait_for("return document.getElementById('generationMessage').textContent === " + js_text(cancelled) + ";", 10s), true)
        << page_report();
    EXPECT_EQ(client_->eval("return document.activeElement?.id ?? null;"), "savePathInput");
    EXPECT_TRUE(service_->requests("/gateway/newapi/v1/images/generations").empty());
    // The failed task's card says the same; the user removes it.
    EXPECT_EQ(wait_for("return document.querySelector('.generation-task-card[data-status=\"failed\"]')?.textContent.includes("
                       + js_text(cancelled) + ") ?? null;", 10s), true) << page_report();
    client_->eval("document.querySelector('[data-generation-task-delete]').click(); return true;");
    ASSERT_EQ(wait_for("return !document.querySelector('.generation-task-card');", 10s), true);

    // Chosen at the second Generate: gone at once, the image saved into the folder.
    client_->eval("window.__e2eMessages = []; return true;");
    const fs::path folder = client_->home() / "projects" / "first";
    fs::create_directories(folder);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({Json{{"hold", true}}})}})["ok"], true);
    start_generation("a quiet study with a walnut desk");
    ASSERT_TRUE(chooser_open(2)) << page_report();
    asks_on_screen("second Generate");
    ASSERT_EQ(client_->request({{"op", "dialog_answer"}, {"answer", folder.string()}})["ok"], true);
    const fs::path image = generated_image(folder);
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(is_png(image));
    EXPECT_EQ(image.parent_path().parent_path(), folder) << image;

    Json dialogs = client_->request({{"op", "dialog_log"}})["value"];
    ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
    for (const auto& dialog : dialogs) {
        EXPECT_EQ(dialog["kind"], "folder");
        EXPECT_EQ(dialog["startFolder"], documents.string()) << dialogs.dump();
        // The real chooser, given the same options, settles on that folder (not on "Recent").
        EXPECT_EQ(dialog["shownFolder"], documents.string()) << dialogs.dump();
    }

    Json seen = client_->eval("return { messages: window.__e2eMessages, atProgress: window.__e2eAtProgress, now: document.getElementById('generationMessage').textContent };");
    ASSERT_FALSE(seen["atProgress"].empty()) << seen.dump();
    // Asked with the field still empty; from the first text with the folder shown on, never again.
    bool chosen = false;
    for (const auto& m : seen["messages"]) {
        chosen = chosen || m["savePath"] == folder.string();
        if (m["message"] == asking) {
            EXPECT_FALSE(chosen) << "the request to choose outlived the choice: " << seen.dump();
        }
    }
    EXPECT_TRUE(chosen) << seen.dump();
    // Nowhere on the page at a progress event, either: no request to choose a folder in either language.
    const std::vector<std::string> requests = {"请先选择生成文件保存路径", "请选择生成文件保存文件夹", "尚未选择生成文件保存路径",
                                               "请先在生成历史中选择保存路径", "Choose a save path", "Choose a folder",
                                               "No save path chosen"};
    for (const auto& at : seen["atProgress"]) {
        EXPECT_NE(at["message"].get<std::string>(), asking) << seen.dump();
        for (const auto& request : requests)
            EXPECT_EQ(at["page"].get<std::string>().find(request), std::string::npos) << request << "\n" << at["page"];
        EXPECT_EQ(at["savePath"], folder.string()) << seen.dump();
    }
    EXPECT_EQ(seen["now"], "生成成功：1 张图片已保存到「默认项目」。") << seen.dump();

    // Once the default output folder exists, the chooser opens there.
    const fs::path output = documents / "vornhelm" / "image";
    fs::create_directories(output);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({nullptr})}})["ok"], true);
    EXPECT_EQ(client_->eval("return await window.__CORVANE__.invoke('select_save_directory', { language: 'en' });"), nullptr);
    dialogs = client_->request({{"op", "dialog_log"}})["value"];
    ASSERT_EQ(dialogs.size(), 3u) << dialogs.dump();
    EXPECT_EQ(dialogs[2]["startFolder"], output.string());
    EXPECT_EQ(dialogs[2]["shownFolder"], output.string());
    EXPECT_EQ(dialogs[2]["title"], "Choose the project save folder");
}

// A desktop folder chosen in the history window: that window alerts, the main window follows
// with the notice alone, so the choice raises one alert in all.
TEST_F(GenerationE2E, a_desktop_folder_chosen_in_the_history_window_raises_one_alert) {
    const fs::path desktop = restart_with_desktop_folder("Desktop");
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    ASSERT_EQ(client_->eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;"), true);
    ASSERT_EQ(wait_for("return !!window.historyWindow && !!document.getElementById('historyChooseSavePath');", 10s, "history"), true);
    catch_alerts("history");
    const fs::path risky = desktop / "renders";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({risky.string()})}})["ok"], true);
    client_->eval("document.getElementById('historyChooseSavePath').click(); return true;", "history");
    const std::string shown = R"JS(
        const notice = document.querySelector('[data-save-directory-notice]');
        const field = document.getElementById(notice.getAttribute('data-save-directory-notice'));
        return field.value === )JS" + js_text(risky.string()) + R"JS( && !notice.hidden;)JS";
    ASSERT_EQ(wait_for(shown, 10s, "history"), true) << page_report("history");
    ASSERT_EQ(wait_for(shown, 10s, "main"), true) << page_report();
    EXPECT_EQ(client_->eval("return window.__e2eAlerts ?? [];", "history").size(), 1u) << page_report("history");
    EXPECT_EQ(client_->eval("return window.__e2eAlerts ?? [];", "main"), Json::array()) << page_report();
    client_->eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;");
}

TEST_F(GenerationE2E, a_save_folder_under_the_xdg_desktop_folder_shows_the_desktop_notice) {
    // The desktop folder under a name GLib can only know from user-dirs.dirs.
    const fs::path desktop = restart_with_desktop_folder("Schreibtisch");
    EXPECT_EQ(client_->eval("return await window.__CORVANE__.invoke('desktop_dir', {});"), desktop.string());

    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    catch_alerts("history");
    const std::string notice_js = R"JS(
        const notice = document.querySelector('[data-save-directory-notice]');
        const field = document.getElementById(notice.getAttribute('data-save-directory-notice'));
        return { path: field.value, shown: !notice.hidden, text: notice.textContent,
                 marked: field.hasAttribute('data-desktop-save-warning') };)JS";
    const std::string warning =
        "请改选非桌面的本地文件夹（如 D:\\AI图片）。桌面或同步桌面可能影响生成历史识别，导致图片已保存但软件未显示。"
        "已有图片不会被移动或删除。";
    const fs::path risky = desktop / "renders";
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({risky.string()})}})["ok"], true);
    client_->eval("document.getElementById('chooseSavePathButton').click(); return true;");
    Json main = wait_for("const n = (() => {" + notice_js + "})(); return n.shown ? n : null;", 10s);
    ASSERT_TRUE(main.is_object()) << page_report();
    EXPECT_EQ(main, Json({{"path", risky.string()}, {"shown", true}, {"text", warning}, {"marked", true}}));
    EXPECT_EQ(client_->eval("return window.__e2eAlerts ?? [];"), Json::array({warning}));

    // The history window warns for the same folder.
    ASSERT_EQ(client_->eval("await window.__CORVANE__.invoke('open_history_window', {}); return true;"), true);
    Json window = wait_for("const n = (() => {" + notice_js + "})(); return n.shown && n.path ? n : null;", 10s,
                           "history");
    EXPECT_EQ(window, Json({{"path", risky.string()}, {"shown", true}, {"text", warning}, {"marked", true}}));
    client_->eval("await window.__CORVANE__.invoke('close_history_window', {}); return true;");

    // A folder beside the desktop is fine.
    const fs::path safe = client_->home() / "projects" / "renders";
    fs::create_directories(safe);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({safe.string()})}})["ok"], true);
    client_->eval("document.getElementById('chooseSavePathButton').click(); return true;");
    Json cleared = wait_for("const n = (() => {" + notice_js + "})(); return n.path === " + js_text(safe.string()) +
                                " && !n.shown ? n : null;",
                            10s);
    EXPECT_EQ(cleared, Json({{"path", safe.string()}, {"shown", false}, {"text", ""}, {"marked", false}}));
}

// The video workspace in its frame: an H3 task created from the page, polled by the workspace
// and downloaded natively into the project folder picked in the save dialog.
TEST_F(GenerationE2E, an_h3_video_task_is_created_polled_and_downloaded_into_the_project) {
    if (!fs::exists(source_dir() / "web" / "dist" / "VideoMaster" / "index.html"))
        GTEST_SKIP() << "the video workspace is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path folder = client_->home() / "projects" / "video";
    fs::create_directories(folder);
    EXPECT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings, videoModels: ['MiniMax-H3'], videoModel: 'MiniMax-H3' };
        document.querySelector('.mode-item[data-mode="AIzivo"]').click();
        return true;)JS");
    // The workspace reads its models once shown; the H3 tab asks for them when opened.
    Json opened = wait_for(R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        const tab = d?.getElementById('video-workspace-tab-h3');
        if (!tab) return null;
        tab.click();
        const button = d.querySelector('.vm-h3 .vm-primary');
        return !!button && !button.disabled;)JS",
                           20s);
    ASSERT_EQ(opened, true) << "the H3 workspace did not become ready: " << page_report() << client_->stderr_text();
    client_->eval(R"JS(
        const d = document.getElementById('videoMasterFrame').contentDocument;
        const w = d.defaultView;
        const prompt = d.querySelector('.vm-h3 textarea');
        const setter = Object.getOwnPropertyDescriptor(w.HTMLTextAreaElement.prototype, 'value').set;
        setter.call(prompt, '镜头缓慢穿过客厅');
        prompt.dispatchEvent(new w.Event('input', { bubbles: true }));
        d.querySelector('.vm-h3 .vm-primary').click();
        return true;)JS");
    // Polled every 8 s until the stand-in reports success and the file is downloaded.
    Json task = wait_for(R"JS(
        const d = document.getElementById('videoMasterFrame').contentDocument;
        const card = d.querySelector('.vm-h3 .vm-task[data-status="success"]');
        const path = card?.querySelector('.vm-task-path')?.textContent;
        return path ? { path, id: card.dataset.taskId, message: d.querySelector('.vm-message')?.textContent ?? '' } : null;)JS",
                         90s);
    ASSERT_TRUE(task.is_object()) << "no downloaded H3 task: " << client_->eval(R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        return d ? (d.querySelector('.vm-message')?.textContent ?? '') + ' | ' + (d.querySelector('.vm-tasks')?.textContent ?? '') : 'no frame';)JS").dump()
                                  << client_->stderr_text();
    const fs::path video = task["path"].get<std::string>();
    ASSERT_TRUE(fs::exists(video)) << video;
    EXPECT_EQ(fs::canonical(video.parent_path()), fs::canonical(folder));
    // GStreamer reads the saved file as a video with a duration.
    const std::string probe = command_output("gst-discoverer-1.0 '" + video.string() + "' 2>&1");
    EXPECT_NE(probe.find("Duration: 0:00:0"), std::string::npos) << probe;
    auto created = service_->requests("/gateway/newapi/v2/video_generation");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["body"].value("model", ""), "MiniMax-H3");
}

TEST_F(GenerationE2E, a_seedance_task_is_kept_in_the_local_store_polled_and_downloaded_into_the_project) {
    if (!fs::exists(source_dir() / "web" / "dist" / "VideoMaster" / "index.html"))
        GTEST_SKIP() << "the video workspace is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path folder = client_->home() / "projects" / "seedance";
    fs::create_directories(folder);
    EXPECT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings, videoModels: ['doubao-seedance-2.0'], videoModel: 'doubao-seedance-2.0' };
        document.querySelector('.mode-item[data-mode="AIzivo"]').click();
        return true;)JS");
    const std::string ready = R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        const button = d?.querySelector('.vm-seedance .vm-primary');
        return !!button && !button.disabled && d.querySelectorAll('.vm-seedance select option').length > 0;)JS";
    ASSERT_EQ(wait_for(ready, 20s), true) << "the Seedance workspace did not become ready: " << page_report()
                                          << client_->stderr_text();
    client_->eval(R"JS(
        const d = document.getElementById('videoMasterFrame').contentDocument;
        const w = d.defaultView;
        const prompt = d.querySelector('.vm-seedance textarea');
        const setter = Object.getOwnPropertyDescriptor(w.HTMLTextAreaElement.prototype, 'value').set;
        setter.call(prompt, '镜头缓慢推进到窗边');
        prompt.dispatchEvent(new w.Event('input', { bubbles: true }));
        d.querySelector('.vm-seedance .vm-primary').click();
        return true;)JS");
    const std::string frame_text = R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        return d ? (d.querySelector('.vm-message')?.textContent ?? '') + ' | ' + (d.querySelector('.vm-tasks')?.textContent ?? '') : 'no frame';)JS";
    Json created_id = wait_for(R"JS(
        const card = document.getElementById('videoMasterFrame')?.contentDocument?.querySelector('.vm-seedance .vm-task');
        return card?.dataset.taskId || null;)JS",
                               30s);
    ASSERT_TRUE(created_id.is_string()) << "no task created: " << client_->eval(frame_text).dump()
                                        << client_->stderr_text();

    // The record is on disk before the workspace is reloaded, and the reloaded workspace lists it from there.
    const fs::path store = client_->home();
    bool recorded = false;
    for (auto it = fs::recursive_directory_iterator(store, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().parent_path().filename() != "records" || it->path().extension() != ".json") continue;
        if (it->path().string().find("video-tasks") == std::string::npos) continue;
        std::ifstream in(it->path());
        const Json record = Json::parse(in, nullptr, false);
        if (record.is_object() && record.value("taskId", "") == created_id.get<std::string>()) recorded = true;
    }
    EXPECT_TRUE(recorded) << "no local record of " << created_id;
    client_->eval(R"JS(
        document.getElementById('videoMasterFrame').contentWindow.location.reload();
        return true;)JS");

    // Polled every 8 s until the stand-in reports success and the file is downloaded.
    Json task = wait_for(R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        const card = d?.querySelector('.vm-seedance .vm-task[data-status="success"]');
        const path = [...(card?.querySelectorAll('dd') ?? [])].map((e) => e.textContent).find((t) => t.endsWith('.mp4'));
        return path ? { path, id: card.dataset.taskId, open: [...card.querySelectorAll('button')].some((b) => b.textContent === '打开文件') } : null;)JS",
                         90s);
    ASSERT_TRUE(task.is_object()) << "no downloaded Seedance task: " << client_->eval(frame_text).dump()
                                  << client_->stderr_text();
    EXPECT_EQ(task["id"], created_id);
    EXPECT_EQ(task["open"], true);
    const fs::path video = task["path"].get<std::string>();
    ASSERT_TRUE(fs::exists(video)) << video;
    EXPECT_EQ(fs::canonical(video.parent_path()), fs::canonical(folder));
    // GStreamer reads the saved file as a video with a duration.
    const std::string probe = command_output("gst-discoverer-1.0 '" + video.string() + "' 2>&1");
    EXPECT_NE(probe.find("Duration: 0:00:0"), std::string::npos) << probe;
    // The downloaded video has its row in the history, shown as a video.
    const std::string history = R"JS(
        const { state } = await import('./js/state.js');
        const index = (state.historyImages ?? []).findIndex((e) => (e.filePath || e.path) === PATH);
        return index >= 0 && !!document.querySelector(`#historyList [data-history-index="${index}"] video.history-video-preview`);)JS";
    Json listed = wait_for(std::regex_replace(history, std::regex("PATH"), Json(video.string()).dump()), 20s);
    EXPECT_EQ(listed, true) << "the video is not in the history: " << page_report();
    auto created = service_->requests("/gateway/newapi/v1/videos");
    ASSERT_EQ(created.size(), 1u) << "the task was sent more than once";
    // The gateway names the family with its resolution.
    EXPECT_EQ(created[0]["body"].value("model", ""), "doubao-seedance-2.0-720p");
    EXPECT_EQ(created[0]["body"].value("resolution", ""), "720p");
}

// The video workspace's model select names each model as its own rule says (a leading
// "doubao-seedance" reads "Orvid-seedance", every other id as it is) in both languages, beside its
// tab, which keeps the family's word of the locale tables.
TEST_F(GenerationE2E, the_video_workspace_names_its_models_by_the_display_rule_in_both_languages) {
    if (!fs::exists(source_dir() / "web" / "dist" / "VideoMaster" / "index.html"))
        GTEST_SKIP() << "the video workspace is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings,
            videoModels: ['doubao-seedance-2.0', 'doubao-seedance-2.0-mini', 'seedance-2.0-fast', 'MiniMax-H3'], videoModel: 'doubao-seedance-2.0' };
        document.querySelector('.mode-item[data-mode="AIzivo"]').click();
        return true;)JS");
    const std::string shown = R"JS(
        const d = document.getElementById('videoMasterFrame')?.contentDocument;
        const options = [...(d?.querySelectorAll('.vm-seedance select option') ?? [])];
        if (!options.some((o) => o.value === 'seedance-2.0-fast') || d.documentElement.lang !== LANG) return null;
        return { options: Object.fromEntries(options.filter((o) => /seedance/.test(o.value)).map((o) => [o.value, o.textContent])),
                 selected: d.querySelector('.vm-seedance select').selectedOptions[0]?.textContent ?? '',
                 tab: d.getElementById('video-workspace-tab-divevezu')?.textContent ?? '' };)JS";
    const Json expected_options = {{"doubao-seedance-2.0", "Orvid-seedance-2.0"},
                                   {"doubao-seedance-2.0-mini", "Orvid-seedance-2.0-mini"},
                                   {"seedance-2.0-fast", "seedance-2.0-fast"}};
    for (const auto& [language, tab] : {std::pair<std::string, std::string>{"zh-CN", "Doruzurod"}, {"en", "Orvid Seed"}}) {
        client_->eval("window.cvI18n.setLanguage('" + language + "'); return true;");
        const Json seen = wait_for(std::regex_replace(shown, std::regex("LANG"), Json(language).dump()), 30s);
        ASSERT_TRUE(seen.is_object()) << language << ": " << page_report() << client_->stderr_text();
        EXPECT_EQ(seen["options"], expected_options) << language << " " << seen.dump();
        EXPECT_EQ(seen["selected"], "Orvid-seedance-2.0") << language << " " << seen.dump();
        EXPECT_EQ(seen["tab"], tab) << language << " " << seen.dump();
    }
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
}

// A finished video is watched where the user meets it: it plays in its task card, and its tile in
// the history panel shows its first picture. Before that, a folder dialog the user cancels sends
// nothing and asks for a save folder.
TEST_F(GenerationE2E, a_finished_video_plays_in_its_card_and_its_first_picture_shows_in_the_history) {
    if (!fs::exists(source_dir() / "web" / "dist" / "VideoMaster" / "index.html"))
        GTEST_SKIP() << "the video workspace is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    // The task is finished at its first query.
    service_->control("POST", "/__control/videos", {{"steps", {"succeeded"}}});
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({nullptr})}})["ok"], true);
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings, videoModels: ['doubao-seedance-2.0'], videoModel: 'doubao-seedance-2.0' };
        document.querySelector('.mode-item[data-mode="AIzivo"]').click();
        return true;)JS");
    const std::string ready = in_video(R"JS(
        const button = d?.querySelector('.vm-seedance .vm-primary');
        return !!button && !button.disabled && d.querySelectorAll('.vm-seedance select option').length > 0;)JS");
    ASSERT_EQ(wait_for(ready, 20s), true) << "the Seedance workspace did not become ready: " << page_report();
    const std::string submit = in_video(R"JS(
        const prompt = d.querySelector('.vm-seedance textarea');
        Object.getOwnPropertyDescriptor(w.HTMLTextAreaElement.prototype, 'value').set.call(prompt, '镜头沿走廊推进到客厅');
        prompt.dispatchEvent(new w.Event('input', { bubbles: true }));
        d.querySelector('.vm-seedance .vm-primary').click();
        return true;)JS");
    const std::string frame_text = in_video(
        "return d ? (d.querySelector('.vm-message')?.textContent ?? '') + ' | ' + (d.querySelector('.vm-tasks')?.textContent ?? '') : 'no frame';");
    client_->eval(submit);
    const Json asked = wait_for(in_video(R"JS(
        const m = d.querySelector('.vm-seedance .vm-message')?.textContent ?? '';
        return m && !d.querySelector('.vm-seedance .vm-primary').disabled ? m : null;)JS"), 20s);
    EXPECT_EQ(asked, "请先在生成历史中选择保存路径") << client_->eval(frame_text).dump();
    EXPECT_EQ(client_->request({{"op", "dialog_log"}})["value"].size(), 1u);
    EXPECT_TRUE(service_->requests("/gateway/newapi/v1/videos").empty()) << "a task was sent without a folder";
    EXPECT_EQ(client_->eval(in_video("return d.querySelectorAll('.vm-seedance .vm-task').length;")), 0);

    const fs::path folder = client_->home() / "projects" / "played";
    fs::create_directories(folder);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);
    client_->eval(submit);
    // The card's video shows its first picture, then plays (muted, as a page may start it).
    // What the element shows, drawn small: the sample clip is a white ball on blue.
    const std::string picture = R"JS(
        const c = document.createElement('canvas'); c.width = 32; c.height = 18;
        const g = c.getContext('2d'); g.drawImage(v, 0, 0, 32, 18);
        const px = g.getImageData(0, 0, 32, 18).data;
        const shades = new Set();
        let lit = 0;
        for (let i = 0; i < px.length; i += 4) {
            shades.add((px[i] >> 5) | ((px[i + 1] >> 5) << 3) | ((px[i + 2] >> 5) << 6));
            if (px[i] + px[i + 1] + px[i + 2] > 450) lit += 1;
        }
        const label = v.parentElement.querySelector('.vm-video-loading, .history-video-loading');
        return { width: v.videoWidth, height: v.videoHeight, readyState: v.readyState, paused: v.paused, time: v.currentTime,
                 preload: v.preload, label: !!label && label.getClientRects().length > 0, shades: shades.size, lit };)JS";
    const Json card = wait_for(in_video(R"JS(
        const v = d.querySelector('.vm-seedance .vm-task[data-status="success"] video');
        if (!v) return null;
        if (v.error) return { error: v.error.code, src: v.src };
        if (v.dataset.firstPicture !== 'shown') return null;
        // The card takes the element's state on its next render: its label goes a moment later.
        if (v.closest('.vm-task-video')?.dataset.firstPicture !== 'shown') return null;)JS" + picture),
                               90s);
    ASSERT_TRUE(card.is_object() && !card.contains("error"))
        << "no first picture, or the card never took it: " << card.dump() << client_->eval(frame_text).dump();
    EXPECT_EQ(card["width"], 160);
    EXPECT_EQ(card["height"], 90);
    EXPECT_GT(card["lit"].get<int>(), 0) << "the first picture is dark: " << card.dump();
    // A paused element with its metadata loaded paints its first picture, controls and all: the
    // card neither seeks nor loads more itself, and its loading label has gone.
    EXPECT_EQ(card["time"], 0) << card.dump();
    EXPECT_EQ(card["preload"], "metadata");
    EXPECT_EQ(card["label"], false) << "the loading label stays over the picture";
    keep_screenshot(*display_, "video-card-poster");
    const Json started = client_->eval(in_video(R"JS(
        const v = d.querySelector('.vm-seedance .vm-task[data-status="success"] video');
        v.muted = true;
        await v.play();
        return v.paused ? 'paused' : true;)JS"));
    EXPECT_EQ(started, true);
    const Json advanced = wait_for(in_video(R"JS(
        const v = d.querySelector('.vm-seedance .vm-task[data-status="success"] video');
        if (v.error) return { error: v.error.code };
        return v.currentTime > 0.5 ? { time: v.currentTime, readyState: v.readyState, duration: v.duration } : null;)JS"),
                                   20s);
    ASSERT_TRUE(advanced.is_object() && !advanced.contains("error")) << "the card's video did not play: " << advanced.dump();
    EXPECT_GE(advanced["readyState"].get<int>(), 2);
    EXPECT_NEAR(advanced["duration"].get<double>(), 3.0, 0.2);
    keep_screenshot(*display_, "video-card-playing");

    // The history panel lists the saved file, and its tile shows the video's first picture.
    const Json task = client_->eval(in_video(R"JS(
        const card = d.querySelector('.vm-seedance .vm-task[data-status="success"]');
        return [...card.querySelectorAll('dd')].map((e) => e.textContent).find((t) => t.endsWith('.mp4')) ?? null;)JS"));
    ASSERT_TRUE(task.is_string()) << client_->eval(frame_text).dump();
    const std::string tile = R"JS(
        const { state } = await import('./js/state.js');
        const index = (state.historyImages ?? []).findIndex((e) => (e.filePath || e.path) === PATH);
        const v = index >= 0 ? document.querySelector(`#historyList [data-history-index="${index}"] video.history-video-preview`) : null;
        if (!v) return null;
        if (v.dataset.localState === 'failed') return { failed: v.title };
        if (v.error) return { failed: v.error.code };
        if (v.dataset.localState !== 'ready' || v.dataset.firstPicture !== 'shown') { v.scrollIntoView({ block: 'center' }); return null; }
        v.scrollIntoView({ block: 'center' });)JS" + picture;
    client_->eval("document.querySelector('.mode-item[data-mode=\"自由生成\"]').click(); return true;");
    const Json poster = wait_for(std::regex_replace(tile, std::regex("PATH"), Json(task.get<std::string>()).dump()), 30s);
    ASSERT_TRUE(poster.is_object() && !poster.contains("failed")) << "the history tile has no picture: " << poster.dump()
                                                                   << page_report();
    EXPECT_EQ(poster["width"], 160);
    EXPECT_EQ(poster["paused"], true);
    EXPECT_EQ(poster["label"], false) << poster.dump();
    EXPECT_GT(poster["lit"].get<int>(), 0) << "the first picture is dark: " << poster.dump();
    EXPECT_GE(poster["shades"].get<int>(), 2) << poster.dump();
    keep_screenshot(*display_, "video-history-tile");
}

// The AI modelling tool's online solution: the analysis sends the wall candidates with the two
// previews to the chat model, whose (scripted) cleanup names the partition and an id never sent.
// The normalizer reads every wall of this drawing as exterior, so each is protected and kept, the
// unknown id is dropped, and the second solution is the one chosen.
TEST_F(GenerationE2E, the_online_wall_cleanup_makes_the_second_solution_from_a_scripted_answer) {
    if (!fs::exists(source_dir() / "web" / "dist" / "AIModel" / "index.html"))
        GTEST_SKIP() << "the AI modelling tool is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const std::string cleanup = R"({"rejectWallIds":["wall-004","wall-999"]})";
    service_->control("POST", "/__control/chat", {{"texts", Json::array()}});
    service_->control("POST", "/__control/chat", {{"texts", {{{"text", cleanup}, {"match", "rejectWallIds"}}}}});
    const fs::path drawing = client_->home() / "drawings" / "room.dxf";
    const fs::path project = client_->home() / "projects" / "modelling";
    fs::create_directories(project);
    write_text(drawing, room_dxf());

    const auto frame = [](const std::string& body) { return in_frame("tarvikFrame", body); };
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings, analysisModels: ['OrmvelCAD-3D分析模型'] };
        document.querySelector('.mode-item[data-mode="ZIda"]').click();
        return true;)JS");
    ASSERT_EQ(wait_for(frame("return f && f.dataset.ready === 'true' && !!w.__tarvikTool;"), 30s), true) << page_report();
    client_->eval("(await import('./js/areas/ai-modelling-area.js')).sendTarvikContext(); return true;");
    ASSERT_EQ(wait_for(frame("return d.getElementById('analysisModelSelect').value !== '';"), 20s), true);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({drawing.string(), project.string()})}})["ok"], true);
    client_->eval(frame("d.getElementById('pickButton').click(); return true;"));
    ASSERT_EQ(wait_for(frame("return d.getElementById('fileName').textContent === 'room.dxf';"), 20s), true);
    client_->eval(frame("d.getElementById('analyzeButton').click(); return true;"));
    const Json analysed = wait_for(frame(R"JS(
        const state = d.getElementById('statusState').textContent;
        if (state !== '待校对' && state !== '错误') return null;
        const walls = w.__tarvikTool.project?.walls ?? [];
        return { state, text: d.getElementById('statusText').textContent,
                 online: d.getElementById('solutionOnlineText').textContent, onlineEnabled: !d.getElementById('solutionOnline').disabled,
                 chosen: d.querySelector('.solution.active')?.dataset.solution ?? '', note: d.getElementById('solutionNote').textContent,
                 rejected: walls.filter((x) => x.status === 'rejected').map((x) => ({ id: x.id, kind: x.kind, vertical: Math.abs(x.startMm.x - x.endMm.x) < 1, x: x.startMm.x })),
                 kinds: [...new Set(walls.map((x) => x.kind))],
                 decision: w.__tarvikTool.project?.generation?.aiStructureCorrection?.result ?? null };)JS"),
                                   90s);
    ASSERT_TRUE(analysed.is_object()) << page_report() << client_->stderr_text();
    EXPECT_EQ(analysed["state"], "待校对") << analysed.dump();
    EXPECT_EQ(analysed["text"], "已选择方案2：在线分析，保留 5 面墙体") << analysed.dump();
    EXPECT_EQ(analysed["online"], "保留 5 面 · 清理 0 面") << analysed.dump();
    EXPECT_EQ(analysed["onlineEnabled"], true);
    EXPECT_EQ(analysed["chosen"], "online");
    EXPECT_EQ(analysed["kinds"], Json::array({"exterior"})) << analysed.dump();
    EXPECT_TRUE(analysed["rejected"].empty()) << analysed.dump();
    const Json& decision = analysed["decision"];
    ASSERT_TRUE(decision.is_object()) << analysed.dump();
    EXPECT_TRUE(decision["rejectWallIds"].empty()) << decision.dump();
    EXPECT_EQ(decision["protectedWallIds"].size(), 5u) << decision.dump();
    EXPECT_EQ(decision["keepWallIds"].size(), 5u) << decision.dump();

    // One chat request: the cleanup instruction with the five candidates and both previews.
    const auto chats = service_->requests("/gateway/newapi/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    const Json& body = chats[0]["body"];
    EXPECT_EQ(body.value("model", ""), "OrmvelCAD-3D分析模型");
    int pictures = 0;
    std::string text;
    for (const auto& part : body["messages"][0]["content"]) {
        if (part.value("type", "") == "image_url") ++pictures;
        if (part.value("type", "") == "text") text += part.value("text", "");
    }
    EXPECT_EQ(pictures, 2);
    EXPECT_NE(text.find("\"wall-005\""), std::string::npos);
    EXPECT_EQ(text.find("\"wall-006\""), std::string::npos);

    // With both solutions listed the drawing column's controls each keep their own place, at the
    // window's first size and at its smallest, in both languages.
    const std::string overlaps = frame(R"JS(
        const side = d.querySelector('.side');
        // What a scrolling ancestor leaves of each control on screen.
        const visible = (e) => {
            let { left, top, right, bottom } = e.getBoundingClientRect();
            for (let n = e.parentElement; n && side.contains(n); n = n.parentElement) {
                if (getComputedStyle(n).overflowY === 'visible') continue;
                const c = n.getBoundingClientRect();
                left = Math.max(left, c.left); top = Math.max(top, c.top); right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
            }
            return { left, top, right, bottom };
        };
        const shown = [...side.querySelectorAll('button, select, input')].filter((e) => e.getClientRects().length)
            .map((e) => ({ id: e.id || e.textContent.trim(), r: visible(e) }))
            .filter(({ r }) => r.right - r.left > 1 && r.bottom - r.top > 1);
        const out = [];
        for (const a of shown) for (const b of shown) {
            if (a.id >= b.id) continue;
            const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
            const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
            if (x > 0.5 && y > 0.5) out.push(a.id + ' / ' + b.id);
        }
        return { out, step: d.getElementById('generate3dButton').getBoundingClientRect().bottom <= side.getBoundingClientRect().bottom,
                 width: window.innerWidth, english: d.documentElement.lang === 'en' };)JS");
    const auto check_column = [&](const std::string& shot, bool english) {
        const Json seen = wait_for(frame("return d.documentElement.lang === '" + std::string(english ? "en" : "zh-CN") + "';"), 20s);
        ASSERT_EQ(seen, true) << shot;
        const Json column = client_->eval(overlaps);
        EXPECT_EQ(column["out"], Json::array()) << shot << " " << column.dump();
        EXPECT_EQ(column["step"], true) << shot << " " << column.dump();
        keep_screenshot(*display_, shot);
    };
    check_column("ai-modelling-online-solution", false);
    client_->eval("window.cvI18n.setLanguage('en'); return true;");
    check_column("ai-modelling-online-solution-en", true);
    shrink_main_window(*display_);
    ASSERT_EQ(wait_for("return window.innerWidth <= 1180;", 10s), true);
    check_column("ai-modelling-online-solution-minimum-en", true);
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
    check_column("ai-modelling-online-solution-minimum", false);
}

// The viewpoint tool end to end: a top view uploaded, a camera placed on the canvas, the space read
// by the chat model (whose answer repeats the prompt's camera, as a model that read it right
// does), a view generated by the image model, reviewed, and written into the history.
TEST_F(GenerationE2E, a_viewpoint_is_read_generated_reviewed_and_listed_in_the_history) {
    if (!fs::exists(source_dir() / "web" / "dist" / "Viewpoint" / "index.html"))
        GTEST_SKIP() << "the viewpoint tool is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    service_->control("POST", "/__control/chat", {{"texts", Json::array()}});
    const fs::path folder = client_->home() / "projects" / "viewpoint";
    fs::create_directories(folder);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);

    const auto frame = [](const std::string& body) { return in_frame("viewpointFrame", body); };
    client_->eval(R"JS(
        const { state } = await import('./js/state.js');
        state.modelSettings = { ...state.modelSettings, textModels: ['gpt-5.5'], imageModels: ['grok-imagine-image'] };
        document.querySelector('.mode-item[data-mode="视角图生成"]').click();
        return true;)JS");
    ASSERT_EQ(wait_for(frame("return f && f.dataset.ready === 'true' && d.querySelector('[data-q=text-model]')?.value === 'gpt-5.5' && d.querySelector('[data-q=image-model]')?.value === 'grok-imagine-image';"), 30s), true)
        << page_report();
    // A plan drawn here: a light floor with dark walls, given to the file input as a user's pick.
    client_->eval(frame(R"JS(
        const c = d.createElement('canvas'); c.width = 800; c.height = 500;
        const g = c.getContext('2d');
        g.fillStyle = '#e8e0d0'; g.fillRect(0, 0, 800, 500);
        g.strokeStyle = '#303030'; g.lineWidth = 18; g.strokeRect(40, 40, 720, 420);
        g.beginPath(); g.moveTo(420, 40); g.lineTo(420, 300); g.stroke();
        const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
        const dt = new w.DataTransfer(); dt.items.add(new w.File([blob], 'plan.png', { type: 'image/png' }));
        const input = d.querySelector('[data-q=source-input]'); input.files = dt.files;
        input.dispatchEvent(new w.Event('change', { bubbles: true }));
        return true;)JS"));
    ASSERT_EQ(wait_for(frame("return d.querySelector('[data-q=source-name]')?.textContent === 'plan.png · 800 × 500';"), 20s), true);
    // A press on the canvas places the camera there.
    client_->eval(frame(R"JS(
        const canvas = d.querySelector('[data-q=canvas] canvas');
        canvas.setPointerCapture = () => {};
        const r = canvas.getBoundingClientRect();
        const at = { bubbles: true, button: 0, pointerId: 1, clientX: r.left + r.width * 0.3, clientY: r.top + r.height * 0.55 };
        canvas.dispatchEvent(new w.PointerEvent('pointerdown', at));
        canvas.dispatchEvent(new w.PointerEvent('pointerup', at));
        return true;)JS"));
    const Json placed = wait_for(frame("const p = d.querySelector('[data-q=camera-position]').textContent; return p.includes('%') ? p : null;"), 10s);
    ASSERT_TRUE(placed.is_string()) << "no camera placed";

    client_->eval(frame("d.querySelector('[data-q=analyze]').click(); return true;"));
    const Json read = wait_for(frame(R"JS(
        const status = d.querySelector('[data-q=analysis-status]');
        if (status.classList.contains('error')) return { error: status.textContent };
        const text = d.querySelector('[data-q=description]').value;
        return text && !d.querySelector('[data-q=generate]').disabled ? { text } : null;)JS"),
                               60s);
    ASSERT_TRUE(read.is_object() && read.contains("text")) << read.dump() << page_report();
    EXPECT_EQ(read["text"].get<std::string>().rfind("我站在", 0), 0u) << read.dump();

    client_->eval(frame("d.querySelector('[data-q=generate]').click(); return true;"));
    const Json generated = wait_for(frame(R"JS(
        const status = d.querySelector('[data-q=generation-status]');
        if (status.classList.contains('error')) return { error: status.textContent };
        const results = [...d.querySelectorAll('[data-q=result]')];
        const img = results[0]?.querySelector('img');
        if (!img || !img.complete || img.naturalWidth === 0) return null;
        return { count: results.length, score: results[0].querySelector('.score')?.textContent ?? '',
                 passed: !!results[0].querySelector('.score.passed'), note: d.querySelector('[data-q=note]').textContent,
                 written: d.querySelector('[data-q=results] .sub')?.textContent ?? '' };)JS"),
                                    90s);
    ASSERT_TRUE(generated.is_object() && !generated.contains("error")) << generated.dump() << page_report();
    EXPECT_EQ(generated["count"], 1);
    EXPECT_EQ(generated["score"], "88分");
    EXPECT_EQ(generated["passed"], true);
    EXPECT_EQ(generated["note"], "全部结果已通过精度复核");
    EXPECT_EQ(generated["written"], "1张已写入生成历史");
    keep_screenshot(*display_, "viewpoint-generated");

    // The view is saved into the project and listed in the history panel.
    const auto saved = pngs_under(folder);
    ASSERT_EQ(saved.size(), 1u) << page_report();
    EXPECT_TRUE(is_png(saved[0]));
    const Json listed = wait_for(R"JS(
        return [...document.querySelectorAll('#historyList article[data-history-index] img[data-file-path]')].map((i) => i.getAttribute('data-file-path'));)JS",
                                 20s);
    ASSERT_TRUE(listed.is_array() && listed.size() == 1u) << listed.dump();
    EXPECT_EQ(fs::canonical(listed[0].get<std::string>()), fs::canonical(saved[0]));

    // Two chat requests: the reading, whose prompt carries the camera placed, then the review.
    const auto chats = service_->requests("/gateway/newapi/v1/chat/completions");
    ASSERT_EQ(chats.size(), 2u);
    const std::string reading = chats[0]["body"].dump();
    const std::string position = placed.get<std::string>();  // "30.0%, 55.0%"
    EXPECT_NE(reading.find("站位为图片宽度" + position.substr(0, position.find('%')) + "%"), std::string::npos) << position;
    EXPECT_NE(chats[1]["body"].dump().find("目标摄影机："), std::string::npos);
    const auto images = service_->requests("/gateway/newapi/v1/images/edits");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["body"].value("model", ""), "grok-imagine-image");
}

namespace {

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> png_size(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    auto be = [&](int at) { return (unsigned(head[at]) << 24) | (unsigned(head[at + 1]) << 16) | (unsigned(head[at + 2]) << 8) | head[at + 3]; };
    return {be(16), be(20)};
}

std::string in_quick(const std::string& body) { return in_frame("quickModelingFrame", body); }

}  // namespace

// The quick modelling tool in its frame: a room with a sofa drawn in WebGL, captured from the
// walk-around view, rendered by the gateway into the project picked in the save dialog, and
// listed in the tool's history and in the main window's.
TEST_F(GenerationE2E, a_quick_model_is_rendered_generated_and_listed_in_both_histories) {
    if (!fs::exists(source_dir() / "web" / "dist" / "QuickModel" / "index.html"))
        GTEST_SKIP() << "the quick modelling tool is not built (npm run build)";
    ASSERT_NO_FATAL_FAILURE(sign_in_from_page());
    const fs::path folder = client_->home() / "projects" / "quick";
    fs::create_directories(folder);
    ASSERT_EQ(client_->request({{"op", "dialogs"}, {"answers", Json::array({folder.string()})}})["ok"], true);

    client_->eval("document.querySelector('.mode-item[data-mode=\"快速建模\"]').click(); return true;");
    const std::string tool_report = in_quick(R"JS(
        return d ? { message: d.querySelector('[data-q=message]')?.textContent ?? '', history: d.querySelector('[data-q=history]')?.textContent ?? '' } : 'no frame';)JS");
    Json ready = wait_for(in_quick(R"JS(
        return !!f && f.dataset.ready === 'true' && d.documentElement.dataset.viewReady === 'true'
            && !!d.querySelector('[data-q=add-model]');)JS"),
                          30s);
    ASSERT_EQ(ready, true) << "the quick modelling tool did not start: " << page_report() << client_->stderr_text();

    // A sofa in the room, then the walk-around view drawing.
    client_->eval(in_quick(R"JS(
        d.querySelector('[data-q=add-model]').click();
        d.querySelector('[data-item="沙发"]').click();
        d.querySelector('[data-q=tab-walk]').click();
        return true;)JS"));
    ASSERT_EQ(wait_for(in_quick("return w.quickModel.room().furniture.length === 1 && w.quickModel.walkFrames > 2;"), 30s), true)
        << client_->eval(tool_report).dump() << client_->stderr_text();
    client_->eval(in_quick("d.querySelector('[data-q=generate]').click(); return true;"));
    Json done = wait_for(in_quick(R"JS(
        const message = d.querySelector('[data-q=message]');
        if (d.querySelector('[data-q=generate]').disabled) return null;
        if (message.classList.contains('error')) return { error: message.textContent };
        const entries = [...d.querySelectorAll('[data-q=history] .entry')];
        if (!entries.length || !message.textContent.startsWith('生成完成')) return null;
        return { message: message.textContent, entries: entries.map((e) => [...e.querySelectorAll(':scope > div > div')].map((x) => x.textContent)) };)JS"),
                         90s);
    ASSERT_TRUE(done.is_object() && !done.contains("error")) << done.dump() << page_report() << client_->stderr_text();
    EXPECT_EQ(done["message"], "生成完成：1 张图片已保存到项目历史。");
    ASSERT_EQ(done["entries"].size(), 1u) << done.dump();
    EXPECT_EQ(done["entries"][0][0], "3D塑膜渲染 #1");
    const fs::path listed_in_tool = done["entries"][0][1].get<std::string>();

    // On disk: one saved PNG in the picked folder with its history sidecar, and the capture kept
    // as the history's reference copy at the walk-around view's 2K size (4:3).
    auto saved = pngs_under(folder);
    ASSERT_EQ(saved.size(), 1u) << page_report();
    EXPECT_TRUE(is_png(saved[0]));
    EXPECT_EQ(fs::canonical(saved[0]), fs::canonical(listed_in_tool));
    Json sidecar = read_json(sidecar_of(saved[0]));
    ASSERT_TRUE(sidecar.is_object()) << sidecar_of(saved[0]);
    const std::string record = sidecar.dump();
    EXPECT_NE(record.find("3D塑膜渲染"), std::string::npos) << record;
    EXPECT_NE(record.find("grok-imagine-image"), std::string::npos) << record;
    auto copies = pngs_under(folder, /*history_copies=*/true);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(png_size(copies[0]), std::make_pair(2048u, 1536u));
    // The capture shows the room from inside: lit white walls, floor and ceiling in several shades,
    // not the dark background or one flat colour.
    const Json lit = client_->eval("const answer = await window.__CORVANE__.invoke('read_local_image', { path: " +
                                   js_text(copies[0].string()) + R"JS( });
        const img = new Image();
        img.src = answer.data_url || answer.dataUrl;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = 128; c.height = 96;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0, 128, 96);
        const px = g.getImageData(0, 0, 128, 96).data;
        let bright = 0;
        const shades = new Set();
        for (let i = 0; i < px.length; i += 4) {
            const sum = px[i] + px[i + 1] + px[i + 2];
            if (sum > 450) bright += 1;
            shades.add(Math.round(sum / 24));
        }
        return { bright: bright / (128 * 96), shades: shades.size };)JS");
    EXPECT_GT(lit["bright"].get<double>(), 0.5) << lit.dump();
    EXPECT_GE(lit["shades"].get<int>(), 4) << "the capture is one flat colour: " << lit.dump();

    // The main window's history lists the same file.
    Json panel = wait_for(R"JS(
        const list = document.getElementById('historyList');
        const img = list.querySelector('article[data-history-index="0"] img');
        if (!img || !img.complete || img.naturalWidth === 0) return null;
        return [...list.querySelectorAll('article[data-history-index] img[data-file-path]')].map((i) => i.getAttribute('data-file-path'));)JS",
                          20s);
    ASSERT_TRUE(panel.is_array()) << page_report();
    ASSERT_EQ(panel.size(), 1u) << panel.dump();
    EXPECT_EQ(fs::canonical(panel[0].get<std::string>()), fs::canonical(saved[0]));

    // The gateway saw one edit with the tool's model and ratio, and the 2048 x 1536 capture as
    // its input (the PNG header's first 24 bytes in base64).
    auto edits = service_->requests("/gateway/newapi/v1/images/edits");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_TRUE(service_->requests("/gateway/newapi/v1/images/generations").empty());
    const Json& body = edits[0]["body"];
    ASSERT_TRUE(body.is_object()) << body.dump().substr(0, 300);
    EXPECT_EQ(body.value("model", ""), "grok-imagine-image");
    EXPECT_EQ(body.value("aspect_ratio", ""), "4:3");
    const std::string input = body.contains("image") ? body["image"].value("url", "") : "";
    EXPECT_EQ(input.rfind("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAACAAAAAYA", 0), 0u) << input.substr(0, 80);

    // In English the message and the history entry shown in the tool read in English, and the
    // tool has the shared locale tables for the host's texts.
    client_->eval("window.cvI18n.setLanguage('en'); return true;");
    Json english = wait_for(in_quick(R"JS(
        const title = d.querySelector('[data-q=history] .entry > div > div')?.textContent;
        return d.documentElement.lang === 'en' ? { message: d.querySelector('[data-q=message]').textContent, title, shared: typeof w.cvI18n?.tr === 'function' } : null;)JS"),
                            10s);
    client_->eval("window.cvI18n.setLanguage('zh-CN'); return true;");
    EXPECT_EQ(english, Json({{"message", "Done: 1 picture(s) saved to the project history."}, {"title", "3D model render #1"}, {"shared", true}}));
}
