// libFuzzer target for Set-Cookie headers: the store takes every Set-Cookie of a response head
// for a URL, as the HTTP response does, and writes the Cookie line for other URLs.
//
// The input is split at its first NUL byte into the URL of the response and the rest of a
// response head (its header lines); what follows a second NUL names URLs to send cookies to, one
// per line. The Cookie line must be one line of the form "Cookie: ...\r\n", and no stored cookie
// may exceed the size bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "protocols/cookies.h"
#include "protocols/http_header.h"
#include "runtime/error.h"
#include "runtime/string.h"

namespace {

void check_line(const char *url)
{
	int length;
	char *text = str_new(&length);
	add_cookie_header(&text, &length, url);
	std::string line = text;
	mem_free(text);
	if (line.empty())
		return;
	if (line.compare(0, 8, "Cookie: ") || line.size() < 10 ||
	    line.compare(line.size() - 2, 2, "\r\n") ||
	    line.find_first_of("\r\n") != line.size() - 2)
		__builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	error_pause_ms = 0;
	std::string input(reinterpret_cast<const char *>(data), size);
	size_t first = input.find('\0');
	std::string url = input.substr(0, first);
	std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
	size_t second = rest.find('\0');
	std::string lines = rest.substr(0, second);
	std::string targets = second == std::string::npos ? "" : rest.substr(second + 1);

	std::string head = "HTTP/1.1 200 OK\r\n" + lines + "\r\n\r\n";
	const char *from = head.c_str();
	const char *at;
	while (char *value = http_header_value(from, "Set-Cookie", &at)) {
		accept_set_cookie(url.c_str(), value);
		mem_free(value);
		from = at;
	}
	foreach_record(cookie_record, c, *cookie_list_for_tests()) {
		size_t n = strlen(c->name) + (c->value ? strlen(c->value) : 0);
		if (!*c->name || n > COOKIE_SIZE_LIMIT || c->path[0] != '/')
			__builtin_trap();
	}
	check_line(url.c_str());
	size_t start = 0;
	while (start < targets.size()) {
		size_t end = targets.find('\n', start);
		if (end == std::string::npos)
			end = targets.size();
		check_line(targets.substr(start, end - start).c_str());
		start = end + 1;
	}
	free_all_cookies();
	return 0;
}
