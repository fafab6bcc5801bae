// Retries, the receive time-out, transfer progress and detaching.
#include "tests/net/sched_fixture.h"

#include "net/connect.h"

using namespace sched_test;

namespace {

void fail_at_once(connection_record *c)
{
	set_connection_state(c, S_CANT_READ);
	retry_after_error(c);
}

void fail_after_post(connection_record *c)
{
	c->unrestartable = UNRESTARTABLE_POST;
	fail_at_once(c);
}

TEST_F(scheduler, attempts_per_retries_setting)
{
	struct row {
		int retries;
		fake_behaviour behaviour;
		size_t attempts;
	} rows[] = {
	    {1, fail_at_once, 1},
	    {2, fail_at_once, 2},
	    {3, fail_at_once, 3},
	    {16, fail_at_once, 16},
	    {0, fail_at_once, 1000},
	    {3, fail_after_post, 1},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(t.retries);
		retries = t.retries;
		protocol.started.clear();
		protocol.behaviour = t.behaviour;
		requester r;
		r.load("http://a.example/", PRI_MAIN);
		run_deferred_calls();
		EXPECT_EQ(protocol.started.size(), t.attempts);
		EXPECT_EQ(r.states, (std::vector<int>{S_WAIT, S_CANT_READ}));
		EXPECT_EQ(r.st.connection, nullptr);
		EXPECT_TRUE(queued().empty());
	}
}

void fail_twice_then_transfer(connection_record *c)
{
	if (c->tries < 2) {
		set_connection_state(c, c->tries ? S_CANT_WRITE : S_CANT_READ);
		retry_after_error(c);
		return;
	}
	set_connection_state(c, S_TRANS);
}

TEST_F(scheduler, retry_keeps_the_previous_error)
{
	protocol.behaviour = fail_twice_then_transfer;
	requester r;
	r.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	connection_record *c = r.st.connection;
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->tries, 2);
	EXPECT_EQ(c->prev_error, S_CANT_WRITE);
	EXPECT_EQ(r.st.prev_error, S_CANT_WRITE);
	EXPECT_EQ(r.states, (std::vector<int>{S_WAIT, S_TRANS}));
}

// The last-attempt rule, pinned: is_final_attempt holds while the next attempt (or the current
// one) would be the last that connection_may_retry allows, and from the tenth attempt on.
TEST_F(scheduler, final_attempt_rule)
{
	struct row {
		int retries, tries, unrestartable;
		int may_retry, final_attempt;
	} rows[] = {
	    {3, 0, 0, 1, 0}, // first of three: two more may follow
	    {3, 1, 0, 1, 1}, // second of three: the next is the last
	    {3, 2, 0, 0, 1}, // the last itself
	    {1, 0, 0, 0, 1},
	    {1, -1, 0, 1, 1}, // a reused parked socket with retries 1: one fresh attempt follows
	    {2, 0, 0, 1, 1},
	    {16, 8, 0, 1, 0},
	    {16, 9, 0, 1, 1}, // the tenth of sixteen
	    {16, 14, 0, 1, 1},
	    {16, 15, 0, 0, 1},
	    {0, 0, 0, 1, 0},   // 1000 attempts
	    {0, 8, 0, 1, 0},   // the ninth attempt
	    {0, 9, 0, 1, 1},   // the tenth attempt
	    {0, 998, 0, 1, 1},
	    {0, 999, 0, 0, 1},
	    {3, 0, UNRESTARTABLE_POST, 0, 1},
	    {3, 0, UNRESTARTABLE_NO_RANGE, 1, 0},
	};
	connection_record c{};
	for (const row &t : rows) {
		SCOPED_TRACE(testing::Message() << "retries " << t.retries << " tries " << t.tries
						<< " unrestartable " << t.unrestartable);
		retries = t.retries;
		c.tries = t.tries;
		c.unrestartable = t.unrestartable;
		EXPECT_EQ(connection_may_retry(&c), t.may_retry);
		EXPECT_EQ(is_final_attempt(&c), t.final_attempt);
	}
}

void sent_and_armed(connection_record *c)
{
	set_connection_state(c, S_SENT);
	arm_connection_timeout(c);
}

TEST_F(scheduler, receive_timeout_measures_silence_in_two_halves)
{
	protocol.behaviour = sent_and_armed;
	requester r;
	r.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	ASSERT_EQ(protocol.started.size(), 1u);
	connection_record *c = protocol.started[0];
	advance(119900, 1000);
	EXPECT_EQ(protocol.started.size(), 1u);
	EXPECT_NE(c->receive_timer, nullptr);
	advance(200);
	// "Receive timeout", then a second attempt of the same connection.
	ASSERT_EQ(protocol.started.size(), 2u);
	EXPECT_EQ(protocol.started[1], c);
	EXPECT_EQ(c->tries, 1);
	EXPECT_EQ(c->prev_error, S_TIMEOUT);
	// A connection that hears something every 100 s never times out.
	for (int i = 0; i < 10; i++) {
		advance(100000, 1000);
		arm_connection_timeout(c);
	}
	EXPECT_EQ(protocol.started.size(), 2u);
	// Unrestartable connections wait 600 s.
	c->unrestartable = UNRESTARTABLE_NO_RANGE;
	arm_connection_timeout(c);
	advance(599000, 1000);
	EXPECT_EQ(protocol.started.size(), 2u);
	advance(2000, 1000);
	EXPECT_EQ(protocol.started.size(), 3u);
	advance(600000, 1000);
	// The third attempt was the last: the requester hears the time-out.
	EXPECT_EQ(r.last(), S_TIMEOUT);
	EXPECT_TRUE(queued().empty());
}

// Through the connection layer: connect, send a request, then wait for an answer that never
// comes.
void answer_arrived(connection_record *c, socket_read_buffer *)
{
	set_connection_state(c, S_CANT_READ);
	retry_after_error(c);
}

void request_sent(connection_record *c)
{
	set_connection_state(c, S_SENT);
	start_socket_read(c, c->socket, new_socket_read_buffer(), answer_arrived);
}

void send_request(connection_record *c)
{
	static const char request[] = "GET / HTTP/1.0\r\n\r\n";
	queue_socket_write(c, c->socket, request, sizeof request - 1, request_sent);
}

void request_and_wait(connection_record *c)
{
	connect_to_host(c, url_port(c->url), &c->socket, send_request);
}

TEST_F(scheduler, silent_server_gets_exactly_the_configured_attempts)
{
	receive_timeout = 2;
	for (int attempts : {1, 3}) {
		SCOPED_TRACE(attempts);
		retries = attempts;
		loopback_server server; // accepts and stays silent
		server.accept_in_event_loop();
		protocol.behaviour = request_and_wait;
		protocol.started.clear();
		requester r;
		std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
		r.load(url.c_str(), PRI_MAIN);
		run_deferred_calls();
		for (int i = 0; i < 200 && r.last() != S_TIMEOUT; i++)
			advance(100, 100);
		EXPECT_EQ(r.last(), S_TIMEOUT);
		EXPECT_EQ(server.accepted.size(), (size_t)attempts);
		EXPECT_EQ(protocol.started.size(), (size_t)attempts);
		EXPECT_TRUE(queued().empty());
	}
}

// ---- Transfer progress ----

void transfer(connection_record *c)
{
	set_connection_state(c, S_TRANS);
}

TEST_F(scheduler, progress_window_of_ten_seconds)
{
	protocol.behaviour = transfer;
	requester r;
	r.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	connection_record *c = r.st.connection;
	ASSERT_NE(c, nullptr);
	transfer_progress *p = r.st.progress;
	ASSERT_EQ(p, &c->progress);
	EXPECT_TRUE(p->valid);
	EXPECT_NE(p->timer, nullptr);
	// The first tick did not notify: the requester heard only the state change.
	EXPECT_EQ(r.states, (std::vector<int>{S_WAIT, S_TRANS}));
	c->expected_length = 100000;
	// 1000 bytes in each of the first twelve seconds.
	for (int second = 1; second <= 12; second++) {
		c->received += 1000;
		advance(1000, 500);
		SCOPED_TRACE(second);
		EXPECT_EQ(p->position, 1000 * second);
		EXPECT_EQ(p->elapsed_ms, 1000 * second);
		EXPECT_EQ(p->expected_size, 100000);
		if (second < 10) {
			// The window grows; all growth is in the newest count.
			EXPECT_EQ(p->window_ms, 1000 * second);
			EXPECT_EQ(p->per_second[9], 1000 * second);
			EXPECT_EQ(p->per_second[0], 0);
			EXPECT_EQ(p->bytes_in_window, 1000 * second);
		} else {
			EXPECT_EQ(p->window_ms, 9000);
			EXPECT_EQ(p->per_second[9], 1000);
			// The first nine seconds went in as one count, which is still in the window.
			EXPECT_EQ(p->per_second[8], second == 10 ? 9000 : 1000);
			EXPECT_EQ(p->bytes_in_window, 1000 * second);
		}
	}
	EXPECT_EQ(r.states.size(), 2u + 12u); // one notification per tick after the first
	// Leaving "Transferring" stops the counting; entering again goes on counting.
	set_connection_state(c, S_PROC);
	EXPECT_EQ(p->timer, nullptr);
	advance(5000, 1000);
	EXPECT_EQ(p->elapsed_ms, 12000);
	c->received += 500;
	set_connection_state(c, S_TRANS);
	EXPECT_EQ(p->position, 12500);
	EXPECT_EQ(p->elapsed_ms, 12000);
	// The expected size is raised to the data offset when smaller.
	c->data_offset = 200000;
	advance(1000, 1000);
	EXPECT_EQ(p->expected_size, 200000);
	EXPECT_EQ(p->start_offset, 200000);
	// The average counts what this transfer received, not where the object stands.
	EXPECT_EQ(p->elapsed_ms, 13000);
	EXPECT_EQ(transfer_average_speed(p), 12500 * 1000 / 13000);
}

// ---- Detaching ----

struct detach_case : scheduler {
	requester r;
	connection_record *c = nullptr;
	cache_record *record = nullptr;

	// A transfer of `length` bytes of which `have` arrived; its record has the head.
	void start(const char *url, const char *head, int64_t length, int have)
	{
		protocol.behaviour = transfer;
		r.load(url, PRI_MAIN);
		run_deferred_calls();
		c = r.st.connection;
		ASSERT_NE(c, nullptr);
		ASSERT_EQ(cache_create_entry(url, &record), 0);
		record->refcount--;
		if (head)
			record->head = heap_copy_string(head);
		std::string data(have, 'x');
		ASSERT_GE(cache_add_data(record, 0, data.data(), have), 0);
		c->cached = record;
		c->received = have;
		c->expected_length = length;
	}
};

TEST_F(detach_case, resumable_download_restarts_at_the_position)
{
	start("http://a.example/f", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n\r\n", 3000000,
	      1048576 + 4096);
	detach_transfer(&r.st, 1048576);
	EXPECT_EQ(c->detached, DETACH_RESTARTED);
	EXPECT_EQ(c->data_offset, 1048576);
	EXPECT_STREQ(record->url, "");
	EXPECT_EQ(protocol.started.size(), 2u); // started again for a range request
	EXPECT_TRUE(c->running);
	ASSERT_FALSE(list_empty(record->fragments));
	EXPECT_EQ(list_record<cache_fragment>(record->fragments.next)->offset, 1048576);
	EXPECT_EQ(record->data_size, 4096u);
	// Later calls only drop what was consumed.
	detach_transfer(&r.st, 1048576 + 1000);
	EXPECT_EQ(protocol.started.size(), 2u);
	EXPECT_EQ(record->data_size, 3096u);
	// The private record goes with the connection.
	r.release();
	EXPECT_TRUE(queued().empty());
	EXPECT_EQ(cache_info(2), 0u);
}

TEST_F(detach_case, large_object_without_ranges_only_drops_the_consumed_data)
{
	start("http://a.example/f", "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", 2000000,
	      1048576 + 10);
	detach_transfer(&r.st, 1048576);
	EXPECT_EQ(c->detached, DETACH_PRIVATE);
	EXPECT_EQ(c->data_offset, 0);
	EXPECT_EQ(protocol.started.size(), 1u);
	EXPECT_EQ(record->data_size, 10u);
	EXPECT_STREQ(record->url, "");
}

TEST_F(detach_case, small_unresumable_object_stays_shared)
{
	start("finger://a.example/u", nullptr, 5000, 3000);
	detach_transfer(&r.st, 2000);
	EXPECT_EQ(c->detached, DETACH_SHARED);
	EXPECT_EQ(record->data_size, 3000u);
	EXPECT_STREQ(record->url, "finger://a.example/u");
}

TEST_F(detach_case, post_connection_is_never_restarted)
{
	start("http://a.example/form", nullptr, 3000000, 2000);
	c->unrestartable = UNRESTARTABLE_POST;
	detach_transfer(&r.st, 1000);
	EXPECT_EQ(c->detached, DETACH_PRIVATE); // large, so private
	EXPECT_EQ(protocol.started.size(), 1u);
	EXPECT_EQ(c->data_offset, 0);
	EXPECT_EQ(record->data_size, 1000u);
}

// Detaching with two requesters, pinned: the connection stays shared and nothing is dropped,
// since the other requester still reads the data from the start.
TEST_F(detach_case, two_requesters_keep_the_data)
{
	start("http://a.example/f", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n\r\n", 3000000, 5000);
	requester second;
	second.load("http://a.example/f", PRI_MAIN);
	ASSERT_EQ(second.st.connection, c);
	detach_transfer(&r.st, 4000);
	EXPECT_EQ(c->detached, DETACH_SHARED);
	EXPECT_EQ(c->data_offset, 0);
	EXPECT_EQ(record->data_size, 5000u);
	EXPECT_EQ(protocol.started.size(), 1u);
	// Once the other one leaves (to priority 5) the single owner may detach.
	second.release();
	detach_transfer(&r.st, 4000);
	EXPECT_EQ(c->detached, DETACH_RESTARTED);
	EXPECT_EQ(record->data_size, 1000u);
}

// A record held by anybody besides the owner's own references stays whole.
TEST_F(detach_case, record_held_elsewhere_keeps_the_data)
{
	start("http://a.example/f", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n\r\n", 3000000, 5000);
	record->refcount += 2; // the owner's own two references
	detach_transfer(&r.st, 4000, 1);
	EXPECT_EQ(c->detached, DETACH_SHARED);
	EXPECT_EQ(record->data_size, 5000u);
	detach_transfer(&r.st, 4000, 2);
	EXPECT_EQ(c->detached, DETACH_RESTARTED);
	EXPECT_EQ(record->data_size, 1000u);
	record->refcount -= 2;
}

TEST_F(scheduler, resuming_by_scheme_and_head)
{
	struct row {
		const char *url;
		const char *head;
		int with_record;
		int unrestartable;
		int can;
	} rows[] = {
	    {"ftp://h/f", nullptr, 0, 0, 1},
	    {"FTP://h/f", "\r\nContent-Type: text/plain\r\n\r\n", 1, 0, 1},
	    {"http://h/f", nullptr, 0, 0, 1},
	    {"http://h/f", nullptr, 1, 0, 1},
	    {"http://h/f", "HTTP/1.1 200 OK\r\n\r\n", 1, 0, 0},
	    {"https://h/f", "HTTP/1.1 200 OK\r\naccept-ranges: none\r\n\r\n", 1, 0, 1},
	    {"proxy://p:3128/http://h/f", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n\r\n", 1, 0, 1},
	    {"http://h/f", "HTTP/1.1 200 OK\r\nX-Accept-Ranges: bytes\r\n\r\n", 1, 0, 0},
	    {"finger://h/u", nullptr, 0, 0, 0},
	    {"http://h/f", nullptr, 0, UNRESTARTABLE_NO_RANGE, 0},
	    {"ftp://h/f", nullptr, 0, UNRESTARTABLE_POST, 0},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(std::string(t.url) + " " + (t.head ? t.head : "(no head)"));
		connection_record c{};
		char url[64];
		strcpy(url, t.url);
		c.url = url;
		c.unrestartable = t.unrestartable;
		cache_record rec{};
		rec.head = const_cast<char *>(t.head);
		c.cached = t.with_record ? &rec : nullptr;
		EXPECT_EQ(connection_can_resume(&c), t.can);
	}
}

} // namespace
