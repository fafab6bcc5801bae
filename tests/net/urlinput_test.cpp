// Typed-URL translation: scheme guesses, joining to the working directory, refusals.
#include <gtest/gtest.h>

#include <string>

#include "net/url.h"
#include "net/urlinput.h"
#include "runtime/error.h"

namespace {

// The result belongs to the caller, so it is copied into a string and freed here. A null result
// becomes a word that no translated URL can equal.
std::string translate(const char *text, const char *directory)
{
	char *url = url_from_input(text, directory);
	if (!url)
		return "(refused)";
	std::string s(url);
	mem_free(url);
	return s;
}

TEST(UrlFromInput, Guesses)
{
	const struct {
		const char *text, *directory, *url;
	} cases[] = {
		{"  example.org  ", "/home/u", "http://example.org/"},
		{"example.org/a", "/home/u", "http://example.org/a"},
		{"example.org:8080", "/home/u", "http://example.org:8080/"},
		{"www.example.co.uk", "/home/u", "http://www.example.co.uk/"},
		{"EXAMPLE.DE", "/home/u", "http://EXAMPLE.DE/"},
		{"192.168.0.1", "/home/u", "http://192.168.0.1/"},
		{"1.2.3.256", "/home/u", "file:///home/u/1.2.3.256"},
		{"file.txt", "/home/u", "file:///home/u/file.txt"},
		{"archive.tar.gz", "/home/u", "file:///home/u/archive.tar.gz"},
		{"ftp.example.org", "/home/u", "ftp://ftp.example.org/"},
		{"FTP.example.org/pub", "/home/u", "ftp://FTP.example.org/pub"},
		{"user@host", "/home/u", "ftp://user@host/"},
		{"user:pw@host", "/home/u", "ftp://user:pw@host/"},
		{"[::1]", "/home/u", "http://[::1]/"},
		{"[::1]:8080/x", "/home/u", "http://[::1]:8080/x"},
		{"C:\\DOS", "/x", "file://C:\\DOS"},
		{"C:DOS", "/x", "file:///x/C:DOS"},
		{"host:8080/x", "/home/u", "(refused)"},
		{"localhost", "/home/u", "file:///home/u/localhost"},
		{"readme", "/home/u", "file:///home/u/readme"},
		{"readme", "/home/u/", "file:///home/u/readme"},
		{"readme", nullptr, "file://readme"},
		{"", "/home/u", "file:///home/u/"},
		{"   ", "/home/u", "file:///home/u/"},
		{"../notes.txt", "/home/u/doc", "file:///home/u/notes.txt"},
		{"./a/./b", "/w", "file:///w/a/b"},
		{"/etc/passwd", "/home/u", "file:///etc/passwd"},
		{"file://relative/x", "/w", "file:///w/relative/x"},
		{"http://h/a/../b", "/w", "http://h/b"},
		{"http://h#!s", "/w", "http://h/?_escaped_fragment_=s"},
		{"http://h", "/w", "http://h/"},
		{"http://h#frag", "/w", "http://h/#frag"},
		{"HTTPS://h:8443", "/w", "HTTPS://h:8443/"},
		{"news:comp.lang", "/w", "(refused)"},
		{"proxy://x/y", "/w", "(refused)"},
		{"PROXY://x/y", "/w", "(refused)"},
		{"odd\001post", "/w", "(refused)"},
		{"http://h/x\001post", "/w", "http://h/x\001post"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(translate(c.text, c.directory), c.url)
			<< "\"" << c.text << "\" in " << (c.directory ? c.directory : "(none)");
}

TEST(UrlFromInput, ResultsParse)
{
	const char *texts[] = {"example.org", "user@host", "[::1]", "C:\\DOS", "readme", ""};
	for (const char *t : texts) {
		char *url = url_from_input(t, "/home/u");
		// This stops the test on a refusal, so split_url is not handed a null pointer.
		ASSERT_TRUE(url) << t;
		// Only the verdict is needed, so no parts are requested. Every guess has to come out
		// complete, for example with the slash behind "example.org" that split_url insists on.
		EXPECT_EQ(split_url(url, nullptr), 0) << url;
		mem_free(url);
	}
}

TEST(UrlUnfitForHistory, Table)
{
	const struct {
		const char *text;
		int unfit;
	} cases[] = {
		{"ftp://u:@h/", 1},     {"ftp://u:pw@h/", 1}, {"user:pw@host", 1},
		{"host:8080/x", 1},     {"proxy://x/", 1},     {"ftp://u@h/", 0},
		{"example.org", 0},     {"readme", 0},         {"http://h/", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(url_unfit_for_history(c.text), c.unfit) << c.text;
}

} // namespace

namespace {

// Frees a result that may be none.
void free_any(void *p)
{
	if (p)
		mem_free(p);
}

TEST(UrlFromInput, EveryPrefixIsHandled)
{
	// The texts combine surrounding blanks, drive letters, backslashes and markers, so that
	// cutting them anywhere leaves half-finished syntax.
	const char *texts[] = {"  user:pw@[::1]:8080/a/../b#!frag  ", "C:\\DOS\\..\\x.txt",
			       "ftp.example.org:21/pub/..", "http://h#!x\001y", "..\\..\\.."};
	for (const char *t : texts) {
		std::string full(t);
		for (size_t n = 0; n <= full.size(); n++) {
			std::string s = full.substr(0, n);
			free_any(url_from_input(s.c_str(), "/home/u"));
			// Without a directory there is nothing to join relative names to, which is a path of
			// its own and is tried for every prefix.
			free_any(url_from_input(s.c_str(), nullptr));
			(void)url_unfit_for_history(s.c_str());
		}
	}
}

} // namespace
