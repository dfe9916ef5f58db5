// What `wallscrib --help` and `wallscrib --version` print: every mode and switch, where the door
// looks for its files, the exit codes, the version the build was made from and its licence.
#pragma once

#include <string_view>

std::string_view usage_text();
// What a start without any argument adds on standard error after saying why it stopped: the
// usage line and where to read more.
std::string_view help_pointer_text();
// "wallscrib " and the version on the first line, then the copyright and the licence.
std::string_view version_text();
