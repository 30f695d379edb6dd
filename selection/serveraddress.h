// Addresses typed by the user or reported by discovery plug-ins are
// untrusted: a host is valid UTF-8 of at most 255 bytes without control
// characters, blanks or backslashes; a port is 1 to 65535, written as plain
// decimal digits.
#pragma once

#include <string>
#include <string_view>

bool IsAcceptableHost(std::string_view host);
// The whole text as a port: digits only, 1 to 65535.
bool ParsePort(std::string_view text, int* port);
// "host" or "host:port" (a colon that is the first character makes no port:
// the text is then taken as the host, and refused for its colon). FALSE when
// the host or the port is not acceptable.
bool SplitServerAddress(std::string_view text, std::string* host, int* port, int defaultPort = 80);
