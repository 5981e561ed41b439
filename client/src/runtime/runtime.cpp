#include "runtime/runtime.h"

namespace corvane::runtime {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}

Runtime& get() {
    // Leaked on purpose: detached tasks (heartbeat, close flow) may still run
    // while static destructors do, and the process ends through exit().
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace corvane::runtime
