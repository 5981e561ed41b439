#pragma once

// The GTK 3 + WebKitGTK 4.1 back end. Only this folder includes GTK.

#include "shell/builder.h"

#include <memory>

namespace corvane::shell::gtk {

std::unique_ptr<AppBuilder> make_builder();

}  // namespace corvane::shell::gtk
