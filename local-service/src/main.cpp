// corvane-local-service: the stand-in client service and gateway on loopback.

#include "service.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// A variable that is set but empty counts as unset, so "CORVANE_DEMO_USER=" keeps the fallback.
const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The figures come from the Options passed in. main hands over an untouched set, so the help shows
// the built-in values even when environment variables have changed the working ones.
void usage(const local_service::Options& d) {
    std::printf(
        "usage: corvane-local-service [options]\n"
        "  --port N            port on 127.0.0.1 (default %d; 0 picks a free one)   env CORVANE_LOCAL_SERVICE_PORT\n"
        "  --user NAME         demo account name (default \"%s\")                    env CORVANE_DEMO_USER\n"
        "  --password TEXT     demo account password (default \"%s\")       env CORVANE_DEMO_PASSWORD\n"
        "  --invite-code TEXT  accepted invitation code (default \"%s\")    env CORVANE_INVITE_CODE\n"
        "  --audience TEXT     token audience, 19 characters (default \"%s\")\n"
        "  --lease-seconds N   session lease (default %d, at most 300)\n"
        "  --iat-window N      accepted proof clock skew in seconds (default %d)\n"
        "  --control           enable the test-only control API under /__control/\n"
        "  --ark-key TEXT      API key of the direct Ark task API (default \"%s\")     env CORVANE_ARK_KEY\n"
        "  --video-dir DIR     folder of sample-a.mp4 and sample-b.mp4 (default the build's)\n",
        d.port, d.user.c_str(), d.password.c_str(), d.invite_code.c_str(), d.audience.c_str(), d.lease_seconds,
        d.iat_window_seconds, d.ark_key.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    local_service::Options defaults;
    local_service::Options o;
    // The environment is read before the argument loop, so a command-line option overrides the
    // variable of the same setting.
    o.port = std::atoi(env_or("CORVANE_LOCAL_SERVICE_PORT", "3001"));
    o.user = env_or("CORVANE_DEMO_USER", o.user.c_str());
    o.password = env_or("CORVANE_DEMO_PASSWORD", o.password.c_str());
    o.invite_code = env_or("CORVANE_INVITE_CODE", o.invite_code.c_str());
    o.ark_key = env_or("CORVANE_ARK_KEY", o.ark_key.c_str());
#ifdef CORVANE_SAMPLE_VIDEO_DIR
    o.video_dir = CORVANE_SAMPLE_VIDEO_DIR;
#endif
    // Options are taken in order, so a repeated option ends with its last value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advancing i here consumes the value, so the loop does not read it again as an option.
        // When the option is the last argument, the process ends with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(defaults);
            return 0;
        } else if (a == "--port") {
            o.port = std::atoi(next().c_str());
        } else if (a == "--user") {
            o.user = next();
        } else if (a == "--password") {
            o.password = next();
        } else if (a == "--invite-code") {
            o.invite_code = next();
        } else if (a == "--audience") {
            o.audience = next();
        } else if (a == "--lease-seconds") {
            o.lease_seconds = std::atoi(next().c_str());
        } else if (a == "--iat-window") {
            o.iat_window_seconds = std::atoi(next().c_str());
        } else if (a == "--ark-key") {
            o.ark_key = next();
        } else if (a == "--video-dir") {
            o.video_dir = next();
        } else if (a == "--control") {
            o.control = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage(defaults);
            return 2;
        }
    }
    if (o.audience.size() != 19) {
        std::fprintf(stderr, "the audience must be 19 characters\n");
        return 2;
    }
    local_service::Service service(o);
    httplib::Server server;
    // A scripted delay or hold blocks its worker thread inside pre_route, so the pool needs spare
    // workers to keep answering other requests, including the one that releases a hold. The server
    // takes ownership of the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    service.install(server);
    // Binding is separate from listening so that the real port is known first. A failure on either
    // branch ends up as a value of zero or less.
    const int port = o.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", o.port);
        return 1;
    }
    // Must come before listening: origin() builds the gateway addresses sent to clients from this
    // port, and with port 0 the requested number would be useless.
    service.set_port(port);
    std::printf("corvane-local-service listening on http://127.0.0.1:%d (demo account \"%s\"%s)\n", port,
                o.user.c_str(), o.control ? ", control API on" : "");
    // The next call blocks while the server runs, so without the flush a parent process reading
    // this line through a pipe could wait for it indefinitely.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
