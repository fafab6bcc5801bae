// Content types, associations and extensions.
#include "protocols/types.h"

#include <cstring>

#include "config/options.h"
#include "intl/charsets.h"
#include "net/url.h"
#include "protocols/http_header.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Decides which content type, compression and file name a received object has, from its response
// head, its URL and two user-editable lists. The lists are circular, with static heads, and own
// copies of their strings; the add functions move a repeated entry to the front instead of storing
// it twice. Lookups try the list entries before the small built-in tables. The type and encoding
// functions share the same parsing of URL names and header file names, and download_file_name
// combines their answers into one name for saving. Functions that answer char * hand over a heap
// string; those that answer const char * point into constant tables.
association_item association_list = {
	{&association_list.list, &association_list.list}, 0, -1, nullptr, nullptr, nullptr,
	nullptr, 0, 0, 0, 0, 0, 0, 0};
// A head whose two links point at itself is an empty list; it is static and must never be freed.
extension_item extension_list = {
	{&extension_list.list, &extension_list.list}, 0, -1, nullptr, nullptr, nullptr};

// The built-in extension mappings, in the order in which they are added (each to the front).
struct default_extension {
	const char *extensions;
	const char *content_type;
};

// Because each row goes to the front, later rows end up before earlier ones. Within a row the
// first extension matters for saving: "jpg,jpeg,jpe" makes image/jpeg save as jpg.
static constexpr default_extension default_extensions[] = {
	{"xpm", "image/x-xpixmap"},
	{"xls", "application/excel"},
	{"xbm", "image/x-xbitmap"},
	{"wav", "audio/x-wav"},
	{"tiff,tif", "image/tiff"},
	{"tga", "image/targa"},
	{"sxw", "application/x-openoffice"},
	{"swf", "application/x-shockwave-flash"},
	{"svg", "image/svg+xml"},
	{"sch", "application/gschem"},
	{"rtf", "application/rtf"},
	{"ra,rm,ram", "audio/x-pn-realaudio"},
	{"qt,mov", "video/quicktime"},
	{"ps,eps,ai", "application/postscript"},
	{"ppt", "application/powerpoint"},
	{"ppm", "image/x-portable-pixmap"},
	{"pnm", "image/x-portable-anymap"},
	{"png", "image/png"},
	{"pgp", "application/pgp-signature"},
	{"pgm", "image/x-portable-graymap"},
	{"pdf", "application/pdf"},
	{"pcb", "application/pcb"},
	{"pbm", "image/x-portable-bitmap"},
	{"mpeg,mpg,mpe", "video/mpeg"},
	{"mp3", "audio/mpeg"},
	{"mid,midi", "audio/midi"},
	{"jpg,jpeg,jpe", "image/jpeg"},
	{"grb", "application/gerber"},
	{"gl", "video/gl"},
	{"gif", "image/gif"},
	{"g", "application/brlcad"},
	{"gbr", "application/gerber"},
	{"fli", "video/fli"},
	{"dxf", "application/dxf"},
	{"dvi", "application/x-dvi"},
	{"dl", "video/dl"},
	{"deb", "application/x-debian-package"},
	{"avi", "video/x-msvideo"},
	{"au,snd", "audio/basic"},
	{"aif,aiff,aifc", "audio/x-aiff"},
};
// The number is written out so that a row lost or added by accident stops the build; change it
// together with the table.
static_assert(sizeof default_extensions / sizeof default_extensions[0] == 40);

// A word and what it maps to, for the small lookup tables below.
struct word_pair {
	const char *word;
	const char *value;
};

// The values are the encoding names used as keys in encoding_extensions, so the two tables must
// agree: application/x-xz gives lzma2, which gives xz.
static constexpr word_pair compressed_types[] = {
	{"application/x-gzip", "gzip"},	  {"application/x-tgz", "gzip"},
	{"application/x-bzip2", "bzip2"}, {"application/x-bzip", "bzip2"},
	{"application/x-lzma", "lzma"},	  {"application/x-lzma2", "lzma2"},
	{"application/x-xz", "lzma2"},
};

static constexpr word_pair encoding_extensions[] = {
	{"gzip", "gz"},	   {"x-gzip", "gz"}, {"compress", "Z"}, {"x-compress", "Z"},
	{"bzip2", "bz2"}, {"lzma", "lzma"}, {"lzma2", "xz"},
};

// The values must be keys of extension_encodings, since extension_encoding looks the alias up
// there: tgz becomes gz, then gzip.
static constexpr word_pair extension_aliases[] = {
	{"tgz", "gz"}, {"tar-gz", "gz"}, {"tar-bz2", "bz2"}, {"tbz", "bz2"},
};

// Words are compared without regard to case, so "Z" finds the row for z.
static constexpr word_pair extension_encodings[] = {
	{"z", "compress"}, {"gz", "gzip"}, {"xz", "lzma2"}, {"bz2", "bzip2"}, {"lzma", "lzma"},
};

// Types by extension when no extension mapping matches.
static constexpr word_pair image_types_by_extension[] = {
	{"jpg", "image/jpeg"}, {"pjpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
	{"pjpeg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},
	{"xbm", "image/x-xbitmap"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
};

// Extensions by type for saving, when no extension mapping names the type.
static constexpr word_pair image_extensions_by_type[] = {
	{"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/jpe", "jpg"},
	{"image/pjpe", "jpg"}, {"image/pjpeg", "jpg"}, {"image/pjpg", "jpg"},
	{"image/png", "png"},  {"image/x-png", "png"}, {"image/gif", "gif"},
	{"image/x-bitmap", "xbm"}, {"image/tiff", "tiff"}, {"image/tif", "tiff"},
	{"image/svg", "svg"},  {"image/svg+xml", "svg"},
};

// "application/x-" suffixes that name a compression, never used as a file extension.
static constexpr const char *compression_type_suffixes[] = {
	"z", "gz", "gzip", "bz2", "bzip2", "lzma", "lzma2", "xz",
};

// Types that tell little about the object. content_type_of lets a file-name extension overrule
// them.
static const char *generic_types[] = {
	"text/plain",
	"application/octet-stream",
	"application/octetstream",
	"application/octet_stream",
};

// Frees a block that may be none.
static void free_if_set(void *block)
{
	if (block)
		mem_free(block);
}

static bool is_empty(const char *text)
{
	return !text || !*text;
}

// Whether the length bytes at text equal word, case ignored.
static bool equals_word(const char *text, size_t length, const char *word)
{
	// The lengths are compared first, so "ht" does not match "htm" and the text need not end in a
	// NUL.
	return strlen(word) == length && !differs_nocase(text, word, length);
}

// The answer points into a constant table and must not be freed; callers that hand it out copy it.
template <size_t N>
static const char *lookup_word(const word_pair (&table)[N], const char *text, size_t length)
{
	for (const word_pair &p : table)
		if (equals_word(text, length, p.word))
			return p.value;
	return nullptr;
}

// Percent sequences decoded, bytes below 32 (plain or decoded) dropped.
static char *percent_decode(const char *start, const char *end)
{
	int length;
	char *text = str_new(&length);
	for (const char *p = start; p < end; p++) {
		// At least three bytes must remain, so the two digits are never read from beyond end. A
		// percent sign without two hex digits is kept as it stands.
		if (*p == '%' && end - p >= 3 && hex_digit_value(p[1]) >= 0 &&
		    hex_digit_value(p[2]) >= 0) {
			unsigned char b = (unsigned char)(hex_digit_value(p[1]) * 16 + hex_digit_value(p[2]));
			// A dropped byte includes %00, so a decoded NUL cannot cut the text short: "a%00b%20c"
			// gives "ab c".
			if (b >= ' ')
				str_add_char(&text, &length, (char)b);
			p += 2;
		} else if ((unsigned char)*p >= ' ') {
			str_add_char(&text, &length, *p);
		}
	}
	return text;
}

// Turns the path separators and the drive colon into "-".
static void replace_path_characters(char *name)
{
	for (char *p = name; *p; p++)
		if (*p == '/' || *p == '\\' || *p == ':')
			*p = '-';
}

static bool is_dot_name(const char *name)
{
	return !strcmp(name, ".") || !strcmp(name, "..");
}

// ---- List maintenance ----

void free_association_item(association_item *item)
{
	free_if_set(item->label);
	free_if_set(item->content_types);
	free_if_set(item->program);
	mem_free(item);
}

void free_extension_item(extension_item *item)
{
	free_if_set(item->extensions);
	free_if_set(item->content_type);
	mem_free(item);
}

// The texts must not be null; add_association checks both sides before it calls. Entries that
// differ in one flag or in the system are different associations.
static bool same_association(const association_item *a, const association_item *b)
{
	return !strcmp(a->label, b->label) && !strcmp(a->content_types, b->content_types) &&
	       !strcmp(a->program, b->program) && a->run_on_terminal == b->run_on_terminal &&
	       a->run_in_xwindow == b->run_in_xwindow && a->block_terminal == b->block_terminal &&
	       a->ask_before_opening == b->ask_before_opening &&
	       a->accepts_http == b->accepts_http && a->accepts_ftp == b->accepts_ftp &&
	       a->system_id == b->system_id;
}

// An item with an empty label, type list or program is ignored. The caller keeps its item and
// strings, as the list gets copies.
void add_association(const association_item *item)
{
	if (is_empty(item->label) || is_empty(item->content_types) || is_empty(item->program))
		return;
	foreach_record(association_item, a, association_list.list) {
		if (a->label && a->content_types && a->program && same_association(a, item)) {
			// Moving the entry while walking the list is possible only because the function
			// returns at once.
			del_from_list(&a->list);
			add_to_list(association_list.list, &a->list);
			return;
		}
	}
	association_item *copy = mem_calloc<association_item>();
	*copy = *item;
	// The structure copy brought the source's tree fields and string pointers along. The fields
	// are reset here and the strings replaced below; otherwise two items would free the same text.
	copy->flags = 0;
	copy->depth = 0;
	copy->parent = nullptr;
	copy->label = heap_copy_string(item->label);
	copy->content_types = heap_copy_string(item->content_types);
	copy->program = heap_copy_string(item->program);
	add_to_list(association_list.list, &copy->list);
}

// Only the two texts are taken from the item. A pair that is already present, with case counted,
// moves to the front.
void add_extension(const extension_item *item)
{
	if (is_empty(item->extensions) || is_empty(item->content_type))
		return;
	foreach_record(extension_item, e, extension_list.list) {
		if (e->extensions && e->content_type && !strcmp(e->extensions, item->extensions) &&
		    !strcmp(e->content_type, item->content_type)) {
			del_from_list(&e->list);
			add_to_list(extension_list.list, &e->list);
			return;
		}
	}
	extension_item *copy = mem_calloc<extension_item>();
	copy->depth = 0;
	copy->extensions = heap_copy_string(item->extensions);
	copy->content_type = heap_copy_string(item->content_type);
	add_to_list(extension_list.list, &copy->list);
}

void add_default_extensions()
{
	// Existing mappings, even a single one, keep the built-in ones out.
	if (!list_empty(extension_list.list))
		return;
	for (const default_extension &d : default_extensions) {
		extension_item e{};
		// The casts are harmless because add_extension only reads and copies these texts.
		e.extensions = const_cast<char *>(d.extensions);
		e.content_type = const_cast<char *>(d.content_type);
		add_extension(&e);
	}
}

void free_type_tables()
{
	// The walk fetches the next item beforehand, as the current one is freed inside the loop. Both
	// lists are empty but usable afterwards.
	foreach_record_safe(association_item, a, next, association_list.list) {
		del_from_list(&a->list);
		free_association_item(a);
	}
	foreach_record_safe(extension_item, e, next, extension_list.list) {
		del_from_list(&e->list);
		free_extension_item(e);
	}
}

// ---- Small predicates ----

int type_is_html(const char *type)
{
	if (!type)
		return 0;
	// The last test compares just the 17 bytes of "application/xhtml", so application/xhtml+xml
	// counts as HTML too.
	return !strcmp_nocase(type, "text/html") || !strcmp_nocase(type, "text-html") ||
	       !strcmp_nocase(type, "text/x-server-parsed-html") ||
	       !strcmp_nocase(type, "text/xml") || !differs_nocase(type, "application/xhtml", 17);
}

const char *encoding_of_content_type(const char *type)
{
	if (!type)
		return nullptr;
	return lookup_word(compressed_types, type, strlen(type));
}

const char *encoding_extension(const char *encoding)
{
	if (!encoding)
		return nullptr;
	return lookup_word(encoding_extensions, encoding, strlen(encoding));
}

// The text ends at end, or at its NUL when end is null. An extension that is no alias, gz for
// example, gives null.
const char *compressed_extension_alias(const char *start, const char *end)
{
	if (!end)
		end = start + strlen(start);
	return lookup_word(extension_aliases, start, (size_t)(end - start));
}

const char *extension_encoding(const char *start, const char *end)
{
	if (!end)
		end = start + strlen(start);
	// A short form is replaced by its plain extension first: tbz becomes bz2 and so gives bzip2.
	if (const char *alias = compressed_extension_alias(start, end)) {
		start = alias;
		end = alias + strlen(alias);
	}
	return lookup_word(extension_encodings, start, (size_t)(end - start));
}

static bool is_list_blank(char c)
{
	return c >= 1 && (unsigned char)c <= ' ';
}

// Compares the text with each comma-separated entry, blanks around the entry left out and case
// ignored: " jpg , jpeg" holds JPEG but not jp. A null list holds nothing, while an empty entry
// matches a text of length 0, so callers check for that.
int extension_in_list(const char *list, const char *text, size_t length)
{
	if (!list)
		return 0;
	for (const char *p = list;;) {
		const char *end = p;
		while (*end && *end != ',')
			end++;
		const char *s = p;
		const char *e = end;
		while (s < e && is_list_blank(*s))
			s++;
		while (e > s && is_list_blank(e[-1]))
			e--;
		if ((size_t)(e - s) == length && !differs_nocase(s, text, length))
			return 1;
		if (!*end)
			return 0;
		p = end + 1;
	}
}

// A fragment mark or POST_CHAR ends the name in any URL. A semicolon or question mark ends it only
// when the URL begins with "http", which includes https, or when no URL is given; elsewhere they
// may be part of a file name.
int type_name_ends_at(const char *url, char c)
{
	if (c == '#' || c == POST_CHAR)
		return 1;
	if (c == ';' || c == '?')
		return !url || !differs_nocase(url, "http", 4);
	return 0;
}

// ---- Looking at URLs and heads ----

// The data part of a URL, or the whole text when it is no URL, and where its file-name part
// ends.
struct file_name_part {
	const char *data;
	const char *end;
};

static file_name_part find_file_name_part(const char *url)
{
	file_name_part part;
	// The answer points into the caller's string, so it is valid only as long as url is.
	part.data = get_url_data(url);
	if (!part.data)
		part.data = url;
	part.end = part.data;
	while (*part.end && !type_name_ends_at(url, *part.end))
		part.end++;
	return part;
}

static bool is_slash(char c)
{
	return c == '/' || c == '\\';
}

// The extension that decides the type: a name paper.ps.gz holds ps, a name a.b.c holds c.
// Answers its start (none when there is none) and its end.
static const char *held_extension(const file_name_part &part, const char **held_end)
{
	const char *held = nullptr;
	for (const char *p = part.data; p < part.end; p++) {
		// A dot in a directory name does not count, so a slash forgets what was found before it.
		if (is_slash(*p)) {
			held = nullptr;
		} else if (*p == '.') {
			// A compression ending is passed over only when another extension precedes it:
			// paper.ps.gz stops with ps held, while paper.gz holds gz.
			if (held && extension_encoding(p + 1, part.end))
				break;
			held = p + 1;
		}
	}
	if (!held)
		return nullptr;
	const char *e = held;
	while (e < part.end && *e != '.' && !is_slash(*e))
		e++;
	*held_end = e;
	return held;
}

// The Content-Type value cut at ";", without trailing blanks and surrounding quotes; none
// without the header.
static char *content_type_header(const char *head)
{
	char *value = http_header_value(head, "Content-Type", nullptr);
	if (!value)
		return nullptr;
	char *semicolon = strchr(value, ';');
	if (semicolon)
		*semicolon = 0;
	size_t n = strlen(value);
	while (n && (unsigned char)value[n - 1] <= ' ')
		value[--n] = 0;
	// With the quotes, "text/html" is 11 bytes long; the 9 inner ones move to the front and the
	// NUL goes to index 9.
	if (n >= 2 && value[0] == '"' && value[n - 1] == '"') {
		memmove(value, value + 1, n - 2);
		value[n - 2] = 0;
	}
	return value;
}

// Whether the head is an HTTP head whose status code is 300 or more.
static bool is_http_redirect_or_error(const char *head)
{
	int code, version;
	return head && http_status_code(head, &code, &version) == 0 && code >= 300;
}

// Tries the fixed HTML extensions, the user's mappings, the image table and last a type made from
// the extension. The answer is a heap string, or null when nothing fits.
char *type_from_url_extension(const char *url)
{
	if (!url)
		return nullptr;
	file_name_part part = find_file_name_part(url);
	const char *held_end = nullptr;
	const char *held = held_extension(part, &held_end);
	size_t held_length = held ? (size_t)(held_end - held) : 0;
	if (held && (equals_word(held, held_length, "htm") || equals_word(held, held_length, "html")))
		return heap_copy_string("text/html");

	const char *component = nullptr;
	for (const char *p = part.data; p < part.end; p++)
		if (is_slash(*p))
			component = p + 1;
	foreach_record(extension_item, e, extension_list.list) {
		// With a slash in the name, each part after a dot up to the end is tried: a.tar.gz offers
		// "tar.gz", then "gz". Without a slash only the held extension is tried. The list is the
		// outer loop, so an earlier mapping wins over an earlier dot.
		if (component) {
			for (const char *p = component; p + 1 < part.end; p++)
				if (*p == '.' &&
				    extension_in_list(e->extensions, p + 1, (size_t)(part.end - p - 1)))
					return heap_copy_string(e->content_type);
		} else if (held_length && extension_in_list(e->extensions, held, held_length)) {
			return heap_copy_string(e->content_type);
		}
	}
	if (!held_length)
		return nullptr;
	if (const char *type = lookup_word(image_types_by_extension, held, held_length))
		return heap_copy_string(type);

	// An unknown extension foo becomes application/x-foo, but only if some association lists that
	// type; otherwise it would name a type that nothing can open.
	int length;
	char *type = str_new(&length);
	str_add(&type, &length, "application/x-");
	str_add_bytes(&type, &length, held, held_length);
	foreach_record(association_item, a, association_list.list)
		if (extension_in_list(a->content_types, type, (size_t)length))
			return type;
	mem_free(type);
	return nullptr;
}

// Content-Disposition is asked before Content-Type, and in each the starred parameter before the
// plain one. The answer is a heap string in ASCII without path separators, or null when no usable
// name is left.
char *header_file_name(const char *head)
{
	if (!head)
		return nullptr;
	struct source {
		const char *header;
		const char *starred;
		const char *plain;
	};
	static constexpr source sources[] = {
		{"Content-Disposition", "filename*", "filename"},
		{"Content-Type", "name*", "name"},
	};
	char *raw = nullptr;
	bool starred = false;
	for (const source &s : sources) {
		char *value = http_header_value(head, s.header, nullptr);
		if (!value)
			continue;
		raw = http_header_param(value, s.starred, 0);
		starred = true;
		// An empty parameter counts as absent, so the plain form and then the next header still
		// get their turn.
		if (is_empty(raw)) {
			free_if_set(raw);
			raw = http_header_param(value, s.plain, 0);
			starred = false;
			if (is_empty(raw)) {
				free_if_set(raw);
				raw = nullptr;
			}
		}
		mem_free(value);
		if (raw)
			break;
	}
	if (!raw)
		return nullptr;

	// charset'language'value
	const char *text = raw;
	char *charset = nullptr;
	// For UTF-8'en'a%20b.txt the charset is UTF-8 and the text starts after the second quote,
	// giving "a b.txt". With a single quote the text starts right after it; with none the whole
	// value is the name.
	if (starred) {
		if (const char *q1 = strchr(raw, '\'')) {
			charset = heap_copy_bytes(raw, (size_t)(q1 - raw));
			const char *q2 = strchr(q1 + 1, '\'');
			text = q2 ? q2 + 1 : q1 + 1;
		}
	}
	char *decoded = percent_decode(text, text + strlen(text));
	// A missing or unknown charset is read as ISO-8859-1, so the conversion below has a valid
	// source.
	int from = charset ? find_codepage_by_name(charset) : -1;
	if (from < 0)
		from = find_codepage_by_name("ISO-8859-1");
	char *name = convert_cp_string(from, CODEPAGE_ASCII, decoded, nullptr);
	mem_free(decoded);
	free_if_set(charset);
	mem_free(raw);
	if (!name)
		return nullptr;

	// This has to follow the decoding, which can bring separators in: "..%2Fx" decodes to "../x",
	// becomes "..-x" here and "_.-x" below.
	replace_path_characters(name);
	// Tested before the leading dot is replaced, since "." and ".." would otherwise turn into "_"
	// and "_.".
	if (!*name || is_dot_name(name)) {
		mem_free(name);
		return nullptr;
	}
	if (name[0] == '.')
		name[0] = '_';
	return name;
}

// The name has no slash left, so the lookup goes by its held extension: paper.ps.gz is looked up
// as ps.
char *type_from_header_file_name(const char *head)
{
	char *name = header_file_name(head);
	if (!name)
		return nullptr;
	char *type = type_from_url_extension(name);
	mem_free(name);
	return type;
}

// A specific Content-Type is taken as it is. A compression type or a generic one yields to the
// extension of the URL, then to that of the header's file name, and is kept if neither gives a
// type. The answer is never null.
char *content_type_of(const char *head, const char *url)
{
	bool late_status = is_http_redirect_or_error(head);
	char *value = content_type_header(head);
	if (value && *value) {
		bool generic = encoding_of_content_type(value) != nullptr;
		for (const char *g : generic_types)
			if (!strcmp_nocase(value, g))
				generic = true;
		// For a status of 300 or more the body is a message about the request, so the URL's
		// extension says nothing about it.
		if (generic && !late_status) {
			char *type = type_from_url_extension(url);
			if (!type)
				type = type_from_header_file_name(head);
			if (type) {
				mem_free(value);
				return type;
			}
		}
		return value;
	}
	free_if_set(value);
	if (late_status)
		return heap_copy_string("text/html");
	char *type = type_from_url_extension(url);
	if (!type)
		type = type_from_header_file_name(head);
	if (!type)
		type = heap_copy_string(force_html ? "text/html" : "text/plain");
	return type;
}

// Goes from the strongest evidence to the weakest: Content-Encoding, a compression type, the URL's
// extension, the header's file name. The answer is a heap string or null.
char *content_encoding_of(const char *head, const char *url)
{
	char *encoding = http_header_value(head, "Content-Encoding", nullptr);
	if (encoding && *encoding)
		return encoding;
	free_if_set(encoding);

	if (char *type = content_type_header(head)) {
		const char *e = encoding_of_content_type(type);
		bool html = type_is_html(type);
		mem_free(type);
		if (e)
			return heap_copy_string(e);
		// A page declared as HTML is not taken for compressed merely because its URL ends in .gz.
		if (html)
			return nullptr;
	}
	if (is_http_redirect_or_error(head))
		return nullptr;
	if (url) {
		file_name_part part = find_file_name_part(url);
		// The URL's ending counts only when the name runs to the end of the URL; with a query or
		// fragment after it the extension is not considered.
		if (!*part.end) {
			const char *dot = strrchr(part.data, '.');
			if (dot) {
				if (const char *e = extension_encoding(dot + 1, nullptr))
					return heap_copy_string(e);
			}
		}
	}
	const char *found = nullptr;
	if (char *name = header_file_name(head)) {
		if (const char *dot = strrchr(name, '.'))
			found = extension_encoding(dot + 1, nullptr);
		mem_free(name);
	}
	return found ? heap_copy_string(found) : nullptr;
}

// The file-name extension (without its dot) for saving an object of this type, or none.
static char *extension_for_type(const char *type)
{
	if (type_is_html(type))
		return heap_copy_string("html");
	// The first mapping with this type decides, and the part before its first comma is the
	// extension: "tiff,tif" gives tiff.
	foreach_record(extension_item, e, extension_list.list) {
		if (e->content_type && e->extensions && !strcmp_nocase(e->content_type, type)) {
			const char *comma = strchr(e->extensions, ',');
			size_t n = comma ? (size_t)(comma - e->extensions) : strlen(e->extensions);
			return heap_copy_bytes(e->extensions, n);
		}
	}
	if (const char *ext = lookup_word(image_extensions_by_type, type, strlen(type)))
		return heap_copy_string(ext);
	if (!differs_nocase(type, "application/x-", 14)) {
		const char *rest = type + 14;
		size_t n = strlen(rest);
		// Only a short suffix without a hyphen passes for an extension: application/x-tar gives
		// tar, application/x-foo-bar gives null.
		if (!n || n > 4 || strchr(rest, '-'))
			return nullptr;
		for (const char *s : compression_type_suffixes)
			if (!strcmp_nocase(rest, s))
				return nullptr;
		return heap_copy_string(rest);
	}
	return nullptr;
}

static bool ends_with_nocase(const char *text, const char *ending)
{
	size_t n = strlen(text), m = strlen(ending);
	return n >= m && !strcmp_nocase(text + n - m, ending);
}

// Collects a base name and a wanted extension separately, adjusts both for compression and joins
// them. A page.html sent with Content-Encoding gzip is saved as page.html.gz, or as page.html when
// decoded is set. The caller frees the answer.
char *download_file_name(const char *url, const char *head, int decoded)
{
	// A data URL carries its content in place of a name, so a fixed URL takes its place; a null
	// URL is treated alike.
	if (!url || !differs_nocase(url, "data:", 5))
		url = "data:/data";
	int ext_length;
	char *ext = str_new(&ext_length); // the kept extension, with its dot
	char *name = header_file_name(head);
	if (!name) {
		file_name_part part = find_file_name_part(url);
		const char *component = part.data;
		for (const char *p = part.data; p < part.end; p++)
			if (is_slash(*p))
				component = p + 1;
		name = percent_decode(component, part.end);
		replace_path_characters(name);
		if (is_dot_name(name))
			name[0] = 0;
		// The header is fetched only to see that it exists. Without it content_type_of would fall
		// back on guesses such as text/plain, and the name would get an extension nobody declared.
		if (char *header = http_header_value(head, "Content-Type", nullptr)) {
			mem_free(header);
			char *type = content_type_of(head, url);
			if (char *from_type = extension_for_type(type)) {
				str_add_char(&ext, &ext_length, '.');
				str_add(&ext, &ext_length, from_type);
				mem_free(from_type);
			}
			mem_free(type);
		}
	}
	bool from_own_name = false;
	// With no extension from the type, the name's own last one is used, and remembered as such for
	// the decoded case below.
	if (!ext_length) {
		if (const char *dot = strrchr(name, '.')) {
			str_add(&ext, &ext_length, dot);
			from_own_name = true;
		}
	}

	char *encoding = content_encoding_of(head, url);
	const char *compression = encoding_extension(encoding);
	free_if_set(encoding);
	if (compression && !decoded) {
		const char *last = strrchr(ext, '.');
		last = last ? last + 1 : ext;
		const char *alias = compressed_extension_alias(last, nullptr);
		// Nothing is added when the ending already states the compression, directly or by alias:
		// .gz and .tgz both stay as they are for gzip.
		if (strcmp_nocase(last, compression) && !(alias && !strcmp_nocase(alias, compression))) {
			str_add_char(&ext, &ext_length, '.');
			str_add(&ext, &ext_length, compression);
		}
	} else if (compression) {
		size_t n = strlen(name), m = strlen(compression);
		// At least one byte must precede the dot, so a name is not cut to nothing. For a decoded
		// a.tar.gz the name becomes a.tar, and the extension changes from .gz to .tar.
		if (n > m + 1 && name[n - m - 1] == '.' && !strcmp_nocase(name + n - m, compression)) {
			name[n - m - 1] = 0;
			// An extension that was the compression's own is gone with it: the name's
			// extension under it is kept instead.
			if (from_own_name && !strcmp_nocase(ext + 1, compression)) {
				ext[0] = 0;
				ext_length = 0;
				if (const char *dot = strrchr(name, '.'))
					str_add(&ext, &ext_length, dot);
			}
		}
	}

	int result_length;
	char *result = str_new(&result_length);
	const char *own = strrchr(name, '.');
	const char *own_alias = own ? compressed_extension_alias(own + 1, nullptr) : nullptr;
	// The name is kept if no extension is wanted or it ends in it already. Without a dot it gets
	// the extension appended. Otherwise its last extension is replaced: index.php with .html
	// becomes index.html.
	if (!ext_length || ends_with_nocase(name, ext)) {
		str_add(&result, &result_length, name);
	} else if (!own) {
		str_add(&result, &result_length, name);
		// Only the part from the last dot is replaced below, so earlier dots in the name survive.
		str_add(&result, &result_length, ext);
	} else if (own_alias && !strcmp_nocase(own_alias, ext + 1)) {
		str_add(&result, &result_length, name);
	} else {
		str_add_bytes(&result, &result_length, name, (size_t)(own - name));
		str_add(&result, &result_length, ext);
	}
	mem_free(name);
	mem_free(ext);
	// Whatever the parts were, the answer is one plain name that is not hidden.
	replace_path_characters(result);
	// Joining can produce a leading dot again: an empty name with .html gives "_html".
	if (result[0] == '.')
		result[0] = '_';
	return result;
}

// The list is walked twice, first to count and then to fill an array of exactly that size. The
// entries are plain structure copies: their texts still belong to the list, so the caller frees
// the array alone and must not use it after the list changes. Without a match count is 0 and the
// answer null.
association_item *matching_associations(int environment_flags, const char *type, int *count)
{
	*count = 0;
	if (is_empty(type))
		return nullptr;
	size_t type_length = strlen(type);
	// Both walks must apply the same test, or the array would be overrun or left partly unset. The
	// environment decides which run flag counts, and entries of another system are left out.
	auto usable = [&](const association_item *a) {
		int allowed = environment_flags & ENV_XWINDOW ? a->run_in_xwindow : a->run_on_terminal;
		return a->system_id == TYPES_SYSTEM_ID && allowed &&
		       extension_in_list(a->content_types, type, type_length);
	};
	int n = 0;
	foreach_record(association_item, a, association_list.list)
		if (usable(a))
			n++;
	if (!n)
		return nullptr;
	association_item *array = mem_alloc_array<association_item>((size_t)n);
	int i = 0;
	foreach_record(association_item, a, association_list.list)
		if (usable(a))
			array[i++] = *a;
	*count = n;
	return array;
}
