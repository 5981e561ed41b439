/*
 * Times what a user sees on three surfaces by running scripts inside the client's pages. A
 * recorder in the page classifies each animation frame with a probe and stores time and answer in
 * `window.__frames`; the native side then reads that list and reduces it to delays from the ask
 * and a string of states. Each scenario installs the recorder before triggering its surface, so
 * that the early frames are not missed. The ask is either timed natively and passed in, or noted
 * by the page in `window.__asked` and `window.__askedFrame`. The noise picture is likewise drawn
 * in a page and decoded natively.
 */
#include "surfaces.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::e2e {

using namespace std::chrono_literals;

// The text of `probe` becomes the body of a function, so it must return its answer itself; if it
// throws, the frame counts as blank. The list starts anew at each call. The result has no return
// of its own, so callers append one or more statements.
std::string record_frames(const std::string& probe) {
    return "const probe = () => { try {" + probe + R"JS(} catch { return 'blank'; } };
        window.__frames = [];
        let past = 0;
        const step = () => {
          const s = probe();
          window.__frames.push([performance.timeOrigin + performance.now(), s]);
          if (s === 'content') past += 1;
          if (past < 2) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);)JS";
}

// A negative `asked` means the page noted the ask itself. For example, with `asked` 1000 and
// frames at 990 blank, 1016 blank, 1033 loading, 1050 content and 1066 content, the frame at 990
// is skipped and the result is first 16, blank 17, content 50 and states "blc".
DrawnFrames drawn_frames(Client& client, const std::string& window, double asked, std::chrono::milliseconds limit) {
    const Json done = wait_until(
        [&] { return client.eval("return (window.__frames || []).some(([, s]) => s === 'content');", window); }, limit);
    if (done != true)
        throw std::runtime_error(window + ": no frame with content; frames " +
                                 client.eval("return window.__frames || null;", window).dump());
    // One frame more than the content frame, so the content frame's time on screen is known.
    wait_until([&] { return client.eval("return window.__frames.filter(([, s]) => s === 'content').length > 1;", window); });
    // Asked in the page: from the first frame noted after the ask (times alone are too coarse to
    // order a frame and an event of the same millisecond).
    size_t from = 0;
    if (asked < 0) {
        const Json ask = client.eval("return [window.__asked ?? null, window.__askedFrame ?? null];", window);
        asked = ask[0].get<double>();
        // The list's length at the ask is the index of the next frame to be added, so frames drawn
        // earlier are left out.
        from = ask[1].get<size_t>();
    }
    const Json frames = client.eval("return window.__frames;", window);
    DrawnFrames out;
    bool first = true;
    // The last frame has no successor to tell how long it stayed, so the loop stops before it. The
    // second content frame waited for above keeps the first one within reach.
    for (size_t i = from; i + 1 < frames.size(); ++i) {
        const double at = frames[i][0].get<double>();
        if (at < asked) continue;
        const std::string state = frames[i][1].is_string() ? frames[i][1].get<std::string>() : "";
        if (first) out.first = at - asked;
        first = false;
        if (state == "content") {
            out.content = at - asked;
            out.states += 'c';
            break;
        }
        if (state == "loading") {
            out.states += 'l';
        } else {
            out.states += 'b';
            out.blank += frames[i + 1][0].get<double>() - at;
        }
    }
    return out;
}

// A visible cover wins even over a finished canvas. With `__retouchWants` unset or empty, a
// picture of whatever size counts as content.
const char* const kRetouchProbe = R"JS(
    const cover = [...document.querySelectorAll('.surface-loading')].find((c) => !c.hidden && c.isConnected);
    if (cover) return 'loading';
    // The picture asked for (by its size, "W × H"): an earlier picture still shown is not it.
    const canvas = document.querySelector('.paint-frame canvas');
    const size = document.querySelector('.retouch-size')?.textContent.trim();
    return canvas && canvas.width > 1 && (!window.__retouchWants || size === window.__retouchWants) ? 'content' : 'blank';)JS";

// While the workspace is hidden, text in the status line counts as loading, so a message left from
// before would be mistaken for progress. Afterwards the balance needs a digit: "12.50" is content,
// a dash is blank.
const char* const kSignInProbe = R"JS(
    const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && getComputedStyle(el).display !== 'none'; };
    if (!shown('appShell')) return (document.getElementById('loginMessage')?.textContent || '').trim() ? 'loading' : 'blank';
    const balance = document.getElementById('accountBalance');
    if (balance?.getAttribute('aria-busy') === 'true') return 'loading';
    return /\d/.test(balance?.textContent || '') ? 'content' : 'blank';)JS";

// `language` must be exactly "en" or "zh-CN", because only the documents' values are normalised:
// "en-US" becomes "en", everything else, even an empty attribute, "zh-CN". Frames still loading or
// without a reachable document are passed over.
std::string language_probe(const std::string& language) {
    return "const want = " + Json(language).dump() + R"JS(;
        const status = document.getElementById('languageSwitching');
        if (status && !status.hidden) return 'loading';
        const norm = (v) => (/^en(-|$)/i.test(String(v || '').trim()) ? 'en' : 'zh-CN');
        if (norm(document.documentElement.lang) !== want) return 'blank';
        for (const frame of document.querySelectorAll('iframe')) {
          let doc = null;
          try { doc = frame.contentDocument; } catch { doc = null; }
          if (!doc || !doc.documentElement || doc.readyState === 'loading' || doc.URL === 'about:blank') continue;
          if (norm(doc.documentElement.getAttribute('lang')) !== want) return 'blank';
        }
        return 'content';)JS";
}

DrawnFrames open_retouch(Client& client, const Json& request, const std::string& size) {
    const std::string window = "retouch-editor";
    if (wait_until([&] { return client.eval("return document.body?.dataset.retouchReady === 'true';", window); }, 60s) != true)
        throw std::runtime_error("the retouch window's page did not start");
    client.eval("window.__retouchWants = " + Json(size).dump() + "; return true;", window);
    // A hidden window draws no frames: the first noted is the first after it was shown.
    const Json held = client.eval("const probe = () => {" + std::string(kRetouchProbe) + "}; return probe();", window);
    client.eval(record_frames(kRetouchProbe) + "return true;", window);
    // Read before the call is sent, so the delays include the trip to the main window's page.
    const double asked = epoch_ms();
    client.eval("window.__CORVANE__.invoke('open_retouch_window', { requestId: " + Json(request["requestId"]).dump() +
                ", request: " + request.dump() + " }); return true;");
    DrawnFrames drawn = drawn_frames(client, window, asked);
    drawn.held = held.is_string() ? held.get<std::string>() : "";
    client.eval("await window.__CORVANE__.invoke('close_retouch_window', { requestId: 'x' }); return true;");
    // Waits until the window is hidden, so that the next opening again starts without frames from
    // a visible window.
    wait_until([&] { return client.window(window)["visible"] == false; });
    return drawn;
}

// Recorder, ask and click go in one script, so no frame can fall between them, and the ask is
// noted before the button's handlers run.
DrawnFrames sign_in_and_watch(Client& client, const std::string& origin, const std::string& user,
                              const std::string& password) {
    fill_sign_in_form(client, origin, user, password);
    // The form's status line empty, so its first word is the sign-in's own.
    client.eval(record_frames(kSignInProbe) + R"JS(
        document.getElementById('loginMessage').textContent = '';
        window.__asked = performance.timeOrigin + performance.now();
        window.__askedFrame = window.__frames.length;
        document.getElementById('loginButton').click();
        return true;)JS");
    return drawn_frames(client, "main", -1);
}

// The workspace must not already be in `language`, or the recorder would see its two content
// frames and stop before the click. The listener captures on the document, so it notes the ask
// before the button's own handler runs.
DrawnFrames switch_language_by_click(Client& client, const Display& display, const std::string& language) {
    client.eval("document.getElementById('modelSettingsButton').click(); return true;");
    const Json at = wait_until([&] {
        return client.eval("const b = document.querySelector('#modelSettingsOverlay .language-option[data-language=" +
                           Json(language).dump() + R"JS(]');
            const r = b?.getBoundingClientRect();
            return r && r.width > 0 && !document.getElementById('modelSettingsOverlay').hidden
              ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null;)JS");
    });
    if (!at.is_array()) throw std::runtime_error("the settings dialog did not open");
    // From the page's own receipt of the click: before it the page cannot know of it.
    client.eval(record_frames(language_probe(language)) + R"JS(
        window.__asked = undefined;
        document.addEventListener('click', () => {
          window.__asked = performance.timeOrigin + performance.now();
          window.__askedFrame = window.__frames.length;
        }, { capture: true, once: true });
        return true;)JS");
    // The button's centre, measured in the page, is used as a position within the X window, so
    // both must share origin and scale.
    const std::string xid = std::to_string(client.window("main")["xid"].get<std::uint64_t>());
    const std::string click = "DISPLAY=" + display.name() + " xdotool mousemove --window " + xid + " " +
                              std::to_string(at[0].get<int>()) + " " + std::to_string(at[1].get<int>()) + " click 1";
    if (std::system(click.c_str()) != 0) throw std::runtime_error("xdotool could not click");
    const DrawnFrames drawn = drawn_frames(client, "main", -1);
    client.eval("document.getElementById('closeModelSettings').click(); return true;");
    return drawn;
}

// The generator has a fixed seed, so a given size yields the same pixels each time; every fourth
// byte is 255 to keep the picture opaque.
fs::path write_noise_png(Client& client, const fs::path& dir, int width, int height) {
    const Json data = client.eval("const c = document.createElement('canvas'); c.width = " + std::to_string(width) +
                                  "; c.height = " + std::to_string(height) + R"JS(;
        const g = c.getContext('2d'); const img = g.createImageData(c.width, c.height);
        let s = 12345; for (let i = 0; i < img.data.length; i++) { s = (Math.imul(s, 1103515245) + 12345) >>> 0; img.data[i] = i % 4 === 3 ? 255 : (s >>> 24); }
        g.putImageData(img, 0, 0); return c.toDataURL('image/png').split(',')[1];)JS");
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    // Base64 decoding, six bits a character. For "TW" the values 19 and 22 give 1238 in twelve
    // bits; shifted right by four that is 77, the letter M, with four bits kept for the next byte.
    // Padding is not in the alphabet and is skipped.
    for (char ch : data.get<std::string>()) {
        const auto at = alphabet.find(ch);
        if (at == std::string::npos) continue;
        buffer = (buffer << 6) | unsigned(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    fs::create_directories(dir);
    const fs::path out = dir / "noise.png";
    std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return out;
}

}  // namespace corvane::e2e
