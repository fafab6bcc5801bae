// Content types, associations and extensions.
//
// Decides what kind of data a fetched object holds, its compression and a file name for saving
// it, from the object's response head and URL. Keeps two user-edited lists: associations (content
// types to a viewer program, with flags) and extensions (file-name extensions to a content type).
// Both are circular lists, newest first, whose head is an item of the same shape with depth -1;
// their texts are 7-bit ASCII. Configuration lines and the list windows fill them.
//
// Lookups answer new heap texts that the caller frees, or none, unless said otherwise.
#pragma once

#include <cstddef>

#include "runtime/lists.h"

// This system's family id in associations and scheme programs; entries of other ids are kept
// and written back but never used.
constexpr int TYPES_SYSTEM_ID = 10;

// One association (a list-editor item).
struct association_item {
	list_head list;
	unsigned char flags; // list-editor flags: 0 (the list is flat)
	int depth;           // 0; the list head has -1
	void *parent;        // none in this flat list
	char *label;
	char *content_types; // one content type or a comma-separated list
	char *program;       // command template; "%" stands for the file name (or URL)
	int run_on_terminal;
	int run_in_xwindow;
	int block_terminal;
	int ask_before_opening;
	int accepts_http;    // may be given an http URL instead of a downloaded file
	int accepts_ftp;     // the same for ftp URLs
	int system_id;
};

// One extension mapping (a list-editor item).
struct extension_item {
	list_head list;
	unsigned char flags;
	int depth;
	void *parent;
	char *extensions;    // one or a comma-separated list, without leading dots; "tar.gz" allowed
	char *content_type;
};

// The list heads (depth -1, texts none).
extern association_item association_list;
extern extension_item extension_list;

// Bits of an "association" configuration line's flags number.
enum {
	ASSOC_FLAG_TERMINAL = 1,
	ASSOC_FLAG_XWINDOW = 2,
	ASSOC_FLAG_ASK = 4,
	ASSOC_FLAG_NO_BLOCK = 8,
	ASSOC_FLAG_BLOCK = 16,
	ASSOC_FLAG_HTTP = 32,
	ASSOC_FLAG_FTP = 64,
};

// The window-system bit of a terminal's environment flags.
constexpr int ENV_XWINDOW = 1;

// ---- List maintenance ----

// Adds an association from a template: nothing when its label, content types or program is
// empty; an equal existing one (texts, six flags and system id) moves to the front; otherwise a
// copy (texts duplicated) goes to the front.
void add_association(const association_item *item);
// The same for an extension mapping: nothing when either text is empty.
void add_extension(const extension_item *item);
// The 40 built-in extension mappings, when the extension list is still empty.
void add_default_extensions();
// Frees every association and extension with their texts (shutdown).
void free_type_tables();
// Frees one item with its texts (it must be out of its list).
void free_association_item(association_item *item);
void free_extension_item(extension_item *item);

// ---- Lookups ----

// The content type of an object from its response head (or none) and URL.
[[nodiscard]] char *content_type_of(const char *head, const char *url);
// Its compression ("gzip", "compress", "bzip2", "lzma", "lzma2" or the Content-Encoding value as
// the server wrote it), or none.
[[nodiscard]] char *content_encoding_of(const char *head, const char *url);
// The suggested file name for saving; decoded is 1 when the saved data will be decompressed.
// The answer is a plain name, never a path, and never begins with ".".
[[nodiscard]] char *download_file_name(const char *url, const char *head, int decoded);
// The file name that the server gave (Content-Disposition, else Content-Type's name), in 7-bit
// ASCII with "\", "/" and ":" turned into "-" and a leading "." into "_"; none when there is none
// or it is "." or "..".
[[nodiscard]] char *header_file_name(const char *head);
// The content type by the extension of header_file_name.
[[nodiscard]] char *type_from_header_file_name(const char *head);
// The content type by the extension of a URL or a bare file name.
[[nodiscard]] char *type_from_url_extension(const char *url);

// Copies of the usable associations for a type on a terminal with these environment flags: id
// 10, the window-system or terminal flag set as the environment asks, the type in its list. The
// caller frees the array, not the texts (the list owns them). None with *count 0 when none.
[[nodiscard]] association_item *matching_associations(int environment_flags,
						      const char *content_type, int *count);

// 1 for the HTML types ("text/html", "text-html", "text/x-server-parsed-html", "text/xml", any
// "application/xhtml..."), case ignored.
int type_is_html(const char *content_type);
// The compression a compressed content type stands for (a constant text), or none.
const char *encoding_of_content_type(const char *content_type);
// The compression a file-name extension denotes (end none: the end of the text), or none.
const char *extension_encoding(const char *start, const char *end);
// The file-name extension of a compression ("gz", "Z", "bz2", "lzma", "xz"), or none.
const char *encoding_extension(const char *encoding);
// "gz" for tgz and tar-gz, "bz2" for tar-bz2 and tbz (case ignored), else none.
const char *compressed_extension_alias(const char *start, const char *end);
// 1 when an element of the comma-separated list, blanks around it ignored, equals the length
// bytes of text (case ignored).
int extension_in_list(const char *list, const char *text, size_t length);
// Whether c ends the file-name part of a URL: "#" and the POST byte always; ";" and "?" when
// the URL begins with "http" (any case) or no URL is given.
int type_name_ends_at(const char *url, char c);
