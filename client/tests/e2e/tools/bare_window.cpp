// The yardstick of the start-up and frame benchmarks: a bare GTK + WebKitGTK window, the
// client's size, that loads one sign-in page from a custom scheme and makes one
// round trip through a script message handler. It prints "laid" once the form
// is laid out, "ready" once two animation frames have passed after that, and
// "complete" at the page's load event; each followed by "at <name> <ms>", the moment
// by the page's clock (ms since the epoch).
// --webgl X Y W H R: the page is a canvas at (X, Y) of W x H CSS pixels with a backing store of
// R times that, drawing a new WebGL picture every animation frame (what a 3D view costs the
// engine). --control: each line on standard input is the body of an async function run in
// the page, its answer printed as "= <JSON>".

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
const [x, y, w, h, r] = location.hash.slice(1).split(",").map(Number);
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
  requestAnimationFrame(draw);
};
requestAnimationFrame(draw);
window.webkit.messageHandlers.bridge.postMessage({ cmd: "ready" });
</script></body></html>)";

const char* page_for(const char* path) { return std::strcmp(path, "/webgl.html") == 0 ? kWebglPage : kPage; }

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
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

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string uri = "bare://localhost/index.html";
    bool control = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--control") == 0) control = true;
        if (std::strcmp(argv[i], "--webgl") == 0 && i + 5 < argc) {
            uri = "bare://localhost/webgl.html#";
            for (int k = 1; k <= 5; ++k) uri += std::string(k > 1 ? "," : "") + argv[i + k];
            i += 5;
        }
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "corvane bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1680, 980);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    if (control) {
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, view);
    }
    gtk_main();
    return 0;
}
