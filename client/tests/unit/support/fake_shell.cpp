#include "fake_shell.h"

#include "lib/app/handle.h"

namespace corvane::test_support {

FakeShell& fake_shell() {
    static FakeShell* shell = [] {
        auto* s = new FakeShell();
        app::set_application_handle(s);
        return s;
    }();
    return *shell;
}

}  // namespace corvane::test_support
