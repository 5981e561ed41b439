// The yardstick of the start-up benchmark: a bare GTK + WebKitGTK window, the
// client's size, that loads one sign-in page from a custom scheme and makes one
// round trip through a script message handler. It prints "laid" once the form
// is laid out, "ready" once two animation frames have passed after that, and
// "complete" at the page's load event.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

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
const complete = () => bridge.postMessage({ cmd: "complete" });
if (document.readyState === "complete") complete();
else window.addEventListener("load", complete);
bridge.postMessage({ cmd: "ping" }).then(() => {
  const form = document.getElementById("login");
  if (form.getBoundingClientRect().height > 0) {
    bridge.postMessage({ cmd: "laid" });
    requestAnimationFrame(() => requestAnimationFrame(() => bridge.postMessage({ cmd: "ready" })));
  }
});
</script>
</body></html>)";

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    char* text = jsc_value_to_string(cmd);
    if (std::strcmp(text, "ping") != 0) {
        std::printf("%s\n", text);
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
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1680, 980);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
