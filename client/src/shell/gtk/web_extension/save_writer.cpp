// Loaded into the web process. Carrying a save's bytes from the page to the
// native side costs more than writing them, so the page's own process writes
// them: the native side hands it a descriptor of the save's staging file (an
// anonymous memory file laid out as a ring, see staging_ring.h) with the save's
// id, counts what was written (copying each counted slice at once into a file the
// web process never held), and at the end checks and renames that file. This puts
// one function on the window of an app page's main frame,
//   __corvaneSaveWrite(saveId, offset, bytes) -> "" or an error text,
// which writes a Uint8Array or ArrayBuffer straight from the page's memory.
// Same-origin frames reach that window too, so a write only appends where the
// save's bytes end and never over bytes not yet counted; what the native side
// counted before can never be written over, and once finish or cancel begins it
// seals the file and the kernel refuses every later write.

#include "lib/building_editor/staging_ring.h"
#include "shell/gtk/web_extension/heap_trim.h"
#include "shell/gtk/web_extension/save_writer_messages.h"

#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace corvane::shell::gtk::save_writer;

// Page id -> save id -> descriptor.
std::map<guint64, std::map<std::string, int>>& descriptors() {
    static auto* m = new std::map<guint64, std::map<std::string, int>>();
    return *m;
}

void close_all(guint64 page) {
    auto it = descriptors().find(page);
    if (it == descriptors().end()) return;
    for (auto& [_, fd] : it->second) ::close(fd);
    descriptors().erase(it);
}

void drop(guint64 page, const std::string& id) {
    auto& saves = descriptors()[page];
    if (auto it = saves.find(id); it != saves.end()) {
        ::close(it->second);
        saves.erase(it);
    }
}

namespace ring = corvane::building_editor::staging_ring;
// A slice is written while the one before it is counted: the ring holds both.
static_assert(2 * kMaxSlice <= ring::kCapacity);

// One pipe for every write of this process (writes run on the page's thread, one
// at a time); remade after a write that may have left pages in it.
int g_pipe[2] = {-1, -1};
const int kNoPipe[2] = {-1, -1};
constexpr gsize kPipeFrom = 65536;

void drop_pipe() {
    if (g_pipe[0] >= 0) ::close(g_pipe[0]);
    if (g_pipe[1] >= 0) ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

const int* pipe_for_writes() {
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
        } else {
            // A larger pipe takes a slice in fewer rounds; the default still works.
            (void)::fcntl(g_pipe[1], F_SETPIPE_SZ, 1 << 20);
        }
    }
    return g_pipe;
}

bool app_page(const char* uri) { return uri && std::strncmp(uri, kAppPagePrefix, std::strlen(kAppPagePrefix)) == 0; }

char* write_slice(const char* id, double offset, JSCValue* bytes, gpointer data) {
    const guint64 page = *static_cast<guint64*>(data);
    auto saves = descriptors().find(page);
    if (!id || saves == descriptors().end()) return g_strdup(kNoDescriptor);
    auto it = saves->second.find(id);
    if (it == saves->second.end()) return g_strdup(kNoDescriptor);
    if (!(offset >= 0) || offset > double(kMaxOffset) || std::floor(offset) != offset) return g_strdup(kBadOffset);
    const guint8* p = nullptr;
    gsize n = 0;
    if (jsc_value_is_typed_array(bytes) && jsc_value_typed_array_get_type(bytes) == JSC_TYPED_ARRAY_UINT8) {
        p = static_cast<const guint8*>(jsc_value_typed_array_get_data(bytes, nullptr));
        n = jsc_value_typed_array_get_size(bytes);
    } else if (jsc_value_is_array_buffer(bytes)) {
        p = static_cast<const guint8*>(jsc_value_array_buffer_get_data(bytes, &n));
    } else {
        return g_strdup(kNotBytes);
    }
    // The native side refuses more; nothing larger is written here either.
    if (n > kMaxSlice) return g_strdup(kTooLarge);
    if (std::uint64_t(offset) + n > kMaxOffset) return g_strdup(kOverTotal);
    // Small writes are copied: handing their pages over costs more than the copy.
    switch (ring::write_slice(it->second, std::uint64_t(offset), p, n, n >= kPipeFrom ? pipe_for_writes() : kNoPipe)) {
    case ring::Written::Done:
        return g_strdup("");
    case ring::Written::BadOffset:
        return g_strdup(kBadOffset);
    case ring::Written::TooFarAhead:
        return g_strdup(kTooFarAhead);
    case ring::Written::Closed:
        // Sealed: the save has ended; its descriptor is of no more use here.
        drop_pipe();
        drop(page, id);
        return g_strdup(kClosed);
    case ring::Written::Failed:
        break;
    }
    const int e = errno;
    drop_pipe();
    return g_strdup(std::strerror(e));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    // A new document: whatever the last one held is not for it.
    const guint64 id = webkit_web_page_get_id(page);
    close_all(id);
    if (!app_page(webkit_frame_get_uri(frame))) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* page_id = new guint64(id);
    JSCValue* fn = jsc_value_new_function(
        ctx, kFunction, G_CALLBACK(write_slice), page_id, [](gpointer p) { delete static_cast<guint64*>(p); },
        G_TYPE_STRING, 3, G_TYPE_STRING, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
    jsc_context_set_value(ctx, kFunction, fn);
    g_object_unref(fn);
    g_object_unref(ctx);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    const bool hand = name && std::strcmp(name, kHandMessage) == 0;
    const bool recall = name && std::strcmp(name, kRecallMessage) == 0;
    if ((!hand && !recall) || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return FALSE;
    const char* id = nullptr;
    g_variant_get(params, "(&s)", &id);
    const guint64 page_id = webkit_web_page_get_id(page);
    drop(page_id, id);
    bool taken = false;
    if (hand) {
        // The page's address is its main frame's.
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        if (app_page(webkit_web_page_get_uri(page)) && fds && g_unix_fd_list_get_length(fds) == 1) {
            const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate of its own
            if (fd >= 0) {
                descriptors()[page_id][id] = fd;
                taken = true;
            }
        }
    }
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(name, g_variant_new("(b)", hand ? taken : TRUE)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    g_object_weak_ref(
        G_OBJECT(page), [](gpointer id, GObject*) { close_all(guint64(GPOINTER_TO_SIZE(id))); },
        GSIZE_TO_POINTER(gsize(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
    corvane::shell::gtk::heap_trim::start();
}
