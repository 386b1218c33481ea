#pragma once

#include <string>

namespace quernix::startup {

// Asks the desktop to open url in the default browser: starts the first launcher program
// found on PATH with the url as its one argument and waits for it. Prints "Openning <url> in
// default browser", or "Unable to open in default browser <reason>" on standard error.
void open_browser(const std::string& url);

}  // namespace quernix::startup
