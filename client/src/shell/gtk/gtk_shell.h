#pragma once

// The GTK 3 + WebKitGTK 4.1 back end. Only this folder includes GTK.

#include "shell/builder.h"

#include <memory>
#include <string_view>

namespace corvane::shell::gtk {

// `identifier`: the application's, which names its folders.
std::unique_ptr<AppBuilder> make_builder(std::string_view identifier);

}  // namespace corvane::shell::gtk
