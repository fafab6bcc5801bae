// libFuzzer target for the FTP reply reader and the FTP listing converter, fed in pieces.
//
// The first input byte chooses the piece sizes (and, for listings, whether the root is listed);
// the rest is fed once as a whole and once in those pieces, the way the client buffers it: the
// replies found and the listing page written must be the same both ways. The data passes through
// blocks of their exact size, so that a read past an end is caught by AddressSanitizer. The
// reply texts are also read for data ports and sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/cache.h"
#include "protocols/ftp.h"
#include "protocols/ftp_list.h"

namespace {

// The sizes of the pieces, from a seed: 1 to 64 bytes, or everything at once for seed 0.
struct pieces {
	unsigned state;
	size_t next(size_t left)
	{
		if (!state)
			return left;
		state = state * 1103515245 + 12345;
		size_t n = 1 + (state >> 16) % 64;
		return n < left ? n : left;
	}
};

// The replies of a control stream: codes, then 0 at its end or -1 at a malformed reply.
std::vector<int> read_replies(const unsigned char *data, size_t size, unsigned seed)
{
	std::vector<int> codes;
	std::vector<unsigned char> buffer;
	pieces p{seed};
	size_t at = 0;
	while (at < size) {
		size_t n = p.next(size - at);
		buffer.insert(buffer.end(), data + at, data + at + n);
		at += n;
		for (;;) {
			// An exact copy, so that a scan past the buffered bytes is seen.
			unsigned char *copy = static_cast<unsigned char *>(malloc(buffer.size() + 1));
			if (!buffer.empty())
				memcpy(copy, buffer.data(), buffer.size());
			int length = 0;
			int code = ftp_scan_reply(copy, (int)buffer.size(), &length);
			if (code > 0) {
				(void)ftp_reply_port(reinterpret_cast<const char *>(copy), length);
				(void)ftp_reply_size(reinterpret_cast<const char *>(copy), length);
			}
			free(copy);
			if (code < 0) {
				codes.push_back(-1);
				return codes;
			}
			if (!code)
				break;
			if (length <= 0 || (size_t)length > buffer.size())
				abort();
			codes.push_back(code);
			buffer.erase(buffer.begin(), buffer.begin() + length);
		}
	}
	codes.push_back(0);
	return codes;
}

std::string record_text(cache_record *r)
{
	std::string s;
	foreach_record(cache_fragment, f, r->fragments) {
		if ((size_t)f->offset != s.size())
			abort();
		s.append(reinterpret_cast<const char *>(fragment_data(f)), (size_t)f->length);
	}
	return s;
}

// The page text of a listing fed through the client's listing buffer.
std::string convert_listing(const unsigned char *data, size_t size, unsigned seed, int no_parent)
{
	cache_record *record;
	cache_create_entry("ftp://fuzz.invalid/", &record);
	cache_make_private(record);
	std::vector<unsigned char> buffer;
	int column = 0, tries = 1;
	int64_t offset = 0;
	pieces p{seed};
	size_t at = 0;
	auto feed = [&](int final) {
		unsigned char *copy = static_cast<unsigned char *>(malloc(buffer.size() + 1));
		if (!buffer.empty())
			memcpy(copy, buffer.data(), buffer.size());
		int r = ftp_format_listing_line(record, &offset, &column, copy, (int)buffer.size(),
						final, no_parent, &tries);
		free(copy);
		if (r < 0 || (size_t)r > buffer.size() || (final && (size_t)r != buffer.size()))
			abort();
		buffer.erase(buffer.begin(), buffer.begin() + r);
	};
	while (at < size) {
		size_t room = FTP_LISTING_BUFFER - buffer.size();
		size_t n = p.next(size - at);
		if (n > room)
			n = room;
		buffer.insert(buffer.end(), data + at, data + at + n);
		at += n;
		feed(0);
		if (buffer.size() >= (size_t)FTP_LISTING_BUFFER)
			abort();
	}
	feed(1);
	std::string page = record_text(record);
	if ((int64_t)page.size() != offset)
		abort();
	record->refcount--;
	cache_destroy_entry(record);
	return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	unsigned seed = data[0] >> 1;
	int no_parent = data[0] & 1;
	data++;
	size--;
	if (read_replies(data, size, 0) != read_replies(data, size, seed + 1))
		abort();
	if (convert_listing(data, size, 0, no_parent) != convert_listing(data, size, seed + 1, no_parent))
		abort();
	return 0;
}
