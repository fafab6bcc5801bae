// libFuzzer target for URLs: splitting and the extractors, "." and ".." segments, joining a
// reference to a base, fragments and "#!" rewriting, and the translation of typed text.
//
// The input is split at its first two NUL bytes into a base, a reference and a working
// directory (missing pieces are empty). Every piece lies in a block of its exact size, so a read
// past its end is caught by AddressSanitizer. A base is joined only when it parses with a data
// part (joining to any other base is an internal error by design); the reference is also joined
// to fixed bases of each kind.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "net/url.h"
#include "net/urlinput.h"
#include "runtime/error.h"

namespace {

void touch(char *text)
{
	if (!text)
		return;
	// Every answer is a whole text.
	(void)strlen(text);
	mem_free(text);
}

void check_url(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return;
	// The pieces lie inside the text, in order.
	size_t n = strlen(url);
	const char *end = url + n;
	for (const char *piece : {u.user, u.password, u.host, u.port, u.data}) {
		if (piece && (piece < url || piece > end))
			__builtin_trap();
	}
	if (u.host && u.host + u.host_length > end)
		__builtin_trap();
	touch(url_scheme(url));
	touch(url_host(url));
	touch(url_user(url));
	touch(url_password(url));
	touch(url_port_text(url));
	(void)url_port(url);
	(void)get_url_data(url);
	touch(url_keepalive_key(url));
	touch(url_without_post(url));
	(void)url_protocol_handler(url);
	(void)url_escapes_proxy(url);
	// Normalising in place needs one spare byte behind the NUL.
	char *copy = static_cast<char *>(checked_malloc(n + 2, 0));
	memcpy(copy, url, n + 1);
	copy[n + 1] = 0;
	normalize_url_path(copy);
	mem_free(copy);
}

// A join whose result must parse again (or be one of the texts that the join copies as given).
void join(const char *base, const char *reference)
{
	char *joined = resolve_url(base, reference);
	check_url(joined);
	char *fragment = take_url_fragment(joined);
	touch(fragment);
	touch(rewrite_hashbang_url(joined));
}

char *piece(const uint8_t *data, size_t size, size_t *at)
{
	size_t start = *at;
	size_t n = 0;
	while (start + n < size && data[start + n])
		n++;
	*at = start + n + (start + n < size);
	return heap_copy_bytes(reinterpret_cast<const char *>(data) + start, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	error_pause_ms = 0;
	size_t at = 0;
	char *base = piece(data, size, &at);
	char *reference = piece(data, size, &at);
	char *directory = piece(data, size, &at);

	check_url(base);
	check_url(reference);
	url_parts u;
	if (!split_url(base, &u) && u.data)
		join(base, reference);
	for (const char *fixed : {"http://host/dir/page.html?q#f", "https://u:p@[::1]:8080/a/b/",
				  "file:///home/user/dir/", "ftp://host/pub/file.txt",
				  "data:text/html,abc", "http://host/"})
		join(fixed, reference);

	touch(url_from_input(reference, directory));
	touch(url_from_input(base, nullptr));
	(void)url_unfit_for_history(reference);

	mem_free(base);
	mem_free(reference);
	mem_free(directory);
	return 0;
}
