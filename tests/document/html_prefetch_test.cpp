// A prefetching LINK loads its document into the cache in the background, through the real
// scheduler, from a peer on the loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "net/cache.h"
#include "runtime/main.h"
#include "tests/document/html_recorder.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/loopback.h"

namespace {

struct prefetch : protocol_test::protocol_fixture {};

TEST_F(prefetch, link_loads_its_document_into_the_cache)
{
	std::mutex lock;
	std::string request;
	loopback_peer peer([&](int fd, int) {
		std::string got;
		char buffer[4096];
		while (got.find("\r\n\r\n") == std::string::npos) {
			ssize_t n = read(fd, buffer, sizeof buffer);
			if (n <= 0)
				return;
			got.append(buffer, (size_t)n);
		}
		{
			std::lock_guard<std::mutex> g(lock);
			request = got;
		}
		static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
		(void)send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
	});
	ASSERT_EQ(dump_mode, 0);
	const std::string base = "http://127.0.0.1:" + std::to_string(peer.port) + "/dir/";
	// A prefetching LINK writes nothing; a LINK with another relation loads nothing.
	EXPECT_EQ(record_html("<link rel=next href=" + base + "other.html><link rel=PreFetch href=" +
			      base + "next.html>x"),
		  "Link: next\nx\n");
	const std::string url = base + "next.html";
	cache_record *record = nullptr;
	for (int i = 0; i < 4000 && !record; i++) {
		run_deferred_calls();
		run_event_loop_pass();
		if (!cache_lookup(url.c_str(), &record) &&
		    (record->incomplete || protocol_test::record_data(record) != "ok")) {
			record->refcount--;
			record = nullptr;
		}
	}
	ASSERT_NE(record, nullptr);
	record->refcount--;
	std::lock_guard<std::mutex> g(lock);
	EXPECT_EQ(request.rfind("GET /dir/next.html HTTP/1.", 0), 0u) << request;
	EXPECT_EQ(peer.accepted, 1);
}

} // namespace
