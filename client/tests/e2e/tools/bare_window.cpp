// The yardstick of the start-up and frame benchmarks: a bare GTK + WebKitGTK window, the
// client's size, that loads one sign-in page from a custom scheme and makes one
// round trip through a script message handler. It prints "laid" once the form
// is laid out, "ready" once two animation frames have passed after that, and
// "complete" at the page's load event; each followed by "at <name> <ms>", the moment
// by the page's clock (ms since the epoch).
// --webgl X Y W H R: the page is a canvas at (X, Y) of W x H CSS pixels with a backing store of
// R times that, drawing a new WebGL picture every animation frame (what a 3D view costs the
// engine); --webgl-still X Y W H R: the same canvas drawn once, then left still (an idle 3D view).
// --control: each line on standard input is the body of an async function run in
// the page, its answer printed as "= <JSON>".
// To find what part of the client's own set-up costs what, each of these adds one piece of it:
// --background COLOUR (the view's background colour), --context (a web context of its own with
// a website data manager on folders under $HOME and the document-viewer cache model), --scripts
// (user scripts in every frame and in an isolated world, with a message handler registered
// there), --extensions DIR (a web-process extension folder), --related N (N hidden windows whose
// views share the first view's web process, loading the same page), --hints (a minimum size),
// --dark (the theme's dark variant) and --root DIR (the page scheme serves the files under DIR
// and the window loads DIR's index.html).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #06111d; color: #e4eef7;
       font-family: sans-serif; }
form { display: grid; gap: 12px; width: 360px; padding: 28px; border-radius: 18px; background: #0b1b2b; }
input, button { font: inherit; padding: 10px 12px; border-radius: 10px; border: 1px solid #335; }
</style></head>
<body>
<form id="login"><h1>Sign in</h1><input name="user" placeholder="User"><input name="password" type="password"
 placeholder="Password"><button type="submit">Sign in</button></form>
<script>
const bridge = window.webkit.messageHandlers.bridge;
// Each moment also goes with the page's own clock (ms since the epoch).
const at = () => performance.timeOrigin + performance.now();
const complete = () => bridge.postMessage({ cmd: "complete", at: at() });
if (document.readyState === "complete") complete();
else window.addEventListener("load", complete);
bridge.postMessage({ cmd: "ping" }).then(() => {
  const form = document.getElementById("login");
  if (form.getBoundingClientRect().height > 0) {
    bridge.postMessage({ cmd: "laid", at: at() });
    requestAnimationFrame(() => requestAnimationFrame(() => bridge.postMessage({ cmd: "ready", at: at() })));
  }
});
</script>
</body></html>)";

// A picture that changes every frame: a turning fan of triangles on a shifting clear colour.
constexpr const char* kWebglPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>body { margin: 0; background: #06111d; overflow: hidden; } canvas { position: absolute; display: block; }</style>
</head><body><canvas id="view"></canvas>
<script>
const [x, y, w, h, r, still] = location.hash.slice(1).split(",").map(Number);
const canvas = document.getElementById("view");
Object.assign(canvas.style, { left: x + "px", top: y + "px", width: w + "px", height: h + "px" });
canvas.width = Math.round(w * r);
canvas.height = Math.round(h * r);
const gl = canvas.getContext("webgl2", { antialias: false });
const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
const program = gl.createProgram();
gl.attachShader(program, shader(gl.VERTEX_SHADER, `#version 300 es
in vec2 p; uniform float t; out vec3 c;
void main() { float a = t + p.x; gl_Position = vec4(cos(a) * p.y, sin(a) * p.y, 0, 1); c = vec3(0.5 + 0.5 * cos(a), p.y, 0.6); }`));
gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `#version 300 es
precision mediump float; in vec3 c; out vec4 o; void main() { o = vec4(c, 1); }`));
gl.linkProgram(program);
gl.useProgram(program);
const points = [];
for (let i = 0; i < 600; i++) {
  const a = i * 0.21;
  points.push(a, 0, a + 0.1, 0.9, a + 0.2, 0.7);
}
gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(points), gl.STATIC_DRAW);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
const time = gl.getUniformLocation(program, "t");
window.__frames = 0;
const draw = (now) => {
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.clearColor(0.1, 0.15 + 0.1 * Math.sin(now / 500), 0.2, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.uniform1f(time, now / 1000);
  gl.drawArrays(gl.TRIANGLES, 0, points.length / 2);
  window.__frames += 1;
  if (!still) requestAnimationFrame(draw);
};
requestAnimationFrame(draw);
window.webkit.messageHandlers.bridge.postMessage({ cmd: "ready" });
</script></body></html>)";

const char* page_for(const char* path) { return std::strcmp(path, "/webgl.html") == 0 ? kWebglPage : kPage; }

// With --root: a file under it, or a 404 (no "..": a test tool, fed our own trees only).
std::string root_dir;

const char* type_for(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    if (ext == ".html") return "text/html";
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (!root_dir.empty()) {
        const std::string path = webkit_uri_scheme_request_get_path(request);
        gchar* body = nullptr;
        gsize size = 0;
        if (path.find("..") != std::string::npos ||
            !g_file_get_contents((root_dir + path).c_str(), &body, &size, nullptr)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_for(path));
        g_object_unref(stream);
        return;
    }
    const char* page = page_for(webkit_uri_scheme_request_get_path(request));
    GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::strlen(page)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(page)), "text/html");
    g_object_unref(stream);
}

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::printf("! %s\n", error->message);
        g_error_free(error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        std::printf("= %s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    std::fflush(stdout);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer view) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), line, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_answer, nullptr);
    g_free(line);
    return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    char* text = jsc_value_to_string(cmd);
    if (std::strcmp(text, "ping") != 0) {
        std::printf("%s\n", text);
        if (jsc_value_object_has_property(value, "at")) {
            JSCValue* at = jsc_value_object_get_property(value, "at");
            std::printf("at %s %.3f\n", text, jsc_value_to_double(at));
            g_object_unref(at);
        }
        std::fflush(stdout);
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "pong");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    g_object_unref(cmd);
    return TRUE;
}

// A page of --root does not report itself: ready once it has loaded.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("ready\n");
    std::fflush(stdout);
}

WebKitUserScript* script_for(const char* source, const char* world) {
    return world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                 : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string uri = "bare://localhost/index.html";
    bool control = false, own_context = false, scripts = false, hints = false, dark = false;
    const char* background = nullptr;
    const char* extensions = nullptr;
    int related = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--control") control = true;
        else if (a == "--context") own_context = true;
        else if (a == "--scripts") scripts = true;
        else if (a == "--hints") hints = true;
        else if (a == "--dark") dark = true;
        else if (a == "--background" && more) background = argv[++i];
        else if (a == "--extensions" && more) extensions = argv[++i];
        else if (a == "--related" && more) related = std::atoi(argv[++i]);
        else if (a == "--root" && more) root_dir = argv[++i];
        else if ((a == "--webgl" || a == "--webgl-still") && i + 5 < argc) {
            uri = "bare://localhost/webgl.html#";
            for (int k = 1; k <= 5; ++k) uri += std::string(k > 1 ? "," : "") + argv[i + k];
            if (a == "--webgl-still") uri += ",1";
            i += 5;
        }
    }
    if (dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (own_context) {
        const std::string home = g_get_home_dir();
        const std::string data = home + "/bare-data", cache = home + "/bare-cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
        g_object_unref(manager);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    if (extensions) webkit_web_context_set_web_extensions_directory(context, extensions);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);

    WebKitWebView* first = nullptr;
    WebKitWebView* view = nullptr;
    for (int n = 0; n <= related; ++n) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), nullptr);
        if (scripts) {
            for (const char* world : {static_cast<const char*>(nullptr), "bare-world"}) {
                WebKitUserScript* s = script_for("window.__bareScript = (window.__bareScript || 0) + 1;", world);
                webkit_user_content_manager_add_script(content, s);
                webkit_user_script_unref(s);
            }
            webkit_user_content_manager_register_script_message_handler_with_reply(content, "isolated", "bare-world");
        }
        auto* made = WEBKIT_WEB_VIEW(
            first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", content, nullptr)
                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        if (GdkRGBA rgba{}; background && gdk_rgba_parse(&rgba, background)) webkit_web_view_set_background_color(made, &rgba);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), first ? 920 : 1680, first ? 780 : 980);
        if (hints) {
            GdkGeometry geometry{};
            geometry.min_width = first ? 520 : 1180;
            geometry.min_height = first ? 560 : 760;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(made));
        webkit_web_view_load_uri(made, (root_dir.empty() ? uri : "bare://localhost/index.html").c_str());
        if (first) {
            gtk_widget_show(GTK_WIDGET(made));  // a hidden window whose view is ready to show
            continue;
        }
        first = view = made;
        if (!root_dir.empty()) g_signal_connect(made, "load-changed", G_CALLBACK(on_load), nullptr);
        gtk_window_set_title(GTK_WINDOW(window), "corvane bare window");
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(window);
    }
    if (control) {
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, view);
    }
    gtk_main();
    return 0;
}
