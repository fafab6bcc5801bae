// Content types, compression, file names for saving, and the association and extension lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/options.h"
#include <cstring>
#include "intl/charsets.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

// Checks how the content type, the compression and the name for saving are worked out from a URL
// and a reply head, and how the association and extension lists behind those answers are filled,
// ordered and written. Most tests run a table of rows through one function; take_text turns its
// result into a string, with "(none)" where there is no answer. The lists and force_html are
// global: the fixture loads the default extensions before a test and frees the lists after it, and
// tests that need exact contents free them first. Entries added in the middle of a test affect the
// lookups that follow.
void add_ext(const char *extensions, const char *type)
{
	extension_item e{};
	e.extensions = const_cast<char *>(extensions);
	e.content_type = const_cast<char *>(type);
	add_extension(&e);
}

// An entry for this system that works both on a terminal and under X and accepts no URLs; tests
// then change single fields. It only points to the caller's texts, which is enough because
// add_association copies them.
association_item assoc(const char *label, const char *types, const char *program)
{
	association_item a{};
	a.label = const_cast<char *>(label);
	a.content_types = const_cast<char *>(types);
	a.program = const_cast<char *>(program);
	a.run_on_terminal = a.run_in_xwindow = a.block_terminal = a.ask_before_opening = 1;
	a.system_id = TYPES_SYSTEM_ID;
	return a;
}

// The extension list from front to back as "extensions=type", so that order and contents can be
// compared in one step.
std::vector<std::string> extension_rows()
{
	std::vector<std::string> rows;
	foreach_record(extension_item, e, extension_list.list)
		rows.push_back(std::string(e->extensions) + "=" + e->content_type);
	return rows;
}

struct types_fixture : ::testing::Test {
	void SetUp() override
	{
		// Needed before names are decoded, since they are converted between character sets.
		init_codepages();
		force_html = 0;
		add_default_extensions();
	}
	void TearDown() override
	{
		free_type_tables();
		// content_type_of_cases leaves the value of its last row here.
		force_html = 0;
	}
};

// Two status lines, because the status decides how much the URL counts: on a 404 its extension
// says nothing about the error page that was sent.
const char *const HTTP_200 = "HTTP/1.1 200 OK\r\n";
const char *const HTTP_404 = "HTTP/1.1 404 Not Found\r\n";

// Each header brings its own line end, and the last "\r\n" is the empty line that closes the head.
// Without headers the result is the status line and the empty line.
std::string head(const char *status, const std::string &headers)
{
	return std::string(status) + headers + "\r\n";
}

} // namespace

TEST_F(types_fixture, type_from_url_extension_cases)
{
	// An extension with a dot in it, to show that the end of the name is compared as a whole:
	// "prog-1.0.tar.gz" ends in ".tar.gz" and gets this type, and gz is not passed over first.
	add_ext("tar.gz", "application/x-tar-gz");
	struct row {
		const char *url;
		const char *type;
	} rows[] = {
		// A compression extension after the type's extension is passed over.
		{"http://h/doc/paper.ps.gz", "(none)"},
		{"http://h/x/page.HTML.gz", "text/html"},
		{"http://h/x/page.htm", "text/html"},
		// The suffix rule for names with a directory.
		{"http://h/src/prog-1.0.tar.gz", "application/x-tar-gz"},
		{"file:///home/u/a.tar.gz", "application/x-tar-gz"},
		// The name ends at "?" and ";" for http only, at "#" always.
		{"http://h/a/report.pdf?x=1.gif", "application/pdf"},
		{"https://h/a/report.pdf;v=1.gif", "application/pdf"},
		{"ftp://h/a/report;v=1.gif", "image/gif"},
		{"http://h/a/pic.png#x.pdf", "image/png"},
		{"http://h/a.b.JPG", "image/jpeg"},
		{"http://h/a.mov", "video/quicktime"},
		{"http://h/a.dir/readme", "(none)"},
		{"http://h/readme", "(none)"},
		// Built-in image types when no mapping names the extension.
		{"http://h/a.pjpeg", "image/jpeg"},
		// Bare file names.
		{"report.ps", "application/postscript"},
		{"notes.txt", "(none)"},
		{"not a url at all", "(none)"},
	};
	// Case does not count: for page.HTML.gz the gz is passed over and HTML finds text/html. In
	// a.b.JPG only the part after the last dot is used.
	for (const row &r : rows)
		EXPECT_EQ(take_text(type_from_url_extension(r.url)), r.type) << r.url;

	// Without a mapping, application/x-EXT counts when an association names it.
	association_item a = assoc("ps viewer", "application/x-foo, application/x-ps", "gv %");
	// Added after the loop, as it would change the answer for paper.ps.gz there. Now gz is passed
	// over, ps makes "application/x-ps", and that is found as the second type of the association.
	// Nothing names "application/x-bar", so bar stays without a type.
	add_association(&a);
	EXPECT_EQ(take_text(type_from_url_extension("http://h/doc/paper.ps.gz")),
		  "application/x-ps");
	EXPECT_EQ(take_text(type_from_url_extension("http://h/doc/paper.foo.gz")),
		  "application/x-foo");
	EXPECT_EQ(take_text(type_from_url_extension("http://h/doc/paper.bar")), "(none)");
}

TEST_F(types_fixture, content_type_of_cases)
{
	// The rows show which source wins. On a 200, text/plain gives way to the URL's extension, so
	// index.html is text/html, while a 404 keeps text/plain. With neither a header nor an
	// extension a 200 is text/plain and a 404 text/html; force_html turns the first into text/html
	// but leaves a.pdf alone. A gzip type is replaced by the type under the compression if the
	// name shows one: paper.ps.gz does, paper.gz does not.
	struct row {
		std::string head;
		const char *url;
		int force;
		const char *type;
	} rows[] = {
		{head(HTTP_200, "Content-Type: text/plain\r\n"), "http://h/index.html", 0, "text/html"},
		{head(HTTP_404, "Content-Type: text/plain\r\n"), "http://h/index.html", 0, "text/plain"},
		{head(HTTP_404, ""), "http://h/readme", 0, "text/html"},
		{head(HTTP_200, ""), "http://h/readme", 0, "text/plain"},
		{head(HTTP_200, ""), "http://h/readme", 1, "text/html"},
		{head(HTTP_200, ""), "http://h/a.pdf", 1, "application/pdf"},
		{head(HTTP_200, "Content-Type: \"text/html\"; charset=utf-8\r\n"), "http://h/a.txt", 0,
		 "text/html"},
		{head(HTTP_200, "Content-Type: image/png  \r\n"), "http://h/a.pdf", 0, "image/png"},
		{head(HTTP_200, "Content-Type: application/x-gzip\r\n"), "http://h/paper.ps.gz", 0,
		 "application/postscript"},
		{head(HTTP_200, "Content-Type: application/x-gzip\r\n"), "http://h/doc/paper.gz", 0,
		 "application/x-gzip"},
		{head(HTTP_200, "Content-Type: application/octet-stream\r\n"
				"Content-Disposition: attachment; filename=\"a.pdf\"\r\n"),
		 "http://h/get?id=1", 0, "application/pdf"},
		{head(HTTP_200, "Content-Type: application/octet-stream\r\n"), "http://h/get?id=1", 0,
		 "application/octet-stream"},
		// Heads made up by other protocols are no HTTP heads.
		{"\r\nContent-Type: text/html\r\n", "file:///tmp/", 0, "text/html"},
		{"", "file:///tmp/a.png", 0, "image/png"},
		{"", "file:///tmp/a.c", 0, "text/plain"},
		{"\r\nContent-type: text/plain;charset=utf-8\r\n", "data:text/plain;charset=utf-8,x", 0,
		 "text/plain"},
	};
	for (const row &r : rows) {
		// Set for each row, because the value stays until it is changed.
		force_html = r.force;
		EXPECT_EQ(take_text(content_type_of(r.head.c_str(), r.url)), r.type)
			<< r.head << r.url;
	}
	// Without a head the answer is the same as for a 200 that names no type.
	EXPECT_EQ(take_text(content_type_of(nullptr, "http://h/x")), "text/plain");
}

TEST_F(types_fixture, content_encoding_of_cases)
{
	// A Content-Encoding header is returned as it is written, so "x-gzip" keeps its prefix. Next
	// comes a Content-Type that names a compression, given as the plain "gzip" or "lzma2". Any
	// other Content-Type settles the matter: text/html for a.gz means no compression. Only without
	// these is the file name asked, and not on a 404.
	struct row {
		std::string head;
		const char *url;
		const char *encoding;
	} rows[] = {
		{head(HTTP_200, "Content-Encoding: x-gzip\r\n"), "http://h/a", "x-gzip"},
		{head(HTTP_200, "Content-Type: application/x-gzip\r\n"), "http://h/doc/paper.ps.gz", "gzip"},
		{head(HTTP_200, "Content-Type: application/x-xz\r\n"), "http://h/a", "lzma2"},
		{head(HTTP_200, "Content-Type: text/html\r\n"), "http://h/a.gz", "(none)"},
		{head(HTTP_200, ""), "http://h/x/page.HTML.gz", "gzip"},
		{head(HTTP_200, ""), "http://h/a.tar.BZ2", "bzip2"},
		{head(HTTP_200, ""), "http://h/a.Z", "compress"},
		{head(HTTP_200, ""), "http://h/a.tgz", "gzip"},
		{head(HTTP_200, ""), "http://h/a.tar-bz2", "bzip2"},
		// The URL step needs a name that runs to the end of the URL.
		{head(HTTP_200, ""), "http://h/a/report.pdf.gz?x", "(none)"},
		{head(HTTP_200, ""), "http://h/a.gz#top", "(none)"},
		{head(HTTP_404, ""), "http://h/a.gz", "(none)"},
		{head(HTTP_200, "Content-Disposition: attachment; filename=a.tar.xz\r\n"), "http://h/get?x",
		 "lzma2"},
		{"", "file:///tmp/a.lzma", "lzma"},
		{"", "file:///tmp/a.txt", "(none)"},
	};
	// Case is ignored in a.tar.BZ2, and short forms count by the compression they contain: tgz is
	// gzip and tar-bz2 is bzip2.
	for (const row &r : rows)
		EXPECT_EQ(take_text(content_encoding_of(r.head.c_str(), r.url)), r.encoding)
			<< r.head << r.url;
}

TEST_F(types_fixture, header_file_name_cases)
{
	// Only the headers are listed, since the loop puts the status line in front. A name from
	// Content-Disposition goes before one from Content-Type, which is used when the first is
	// empty, as in the x.bin row.
	struct row {
		std::string headers;
		const char *name;
	} rows[] = {
		{"Content-Disposition: attachment; filename=\"report.pdf\"\r\n", "report.pdf"},
		{"Content-Disposition: attachment; filename=report.pdf; size=3\r\n", "report.pdf"},
		// A starred name wins; its charset names the bytes' character set.
		{"Content-Disposition: attachment; filename=\"plain.txt\"; "
		 "filename*=UTF-8''caf%C3%A9%2Fx.txt\r\n",
		 "cafe-x.txt"},
		{"Content-Disposition: attachment; filename*=iso-8859-1'en'%E9t%E9.txt\r\n", "ete.txt"},
		{"Content-Disposition: attachment; filename*=utf-8'en'a%20b.txt\r\n", "a b.txt"},
		// A parameter's name is matched whole: "filename" is not "filename*".
		{"Content-Disposition: attachment; filename*=\r\n", "(none)"},
		{"Content-Disposition: attachment; filenames=x; filename = y\r\n", "y"},
		{"Content-Disposition: attachment; filename*=x.txt\r\n", "x.txt"},
		// Unnamed character set: ISO-8859-1.
		{"Content-Disposition: attachment; filename=%E9.txt\r\n", "e.txt"},
		{"Content-Disposition: attachment; filename=\"\"\r\n"
		 "Content-Type: application/octet-stream; name=\"x.bin\"\r\n",
		 "x.bin"},
		{"Content-Type: application/octet-stream; name*=UTF-8''y.bin\r\n", "y.bin"},
		// Hostile names never become paths or hidden files.
		{"Content-Disposition: attachment; filename=\"../x\"\r\n", "_.-x"},
		{"Content-Disposition: attachment; filename=..%2F..%2Fx\r\n", "_.-..-x"},
		{"Content-Disposition: attachment; filename=\"a\\b\"\r\n", "a-b"},
		{"Content-Disposition: attachment; filename=\"C:autoexec.bat\"\r\n", "C-autoexec.bat"},
		{"Content-Disposition: attachment; filename=/etc/passwd\r\n", "-etc-passwd"},
		{"Content-Disposition: attachment; filename=.bashrc\r\n", "_bashrc"},
		{"Content-Disposition: attachment; filename=\"..\"\r\n", "(none)"},
		{"Content-Disposition: attachment; filename=.\r\n", "(none)"},
		{"Content-Disposition: attachment; filename=%2E%2E\r\n", "(none)"},
		{"Content-Disposition: attachment; filename=a%0A%01b\r\n", "ab"},
		{"Content-Type: text/html\r\n", "(none)"},
	};
	// The name is decoded first and cleaned after that, so an encoded character is treated like a
	// plain one. Slash, backslash and colon become "-", a dot at the start becomes "_", and
	// control characters are dropped: "..%2F..%2Fx" is decoded to "../../x" and ends as "_.-..-x".
	// A name that is only "." or ".." counts as none. Accented letters lose their accents: C3 A9
	// in UTF-8 and E9 in ISO-8859-1 both end as "e".
	for (const row &r : rows) {
		std::string h = head(HTTP_200, r.headers);
		EXPECT_EQ(take_text(header_file_name(h.c_str())), r.name) << r.headers;
	}
	// A missing head is allowed and means no name.
	EXPECT_EQ(take_text(header_file_name(nullptr)), "(none)");
	// The status line is never a header.
	EXPECT_EQ(take_text(header_file_name("Content-Disposition: a; filename=x\r\n\r\n")),
		  "(none)");
}

TEST_F(types_fixture, download_file_name_cases)
{
	struct row {
		const char *url;
		std::string head;
		// Set to 1 when the data is saved after decompression. For gzip data f.tar becomes
		// f.tar.gz with 0 and stays f.tar with 1. A name that already shows the compression, such
		// as f.tar.gz or x.tgz, does not get a second extension.
		int decoded;
		// Empty where no usable name is left, as for "%2E%2E", while header_file_name gives no
		// text at all in that case.
		const char *name;
	} rows[] = {
		{"data:image/png;base64,iVBORw0KGgo=", "\r\nContent-type: image/png\r\n", 0, "data.png"},
		{"DATA:,hello", "", 0, "data"},
		{"http://h/dl/file", head(HTTP_200, "Content-Type: image/jpeg\r\n"), 0, "file.jpg"},
		{"http://h/f.tar", head(HTTP_200, "Content-Encoding: gzip\r\n"), 0, "f.tar.gz"},
		{"http://h/f.tar", head(HTTP_200, "Content-Encoding: gzip\r\n"), 1, "f.tar"},
		{"http://h/f.tar.gz", head(HTTP_200, "Content-Encoding: gzip\r\n"), 0, "f.tar.gz"},
		// Saved decoded, the name loses the compression's extension and keeps the one under it.
		{"http://h/f.tar.gz", head(HTTP_200, "Content-Encoding: gzip\r\n"), 1, "f.tar"},
		{"http://h/x.tgz", head(HTTP_200, "Content-Encoding: gzip\r\n"), 0, "x.tgz"},
		{"http://h/x.tgz", head(HTTP_200, "Content-Type: application/x-tgz\r\n"), 0, "x.tgz"},
		{"http://h/page", head(HTTP_200, "Content-Type: text/html\r\n"), 0, "page.html"},
		{"http://h/a.php?id=3", head(HTTP_200, "Content-Type: text/html\r\n"), 0, "a.html"},
		{"http://h/a.HTML", head(HTTP_200, "Content-Type: text/html\r\n"), 0, "a.HTML"},
		{"http://h/report", head(HTTP_200, "Content-Type: application/x-foo\r\n"), 0,
		 "report.foo"},
		{"http://h/report", head(HTTP_200, "Content-Type: application/x-gzip\r\n"), 0,
		 "report.gz"},
		{"http://h/report", head(HTTP_200, "Content-Type: application/x-toolong\r\n"), 0,
		 "report"},
		{"http://h/pic", head(HTTP_200, "Content-Type: image/x-png\r\n"), 0, "pic.png"},
		{"http://h/d/a%20b.txt", "", 0, "a b.txt"},
		{"http://h/get", head(HTTP_200, "Content-Disposition: attachment; filename=r.pdf\r\n"), 0,
		 "r.pdf"},
		// Hostile names from the URL and from the server.
		{"http://h/..%2F..%2Fx", "", 0, "_.-..-x"},
		{"http://h/a%5Cb", "", 0, "a-b"},
		{"http://h/c%3Aboot.ini", "", 0, "c-boot.ini"},
		{"http://h/.bashrc", "", 0, "_bashrc"},
		{"http://h/%2E%2E", "", 0, ""},
		{"http://h/dir/", head(HTTP_200, "Content-Type: text/html\r\n"), 0, "_html"},
		{"http://h/x", head(HTTP_200, "Content-Disposition: attachment; filename=\"../../x\"\r\n"),
		 0, "_.-..-x"},
		{"http://h/x", head(HTTP_200, "Content-Disposition: attachment; filename=\".profile\"\r\n"),
		 0, "_profile"},
	};
	// The type's extension is added or takes the place of another: page becomes page.html and
	// a.php becomes a.html, but a.HTML already fits and is kept. An unknown type lends its own
	// name without "x-", so x-foo gives .foo, while the longer x-toolong gives nothing. The check
	// of the first dot comes after this step: "dir/" has an empty name, the type makes it ".html",
	// and the result is "_html".
	for (const row &r : rows)
		EXPECT_EQ(take_text(download_file_name(r.url, r.head.c_str(), r.decoded)), r.name)
			<< r.url << " " << r.head;

	// An extension mapping's first extension names the type's files.
	add_ext("jpeg,jpg", "image/jpeg");
	// The type is compared without regard to case. The temporary head lives until the end of the
	// whole statement, so its pointer is valid during the call.
	EXPECT_EQ(take_text(download_file_name("http://h/dl/file",
					  head(HTTP_200, "Content-Type: IMAGE/JPEG\r\n").c_str(), 0)),
		  "file.jpeg");
}

TEST_F(types_fixture, small_predicates)
{
	// A null end means that the text runs to its NUL.
	EXPECT_STREQ(compressed_extension_alias("TAR-GZ", nullptr), "gz");
	EXPECT_EQ(compressed_extension_alias("tar-xx", nullptr), nullptr);
	const char *t = "tgz.x";
	// With an end given only "tgz" is read and the ".x" behind it is ignored, so a piece of a
	// longer name can be tested without copying it.
	EXPECT_STREQ(compressed_extension_alias(t, t + 3), "gz");
	EXPECT_STREQ(compressed_extension_alias("tbz", nullptr), "bz2");
	EXPECT_STREQ(compressed_extension_alias("Tar-Bz2", nullptr), "bz2");

	EXPECT_STREQ(extension_encoding("z", nullptr), "compress");
	EXPECT_STREQ(extension_encoding("XZ", nullptr), "lzma2");
	EXPECT_STREQ(extension_encoding("tgz", nullptr), "gzip");
	// Null means that the extension stands for no known compression.
	EXPECT_EQ(extension_encoding("zip", nullptr), nullptr);

	// The x- prefix and the case do not matter here.
	for (const char *e : {"gzip", "x-gzip", "GZIP"})
		EXPECT_STREQ(encoding_extension(e), "gz") << e;
	// The result is spelled with a capital Z, although the lookup above takes a small z as well.
	EXPECT_STREQ(encoding_extension("x-compress"), "Z");
	EXPECT_STREQ(encoding_extension("lzma2"), "xz");
	EXPECT_EQ(encoding_extension("br"), nullptr);

	EXPECT_STREQ(encoding_of_content_type("Application/X-Bzip"), "bzip2");
	// The type is compared to its end, so a longer one that begins with a known name is not
	// accepted.
	EXPECT_EQ(encoding_of_content_type("application/x-gzip2"), nullptr);

	// The XHTML type is compared by its beginning only, which is why "XHTMLfoo" passes.
	for (const char *h : {"text/html", "TEXT-HTML", "text/x-server-parsed-html", "text/xml",
			      "application/xhtml+xml", "APPLICATION/XHTMLfoo"})
		EXPECT_EQ(type_is_html(h), 1) << h;
	// The other types must match whole. A parameter such as "; charset=x" makes the test fail, so
	// callers have to cut it off first.
	for (const char *h : {"text/htm", "text/html; charset=x", "application/xhtm", "text/plain"})
		EXPECT_EQ(type_is_html(h), 0) << h;

	// Blanks and tabs around an entry are ignored. The name comes with its length and need not end
	// in a NUL.
	EXPECT_EQ(extension_in_list(" gz , tar.gz\t", "tar.gz", 6), 1);
	EXPECT_EQ(extension_in_list("gz,tar.gz", "GZ", 2), 1);
	// Only whole entries count: "g" is just the beginning of "gz".
	EXPECT_EQ(extension_in_list("gz,tar.gz", "g", 1), 0);
	// An empty name equals the empty entry between the two commas.
	EXPECT_EQ(extension_in_list("gz,,x", "", 0), 1);

	// "?" and ";" end the name for http and https, and also when no URL is given.
	EXPECT_EQ(type_name_ends_at("http://h/", '?'), 1);
	EXPECT_EQ(type_name_ends_at("HTTPS://h/", ';'), 1);
	EXPECT_EQ(type_name_ends_at("ftp://h/", '?'), 0);
	EXPECT_EQ(type_name_ends_at(nullptr, ';'), 1);
	// "#" and the \1 that starts POST data end the name under any scheme.
	EXPECT_EQ(type_name_ends_at("ftp://h/", '#'), 1);
	EXPECT_EQ(type_name_ends_at("ftp://h/", '\1'), 1);
	EXPECT_EQ(type_name_ends_at("http://h/", '/'), 0);
}

TEST_F(types_fixture, default_extensions_fill_only_an_empty_list)
{
	std::vector<std::string> rows = extension_rows();
	// ASSERT, because front and back must not be called on an empty vector.
	ASSERT_EQ(rows.size(), 40u);
	// Each row went to the front: the list runs from the table's last row to its first.
	EXPECT_EQ(rows.front(), "aif,aiff,aifc=audio/x-aiff");
	EXPECT_EQ(rows.back(), "xpm=image/x-xpixmap");

	free_type_tables();
	add_ext("foo", "application/foo");
	// The list already holds an entry, so the defaults stay out and a user's own list is not mixed
	// with them.
	add_default_extensions();
	EXPECT_EQ(extension_rows(), std::vector<std::string>{"foo=application/foo"});
}

TEST_F(types_fixture, adding_moves_equal_entries_to_the_front)
{
	// Removes the defaults, so that the whole list can be compared.
	free_type_tables();
	add_ext("a", "type/a");
	add_ext("b", "type/b");
	// Equal in both fields, so the entry moves and is not doubled: the list goes from b, a to a,
	// b.
	add_ext("a", "type/a");
	// Equality looks at case here, so this is a third entry. The two calls after it are refused
	// because one of the texts is empty.
	add_ext("a", "type/A");
	add_ext("", "type/c");
	add_ext("c", "");
	EXPECT_EQ(extension_rows(),
		  (std::vector<std::string>{"a=type/A", "a=type/a", "b=type/b"}));

	association_item x = assoc("x", "text/x", "xv %");
	association_item y = assoc("y", "text/y", "yv %");
	add_association(&x);
	add_association(&y);
	// A copy of the structure that shares its texts with x, so the flag below is the only
	// difference.
	association_item x2 = x;
	x2.accepts_http = 1; // differs in one flag: a new entry
	add_association(&x2);
	add_association(&x); // equal: moved to the front
	association_item empty = assoc("", "text/z", "z");
	add_association(&empty);
	std::vector<std::string> order;
	foreach_record(association_item, a, association_list.list)
		order.push_back(std::string(a->label) + (a->accepts_http ? "+http" : ""));
	// Step by step from the front: x; y, x; x+http, y, x; and x moved to the front gives x,
	// x+http, y. The entry with the empty label was refused.
	EXPECT_EQ(order, (std::vector<std::string>{"x", "x+http", "y"}));
	// The list keeps copies of the texts.
	EXPECT_NE(list_record<association_item>(association_list.list.next)->label, x.label);
}

TEST_F(types_fixture, matching_associations_follow_environment_and_system)
{
	// All three entries name text/plain, so only the environment and the system id can tell them
	// apart.
	association_item term = assoc("pager", "text/plain, text/x-log", "less %");
	term.run_in_xwindow = 0;
	association_item x = assoc("editor", "text/plain", "xedit %");
	x.run_on_terminal = 0;
	association_item other = assoc("foreign", "text/plain", "notepad %");
	// A foreign id keeps the entry out of both answers, although its flags allow both
	// environments.
	other.system_id = 11;
	add_association(&term);
	add_association(&x);
	add_association(&other);

	// Starts at a value that no search gives, so a count that was not written would show.
	int count = -1;
	// No X flag is given, so only the entry that runs on a terminal is left. Case is ignored in
	// the type.
	association_item *found = matching_associations(0, "TEXT/PLAIN", &count);
	ASSERT_EQ(count, 1);
	EXPECT_STREQ(found[0].label, "pager");
	// The result is an array that belongs to the caller and is freed in one piece, after its
	// entries have been read.
	mem_free(found);
	found = matching_associations(ENV_XWINDOW, "text/plain", &count);
	ASSERT_EQ(count, 1);
	EXPECT_STREQ(found[0].label, "editor");
	mem_free(found);
	// Found as the second type of the entry, behind a comma and a blank.
	found = matching_associations(0, "text/x-log", &count);
	ASSERT_EQ(count, 1);
	mem_free(found);
	// The beginning of a listed type is no match. No match gives null and a count of 0, so there
	// is nothing to free.
	EXPECT_EQ(matching_associations(0, "text/x", &count), nullptr);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(matching_associations(0, "", &count), nullptr);
	EXPECT_EQ(count, 0);
}

TEST_F(types_fixture, configuration_lines_fill_the_lists_and_are_written_back)
{
	// Without this the default extensions would be in the lists compared below.
	free_type_tables();
	struct line {
		const char *text;
		const char *message; // none when accepted
	} lines[] = {
		{"association \"Pager\" \"text/plain,text/x-log\" \"less %\" 17 10", nullptr},
		// Neither 8 nor 16: the terminal blocks when flag 1 is set or flag 2 is clear.
		{"association \"X viewer\" \"image/png\" \"xv %\" 2 10", nullptr},
		{"association \"Web\" \"text/html\" \"w3m %\" 109 11", nullptr},
		{"association \"Bad\" \"a/b\" \"p\" 128 10", "Error reading association specification"},
		{"association \"Bad\" \"a/b\" \"p\" 1 256", "Error reading association specification"},
		{"association \"Bad\" \"a/b\" \"p\" 1", "Error reading association specification"},
		{"extension \"tar.gz,tgz\" \"application/x-tar-gz\"", nullptr},
		{"extension \"md\" \"text/markdown\"", nullptr},
		{"extension \"md\"", "Error reading extension specification"},
	};
	// The first number is a sum of flags and the second the system id. A sum of 128 lies above the
	// known flags, whose highest is 64; an id of 256 is too large, and a line without the id is
	// incomplete. Refused lines must leave the list unchanged, which the comparison below shows.
	for (const line &l : lines) {
		// The line is passed with its length, without a line end.
		const char *m = apply_config_line(l.text, (int)strlen(l.text));
		if (l.message)
			EXPECT_STREQ(m, l.message) << l.text;
		else
			EXPECT_EQ(m, nullptr) << l.text;
	}
	std::vector<std::string> got;
	foreach_record(association_item, a, association_list.list)
		got.push_back(std::string(a->label) + " t" + std::to_string(a->run_on_terminal) + " x" +
			      std::to_string(a->run_in_xwindow) + " a" +
			      std::to_string(a->ask_before_opening) + " b" +
			      std::to_string(a->block_terminal) + " h" + std::to_string(a->accepts_http) +
			      " f" + std::to_string(a->accepts_ftp) + " s" + std::to_string(a->system_id));
	// The newest entry comes first. For "Pager" 17 is 16 + 1: terminal, and blocking. For "Web"
	// 109 is 64 + 32 + 8 + 4 + 1: both accept flags, not blocking, asking, and terminal. "X
	// viewer" has only 2, so it runs under X and does not block.
	EXPECT_EQ(got, (std::vector<std::string>{"Web t1 x0 a1 b0 h1 f1 s11", "X viewer t0 x1 a0 b0 h0 f0 s10",
						 "Pager t1 x0 a0 b1 h0 f0 s10"}));
	EXPECT_EQ(extension_rows(), (std::vector<std::string>{"md=text/markdown",
							      "tar.gz,tgz=application/x-tar-gz"}));

	// Written oldest first, so that reading the file back restores the order.
	int length;
	// The text is copied by its length and then freed, as it belongs to the caller.
	char *text = options_file_text(main_options, &length);
	std::string file(text, (size_t)length);
	mem_free(text);
	// One search for the whole block also checks the order of the lines and that nothing stands
	// between them. "X viewer" was read with 2 and is written with 10, which is 8 + 2: the choice
	// not to block is now stated openly and reads back the same.
	EXPECT_NE(file.find("\r\nassociation \"Pager\" \"text/plain,text/x-log\" \"less %\" 17 10\r\n"
			    "association \"X viewer\" \"image/png\" \"xv %\" 10 10\r\n"
			    "association \"Web\" \"text/html\" \"w3m %\" 109 11\r\n"
			    "extension \"tar.gz,tgz\" \"application/x-tar-gz\"\r\n"
			    "extension \"md\" \"text/markdown\"\r\n"),
		  std::string::npos)
		<< file;
}

TEST_F(types_fixture, suggested_names_are_never_paths_or_hidden)
{
	// Every piece is joined with every other and with itself, which gives names such as
	// "%2E%2E%2F" or "..gz" that no table above lists.
	const char *pieces[] = {"..",   "%2E%2E", ".",   "%2F", "%5C", "/",  "\\", ":",   "%3A",
				"a",    ".b",     "%00", "%0A", "gz",  ".gz", "~",  "%C3%A9", "'"};
	// These heads make the function add, replace or remove an extension. Removing can uncover a
	// bad name: "." and ".gz" make "..gz", and without the ".gz" only "." would be left.
	const char *encodings[] = {"", "Content-Encoding: gzip\r\n",
				   "Content-Type: application/x-gzip\r\n",
				   "Content-Type: text/html\r\n"};
	int checked = 0;
	for (const char *a : pieces)
		for (const char *b : pieces)
			for (const char *e : encodings)
				for (int decoded = 0; decoded < 2; decoded++) {
					std::string name = std::string(a) + b;
					std::string url = "http://h/d/" + name;
					// The starred form is used because its value is percent-decoded like the URL.
					std::string cd = "Content-Disposition: attachment; filename*=UTF-8''" +
							 name + "\r\n";
					// The same name is given once by the URL alone and once by the header as well,
					// so both sources go through the checks.
					for (const std::string &h :
					     {head(HTTP_200, e), head(HTTP_200, cd + e)}) {
						std::string n = take_text(
							download_file_name(url.c_str(), h.c_str(), decoded));
						EXPECT_EQ(n.find_first_of("/\\:"), std::string::npos)
							<< url << " " << h;
						// An empty name passes, since reading the first character of an empty
						// std::string gives NUL.
						EXPECT_NE(n[0], '.') << url << " " << h;
						EXPECT_NE(n, "..");
						checked++;
					}
				}
	// 18 first pieces, 18 second ones, 4 headers, 2 values of decoded and 2 heads make 5184 names.
	// The number guards against a loop that skips cases, and has to be changed when a piece or a
	// header is added.
	EXPECT_EQ(checked, 18 * 18 * 4 * 2 * 2);
}
