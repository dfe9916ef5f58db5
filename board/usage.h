// What `wallscrib --help` and `wallscrib --version` print: every mode and switch, where the door
// looks for its files, the exit codes, and the version the build was made from.
#pragma once

#include <string_view>

std::string_view usage_text();
// "wallscrib " and the version.
std::string_view version_text();
