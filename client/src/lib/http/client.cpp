/*
 * Runs HTTP requests as coroutines on top of a libcurl multi handle whose socket and timer wishes
 * are served by asio. A Transfer checks and configures an easy handle, then passes its shared
 * State to the process-wide Engine, which drives the multi handle from work on its own strand.
 * From there libcurl calls on_header and on_write, which fill State under its mutex and cancel the
 * reader's timer; that cancellation is what wakes head() and chunk(). At the end check_done takes
 * the handle out and finish records the outcome, while abandoning a Transfer removes the handle
 * early. A reader that falls behind pauses the transfer, and chunk() resumes it.
 */
#include "lib/http/client.h"

#include "runtime/runtime.h"
#include "lib/util/text.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <mutex>
#include <unordered_map>

namespace corvane::http {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// Past this much unread body the transfer pauses until the reader catches up.
constexpr std::size_t kHighWater = 4u << 20;

// Space and tab at the start; space, tab, CR and LF at the end.
std::string_view trim_header_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Rejects an empty name, control characters, blanks, colons and bytes from 0x7f up. A colon would
// end the name early once the constructor joins name and value into one line.
bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    for (unsigned char c : n) {
        if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    }
    return true;
}

// CR or LF would end the header line and begin another, and NUL would cut the text short when it
// is passed on as a C string. An empty value passes; the constructor has a special form for it.
bool valid_header_value(std::string_view v) {
    for (unsigned char c : v) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Folds libcurl's codes into the few kinds callers tell apart: name lookup and TLS failures count
// as Connect, and a refused write callback counts as Read. Unlisted codes, such as the
// CURLE_FAILED_INIT that Engine::add reports, become Other.
ErrorKind kind_of(CURLcode c) {
    switch (c) {
        case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: return ErrorKind::Connect;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return ErrorKind::Malformed;
        case CURLE_SEND_ERROR: return ErrorKind::Send;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_WRITE_ERROR: return ErrorKind::Read;
        default: return ErrorKind::Other;
    }
}

class Engine;

}  // namespace

// Shared by the reader's coroutine and the engine, and kept alive by whichever lets go last. The
// request and the libcurl handles are set up before the engine sees them; the response fields
// below change under `m`.
struct Transfer::State {
    std::mutex m;
    Request req;
    CURL* easy = nullptr;
    curl_slist* slist = nullptr;
    // libcurl writes here through a raw pointer, so the array has to live as long as the easy
    // handle.
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Collects the header block now arriving and starts afresh at each status line; `head` is the
    // copy published to the reader once head_ready is set.
    ResponseHead building;
    ResponseHead head;
    bool head_ready = false;
    // Body bytes received but not yet taken by chunk(), which empties it in one go.
    std::string buffer;
    bool done = false;
    std::optional<Error> error;
    // Set by on_write when it refuses a block, cleared by chunk() when it asks the engine to
    // resume.
    bool paused = false;
    bool abandoned = false;
    std::shared_ptr<asio::steady_timer> waiter;  // the reader's wake-up, on its strand

    // The handle goes first because it still points at the header list. It is out of the multi
    // handle by now, since the engine's map keeps a reference until the removal.
    ~State() {
        if (easy) curl_easy_cleanup(easy);
        if (slist) curl_slist_free_all(slist);
    }

    // Called with `m` held; hands the waiter back to be woken after unlocking.
    std::shared_ptr<asio::steady_timer> take_waiter() { return std::exchange(waiter, nullptr); }
};

namespace {

// Cancelling is posted to the timer's own executor because a timer must not be used from two
// threads at once. Posting also never runs the handler inline, so this may be called with the
// State mutex held.
void wake(std::shared_ptr<asio::steady_timer> w) {
    if (!w) return;
    asio::post(w->get_executor(), [w] { w->cancel(); });
}

// Owns the multi handle and translates between libcurl's callbacks and asio waits. Its maps and
// the multi handle are used from work on strand_, so they need no lock.
class Engine {
public:
    static Engine& get() {
        static Engine* e = new Engine();  // lives as long as the process
        return *e;
    }

    // Nothing has to start the transfer by hand: curl_multi_add_handle makes libcurl request a
    // timeout through on_timer, and its expiry leads to the first action().
    void add(std::shared_ptr<Transfer::State> st) {
        asio::post(strand_, [this, st = std::move(st)] {
            if (st->abandoned) return;
            transfers_[st->easy] = st;
            if (curl_multi_add_handle(multi_, st->easy) != CURLM_OK) {
                transfers_.erase(st->easy);
                // Without this a reader would wait for a transfer that libcurl never accepted.
                finish(*st, CURLE_FAILED_INIT);
            }
        });
    }

    // The posted lambda holds a reference, so the State outlives its Transfer until the handle is
    // out. A transfer that has already finished is no longer in the map and is left alone.
    void remove(std::shared_ptr<Transfer::State> st) {
        asio::post(strand_, [this, st = std::move(st)] {
            auto it = transfers_.find(st->easy);
            if (it == transfers_.end()) return;
            curl_multi_remove_handle(multi_, st->easy);
            transfers_.erase(it);
        });
    }

    // curl_easy_pause may call on_write before it returns, so it runs on the strand with no State
    // mutex held. The lookup skips a transfer that ended while the request was queued.
    void unpause(std::shared_ptr<Transfer::State> st) {
        asio::post(strand_, [this, st = std::move(st)] {
            if (transfers_.count(st->easy)) curl_easy_pause(st->easy, CURLPAUSE_CONT);
            check_done();
        });
    }

    // Blocks the calling thread until the strand answers, so it must not be called from the strand
    // or from the only thread running the io context. Removals posted earlier by the same thread
    // are already counted.
    std::size_t active() {
        std::promise<std::size_t> p;
        auto f = p.get_future();
        asio::post(strand_, [this, &p] { p.set_value(transfers_.size()); });
        return f.get();
    }

    // libcurl calls this in place of close(). The descriptor must leave asio before it is closed,
    // as its number can be reused at once by a new socket.
    static int close_socket(void* clientp, curl_socket_t fd) {
        static_cast<Engine*>(clientp)->forget(fd);
        return ::close(fd);
    }

private:
    // One watched socket: `want` is libcurl's latest CURL_POLL mask, and the two flags say whether
    // a wait is outstanding in that direction, so that arm() never doubles one.
    struct Sock {
        explicit Sock(const Strand& s) : sd(s) {}
        asio::posix::stream_descriptor sd;
        int want = 0;
        bool reading = false;
        bool writing = false;
    };

    Engine() : strand_(asio::make_strand(runtime::get().io())), timer_(strand_) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* e = static_cast<Engine*>(userp);
        if (what == CURL_POLL_REMOVE) {
            auto it = e->socks_.find(fd);
            // The entry stays because the connection may remain open for reuse. A pending wait
            // then finds nothing wanted and ends; forget() drops the entry when the socket closes.
            if (it != e->socks_.end()) it->second->want = 0;
            return 0;
        }
        auto& slot = e->socks_[fd];
        if (!slot) {
            slot = std::make_shared<Sock>(e->strand_);
            asio::error_code ec;
            slot->sd.assign(fd, ec);
            if (ec) {
                e->socks_.erase(fd);
                return -1;
            }
        }
        slot->want = what;
        // A changed mask only adds missing waits here. A direction no longer wanted is noticed
        // when its handler runs.
        e->arm(fd, slot);
        return 0;
    }

    // libcurl keeps one timeout per multi handle, so each call replaces the last; a negative value
    // means none. Even 0 ms goes through the timer, because libcurl must not be re-entered from
    // its own callback.
    static int on_timer(CURLM*, long ms, void* userp) {
        auto* e = static_cast<Engine*>(userp);
        e->timer_.cancel();
        if (ms < 0) return 0;
        e->timer_.expires_after(std::chrono::milliseconds(ms));
        e->timer_.async_wait([e](const asio::error_code& ec) {
            if (!ec) e->action(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    // asio waits fire once while libcurl expects continued watching, so each handler reports the
    // event and arms again. With CURL_POLL_INOUT both waits run side by side.
    void arm(curl_socket_t fd, const std::shared_ptr<Sock>& s) {
        // Handlers hold a weak pointer, so a wait still queued does not keep a forgotten socket
        // alive.
        std::weak_ptr<Sock> w = s;
        if ((s->want & CURL_POLL_IN) && !s->reading) {
            s->reading = true;
            s->sd.async_wait(asio::posix::descriptor_base::wait_read,
                             asio::bind_executor(strand_, [this, fd, w](const asio::error_code& ec) {
                                 auto s = w.lock();
                                 if (!s) return;
                                 s->reading = false;
                                 if (ec || !(s->want & CURL_POLL_IN)) return;
                                 action(fd, CURL_CSELECT_IN);
                                 // The action may have closed this socket. The local `s` still
                                 // keeps the object alive then, but forget() has set `want` to 0,
                                 // so arming again does nothing.
                                 if (auto again = w.lock()) arm(fd, again);
                             }));
        }
        if ((s->want & CURL_POLL_OUT) && !s->writing) {
            s->writing = true;
            s->sd.async_wait(asio::posix::descriptor_base::wait_write,
                             asio::bind_executor(strand_, [this, fd, w](const asio::error_code& ec) {
                                 auto s = w.lock();
                                 if (!s) return;
                                 s->writing = false;
                                 if (ec || !(s->want & CURL_POLL_OUT)) return;
                                 action(fd, CURL_CSELECT_OUT);
                                 if (auto again = w.lock()) arm(fd, again);
                             }));
        }
    }

    // The socket is about to be closed: take it out of the reactor first.
    void forget(curl_socket_t fd) {
        auto it = socks_.find(fd);
        if (it == socks_.end()) return;
        auto s = it->second;
        socks_.erase(it);
        s->want = 0;
        asio::error_code ec;
        // Cancelling ends the outstanding waits, and release() gives up ownership so that the
        // descriptor's destructor does not close the number a second time after close_socket has.
        s->sd.cancel(ec);
        (void)s->sd.release();
    }

    // Every socket event and timeout enters libcurl here; completions are collected right after,
    // since any such call may finish transfers.
    void action(curl_socket_t fd, int ev) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, ev, &running);
        check_done();
    }

    // Drains all queued results, as one action can end several transfers.
    void check_done() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            auto it = transfers_.find(easy);
            if (it == transfers_.end()) continue;
            auto st = it->second;
            // Removing the handle invalidates `msg`, which is why its fields were copied above.
            // `st` keeps the State alive once the map entry is gone.
            curl_multi_remove_handle(multi_, easy);
            transfers_.erase(it);
            finish(*st, code);
        }
    }

public:
    // Records the outcome and wakes the reader. An HTTP status such as 404 is no failure here: it
    // arrives with CURLE_OK and an ordinary head.
    static void finish(Transfer::State& st, CURLcode code) {
        std::shared_ptr<asio::steady_timer> w;
        {
            std::lock_guard lk(st.m);
            st.done = true;
            if (code != CURLE_OK) {
                std::string text = curl_easy_strerror(code);
                // The general description comes first, then libcurl's detail for this transfer if
                // it wrote one.
                if (st.errbuf[0]) text += std::string(": ") + st.errbuf;
                st.error = Error{kind_of(code), std::move(text)};
            } else if (!st.head_ready) {
                // A successful end with no published head must still satisfy head(), so the last
                // collected block is used with the status libcurl reports.
                long status = 0;
                if (st.easy) curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
                st.head = st.building;
                st.head.status = status;
                st.head_ready = true;
            }
            w = st.take_waiter();
        }
        wake(std::move(w));
    }

private:
    // Declared before timer_, which is constructed from it.
    Strand strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Sock>> socks_;
    // Holding the State here keeps the callback pointers given to libcurl valid while the transfer
    // runs.
    std::unordered_map<CURL*, std::shared_ptr<Transfer::State>> transfers_;
};

// Gets one header line per call, line ending included. Returning a count other than `total` makes
// libcurl fail the transfer, which is how an abandoned one stops itself before its removal runs.
size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* st = static_cast<Transfer::State*>(ud);
    const size_t total = size * n;
    std::string_view line(data, total);
    std::shared_ptr<asio::steady_timer> w;
    {
        std::lock_guard lk(st->m);
        if (st->abandoned) return 0;
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line discards the earlier block, so headers of a 1xx answer or a
            // followed redirect do not leak into the next one.
            st->building = ResponseHead{};
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                auto rest = line.substr(sp + 1);
                long code = 0;
                // Reads at most three digits: "HTTP/1.1 204 No Content" gives 2, 20, 204. A
                // non-digit stops the loop.
                for (char c : rest.substr(0, 3)) {
                    if (c < '0' || c > '9') break;
                    code = code * 10 + (c - '0');
                }
                st->building.status = code;
            }
        } else if (trim_header_space(line).empty()) {
            // End of one header block: the final one unless it was 1xx or a
            // redirect that libcurl is about to follow (a 3xx with a Location).
            // Waiting for body bytes instead would let a server that sends its
            // head and stalls hold the request before its head is judged.
            const bool followed = st->req.follow_redirects && st->building.status >= 300 &&
                                  st->building.status <= 399 && st->building.header("location").has_value();
            // With redirects on, a 302 with a Location is passed over and a 304 without one is
            // published. Trailers after the body end in a blank line too; head_ready stops them
            // from replacing the head.
            if (st->building.status >= 200 && !st->head_ready && !followed) {
                st->head = st->building;
                st->head_ready = true;
                w = st->take_waiter();
            }
        } else {
            // Splits at the first colon, so later colons stay in the value. A line without one is
            // ignored.
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                st->building.headers.emplace_back(std::string(trim_header_space(line.substr(0, colon))),
                                                  std::string(trim_header_space(line.substr(colon + 1))));
            }
        }
    }
    wake(std::move(w));
    return total;
}

// Stores a body block or refuses it whole. A refused block is not lost: libcurl keeps it and
// delivers it again after the resume.
size_t on_write(char* data, size_t size, size_t n, void* ud) {
    auto* st = static_cast<Transfer::State*>(ud);
    const size_t total = size * n;
    std::shared_ptr<asio::steady_timer> w;
    {
        std::lock_guard lk(st->m);
        if (st->abandoned) return 0;
        if (!st->head_ready) {
            // Body bytes can arrive before any block qualified as the head; the reader still needs
            // one, so it is built here.
            long status = 0;
            curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
            st->head = st->building;
            st->head.status = status;
            st->head_ready = true;
        }
        // Tested before the append, so the buffer can pass the mark by one block: 4,194,303 bytes
        // plus a block of 16,384 gives 4,210,687, and the next block is refused.
        if (st->buffer.size() >= kHighWater) {
            st->paused = true;
        } else {
            st->buffer.append(data, total);
        }
        w = st->take_waiter();
        if (st->paused) {
            wake(std::move(w));
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    wake(std::move(w));
    return total;
}

int close_socket_cb(void* clientp, curl_socket_t fd) { return Engine::close_socket(clientp, fd); }

}  // namespace

// Appends without looking for an earlier Content-Type, so the request should not set one
// elsewhere.
Request& Request::json_body(std::string text) {
    body = std::move(text);
    headers.push_back({"Content-Type", "application/json", false});
    return *this;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (text::iequals_ascii(k, name)) return v;
    }
    return std::nullopt;
}

// Problems found before the handle is queued are stored as a finished transfer, so they surface
// from head() or chunk() like any other error. No lock is needed, since the engine does not know
// this State yet.
Transfer::Transfer(Request req) : state_(std::make_shared<State>()) {
    auto& st = *state_;
    st.req = std::move(req);
    auto bad = [&](std::string text) {
        st.done = true;
        st.error = Error{ErrorKind::Malformed, std::move(text)};
    };
    for (const auto& h : st.req.headers) {
        if (!valid_header_name(h.name)) { bad("invalid HTTP header name"); return; }
        if (!valid_header_value(h.value)) { bad("invalid HTTP header value"); return; }
    }
    st.easy = curl_easy_init();
    if (!st.easy) { bad("failed to create an HTTP handle"); return; }
    CURL* e = st.easy;
    curl_easy_setopt(e, CURLOPT_URL, st.req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &st);
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st.errbuf);
    // Limits both the first URL and redirect targets to HTTP; libcurl itself may support other
    // schemes, local files among them.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, st.req.follow_redirects ? 1L : 0L);
    // Loopback hosts are reached directly even when a proxy is configured in the environment.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &close_socket_cb);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &Engine::get());
    // libcurl reads 0 as "no limit", so a zero backstop does not expire at once. A zero connect
    // timeout below selects libcurl's default.
    if (st.req.backstop) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(st.req.backstop->count()));
    if (st.req.connect_timeout)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(st.req.connect_timeout->count()));
    if (st.req.fresh_connection) {
        // The first option avoids taking an idle connection, the second closes this one afterwards
        // instead of leaving it for others.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (st.req.keepalive) {
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        // Idle time and interval are equal: with 30, the first probe goes out after 30 idle
        // seconds and others follow 30 seconds apart.
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(st.req.keepalive->count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(st.req.keepalive->count()));
    }
    if (st.req.prefer_http2) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

    const std::string& m = st.req.method;
    if (m == "GET" && !st.req.body) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // POSTFIELDS turns the request into a POST, so other methods, including a GET with a body,
        // override the name. A DELETE without a body sets only the name.
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        if (m == "POST" || st.req.body) {
            // libcurl does not copy the body, so it has to stay in State; a POST without one gets
            // an empty string stored there. The explicit size lets the body contain NUL bytes.
            const std::string& b = st.req.body ? *st.req.body : (st.req.body = std::string()).value();
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
        }
    }
    for (const auto& h : st.req.headers) {
        // To libcurl "Name:" with nothing after it means removing that header; "Name;" sends it
        // with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        st.slist = curl_slist_append(st.slist, line.c_str());
    }
    // Removes the Expect header libcurl may add to larger bodies, which would hold the body back
    // until the server answers 100.
    st.slist = curl_slist_append(st.slist, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, st.slist);
    // Must come last: from here on the engine's strand may use the State.
    Engine::get().add(state_);
}

Transfer::~Transfer() { abandon(); }

// Safe to repeat, as the destructor does after an explicit call. The flag takes effect at once for
// callbacks on another thread, while the removal waits its turn on the strand.
void Transfer::abandon() {
    if (!state_) return;
    {
        std::lock_guard lk(state_->m);
        if (state_->abandoned) return;
        state_->abandoned = true;
    }
    if (state_->easy) Engine::get().remove(state_);
}

namespace {

// Waits until the producer wakes us. On a strand the wake-up is posted to the
// strand and cannot be lost; elsewhere we poll briefly instead.
template <class Ready>
asio::awaitable<void> wait_until(Transfer::State& st, Ready ready) {
    auto ex = co_await asio::this_coro::executor;
    const bool on_strand = ex.template target<Strand>() != nullptr || ex.template target<asio::strand<asio::any_io_executor>>() != nullptr;
    for (;;) {
        auto timer = std::make_shared<asio::steady_timer>(ex);
        {
            std::lock_guard lk(st.m);
            // Checked under the same lock that stores the waiter, so a change cannot slip in
            // between the two. State has room for one waiter, so only one coroutine may wait on a
            // transfer at a time.
            if (ready()) co_return;
            if (on_strand) {
                // The timer is never meant to expire; only wake() or a cancellation ends the wait.
                timer->expires_at(asio::steady_timer::time_point::max());
                st.waiter = timer;
            } else {
                timer->expires_after(std::chrono::milliseconds(2));
            }
        }
        // A wake-up arrives as operation_aborted, just like a real cancellation, so the error is
        // taken as a value and ignored. The cancellation state below tells the two apart.
        auto [ec] = co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        (void)ec;
        {
            std::lock_guard lk(st.m);
            if (st.waiter == timer) st.waiter.reset();
        }
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) {
            throw asio::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace

asio::awaitable<Result<ResponseHead, Error>> Transfer::head() {
    auto& st = *state_;
    co_await wait_until(st, [&] { return st.head_ready || st.done; });
    std::lock_guard lk(st.m);
    // A published head wins over a later failure; chunk() reports that one.
    if (st.head_ready) co_return st.head;
    co_return fail_with(st.error.value_or(Error{ErrorKind::Other, "no response"}));
}

// Hands over all that has gathered since the last call, so piece sizes vary. Buffered bytes come
// before the error or the end, and an error is returned again on later calls.
asio::awaitable<Result<std::optional<std::string>, Error>> Transfer::chunk() {
    auto& st = *state_;
    co_await wait_until(st, [&] { return !st.buffer.empty() || st.done || st.paused; });
    bool resume = false;
    std::optional<std::string> out;
    {
        std::lock_guard lk(st.m);
        if (!st.buffer.empty()) {
            out = std::exchange(st.buffer, std::string());
            if (st.paused) {
                st.paused = false;
                resume = true;
            }
        } else if (st.done) {
            if (st.error) co_return fail_with(*st.error);
            co_return std::optional<std::string>{};
        } else if (st.paused) {
            st.paused = false;
            resume = true;
        }
    }
    // Done after the lock is released; the engine then lets libcurl deliver the refused block
    // again.
    if (resume) Engine::get().unpause(state_);
    // An empty result would read as the end of the body, so a pass that only lifted a pause waits
    // again.
    if (!out) co_return co_await chunk();
    co_return out;
}

asio::awaitable<Result<std::string, Error>> read_all(Transfer& t, std::size_t limit) {
    std::string body;
    for (;;) {
        auto c = co_await t.chunk();
        if (!c) co_return fail_with(std::move(c).error());
        if (!c->has_value()) co_return body;
        // Compares with the room left, which cannot overflow even for SIZE_MAX. With a limit of 10
        // and 8 bytes held, a piece of 2 fits and a piece of 3 fails.
        if ((*c)->size() > limit - std::min(limit, body.size())) {
            co_return fail_with(Error{ErrorKind::Read, "response body exceeds " + std::to_string(limit) + " bytes"});
        }
        body += **c;
    }
}

asio::awaitable<Result<Response, Error>> fetch(Request req, std::size_t limit) {
    // Local to the coroutine, so every early return, and a cancellation too, abandons the
    // transfer.
    Transfer t(std::move(req));
    auto head = co_await t.head();
    if (!head) co_return fail_with(std::move(head).error());
    auto body = co_await read_all(t, limit);
    if (!body) co_return fail_with(std::move(body).error());
    co_return Response{std::move(head).value(), std::move(body).value()};
}

std::size_t active_transfers() { return Engine::get().active(); }

}  // namespace corvane::http
