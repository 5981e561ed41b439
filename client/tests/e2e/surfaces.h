#pragma once

// What the surfaces a user waits on drew, frame by frame, in the real client: the retouch window
// opening a picture, the workspace shown by a sign-in and a language switch. Each page notes at
// every animation frame (from the moment the surface is asked for) whether it showed a labelled
// loading state, its content or neither; a frame shows what the page held at its animation
// frame and stays on screen until the next. Shared by the surfaces bench and its test.

#include "harness.h"

#include <string>

namespace corvane::e2e {

struct DrawnFrames {
    double first = 0;    // ms from the ask to the first frame drawn
    double content = 0;  // ms from the ask to the first frame with content
    double blank = 0;    // ms frames with neither label nor content were on screen
    std::string states;  // one letter a frame: l(abel), c(ontent), b(lank)
    // Where the surface is a window shown on the ask: what its page held as it was shown, so what
    // its first frame shows if it is drawn before the page has taken the ask.
    std::string held;
};

// A page function body that starts noting, at each of the document's animation frames until
// `probe` (a function body answering "loading", "content" or anything else) answers "content"
// and then once more, the time (ms since the epoch) and the answer.
std::string record_frames(const std::string& probe);

// What a page's frames showed from `asked` (ms since the epoch) on, once `record_frames` has seen
// its content (within `limit`).
DrawnFrames drawn_frames(Client& client, const std::string& window, double asked,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// The retouch window: its cover says it is loading until the picture is drawn.
extern const char* const kRetouchProbe;
// The sign-in: the form's status line while signing in, then the workspace with its balance
// (read after the workspace shows).
extern const char* const kSignInProbe;
// A switch to `language`: its label, then the document and every loaded frame in that language.
std::string language_probe(const std::string& language);

// A PNG of noise (it decodes slowly and compresses badly, as photos do), drawn by the page of
// `client`, written as `dir`/noise.png.
fs::path write_noise_png(Client& client, const fs::path& dir, int width, int height);

// Opens the retouch window on `request` (a retouch request with `requestId`) from the main
// window and closes it again once its picture shows; `held` is what the hidden page held.
// `size` ("W × H", the picture's own) tells the picture asked for from an earlier one.
DrawnFrames open_retouch(Client& client, const Json& request, const std::string& size);
// Signs in through the form at the stand-in `origin` (the form ready, the button pressed in the
// page) and waits for the workspace's balance.
DrawnFrames sign_in_and_watch(Client& client, const std::string& origin, const std::string& user,
                              const std::string& password);
// Switches the signed-in workspace to `language` by a pointer click (through the X server) on
// the settings dialog's switch, and closes the dialog again once every frame has followed.
DrawnFrames switch_language_by_click(Client& client, const Display& display, const std::string& language);

}  // namespace corvane::e2e
