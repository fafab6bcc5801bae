// The scheduler's queue: limits, priorities, suspension, joining, cache answers, refusals and
// the kills, driven through a fake protocol handler.
#include "tests/net/sched_fixture.h"

#include <memory>

using namespace sched_test;

namespace {

// Builds a cache entry for url with data stored from offset 0 and returns it with no reference
// held. strlen leaves the terminator out, so "hello" stores 5 bytes, and that 5 is the resume
// offset cache_answers expects. The checks are EXPECT because ASSERT would return without a value,
// which a function returning a pointer cannot do.
cache_record *make_cached(const char *url, const char *data, int complete, const char *head)
{
	cache_record *r;
	EXPECT_EQ(cache_create_entry(url, &r), 0);
	EXPECT_GE(cache_add_data(r, 0, data, (int32_t)strlen(data)), 0);
	r->incomplete = !complete;
	if (head)
		r->head = heap_copy_string(head);
	// Gives up the count the entry has from its creation, so it rests at 0. cache_answers compares
	// against that 0 after a load and then expects the cache to empty completely.
	r->refcount--;
	return r;
}

// All four loads name one host, so the per-host limit of two is what holds back the third and
// fourth.
TEST_F(scheduler, four_documents_on_one_host_run_two_at_a_time)
{
	requester r[4];
	const char *urls[4] = {"http://a.example/1", "http://a.example/2", "http://a.example/3",
			       "http://a.example/4"};
	for (int i = 0; i < 4; i++)
		r[i].load(urls[i], PRI_MAIN);
	// Nothing starts before the deferred queue run; every status heard "Waiting in queue".
	EXPECT_TRUE(protocol.started.empty());
	// Comparing the whole list, not just the last state, also catches a second or early
	// notification.
	for (auto &q : r)
		EXPECT_EQ(q.states, std::vector<int>{S_WAIT});
	run_deferred_calls();
	ASSERT_EQ(protocol.urls, (std::vector<std::string>{urls[0], urls[1]}));
	// Request 2 counts the whole queue, running and waiting alike: 4 here, and 3 at the end once
	// the first has finished. Request 7 leaves the waiting ones out and gives 2.
	EXPECT_EQ(connect_info(2), 4);
	EXPECT_EQ(connect_info(7), 2); // "Making connection"
	EXPECT_EQ(r[0].last(), S_CONN);
	EXPECT_EQ(r[2].last(), S_WAIT);

	finish(protocol.started[0]);
	EXPECT_EQ(r[0].last(), S_OK);
	EXPECT_EQ(r[0].st.connection, nullptr);
	// The started list is a log of starts, not of what runs now: it still holds 2 although one of
	// those connections has ended.
	EXPECT_EQ(protocol.started.size(), 2u); // the run is deferred
	run_deferred_calls();
	ASSERT_EQ(protocol.started.size(), 3u);
	EXPECT_EQ(protocol.urls[2], urls[2]);
	EXPECT_EQ(connect_info(2), 3);
}

// Each load goes to a host of its own, so the per-host limit is never reached and max_connections
// alone keeps the third waiting.
TEST_F(scheduler, global_limit_counts_every_host)
{
	max_connections = 2;
	requester r[3];
	r[0].load("http://a.example/", PRI_MAIN);
	r[1].load("http://b.example/", PRI_MAIN);
	r[2].load("http://c.example/", PRI_MAIN);
	run_deferred_calls();
	EXPECT_EQ(protocol.started.size(), 2u);
	EXPECT_EQ(r[2].last(), S_WAIT);
	// The final state has to be set before the kill, because the kill reports the state the
	// connection holds: r[1] hears S_CANT_READ. The kill also frees the slot that the next queue
	// run gives to c.example.
	set_connection_state(protocol.started[1], S_CANT_READ);
	kill_connection(protocol.started[1]);
	EXPECT_EQ(r[1].last(), S_CANT_READ);
	run_deferred_calls();
	EXPECT_EQ(protocol.urls.back(), "http://c.example/");
}

// Three connections at priority 3 fill the global limit. A smaller number is a better priority,
// and a better load takes its slot from the running connection that stands last in the queue.
TEST_F(scheduler, better_priority_suspends_the_last_running_worse_one)
{
	requester r[4];
	r[0].load("http://a.example/", 3);
	r[1].load("http://b.example/", 3);
	r[2].load("http://c.example/", 3);
	run_deferred_calls();
	ASSERT_EQ(running_count(), 3);
	// The pointer stays usable after the suspension: the record is kept in the queue and only its
	// running flag and state change.
	connection_record *c = protocol.started[2];
	r[3].load("http://d.example/", PRI_MAIN);
	run_deferred_calls();
	// c goes back to waiting, keeping its place behind the others of its priority.
	EXPECT_FALSE(c->running);
	EXPECT_EQ(c->state, S_WAIT);
	// The requester is told about the suspension too: it hears S_WAIT a second time, after S_CONN.
	EXPECT_EQ(r[2].states, (std::vector<int>{S_WAIT, S_CONN, S_WAIT}));
	EXPECT_EQ(protocol.urls.back(), "http://d.example/");
	std::vector<connection_record *> q = queued();
	ASSERT_EQ(q.size(), 4u);
	EXPECT_STREQ(q[0]->url, "http://d.example/");
	EXPECT_EQ(q[3], c);
	// When d ends, c is started again.
	finish(protocol.started[3]);
	run_deferred_calls();
	EXPECT_TRUE(c->running);
	// Five starts for four connections: a, b and c, then d, then c once more, since a suspended
	// connection is started anew.
	EXPECT_EQ(protocol.started.size(), 5u);
}

TEST_F(scheduler, per_host_limit_suspends_only_on_that_host)
{
	requester r[4];
	r[0].load("http://a.example/1", 3);
	r[1].load("http://b.example/1", 3);
	r[2].load("http://a.example/2", 3);
	run_deferred_calls();
	ASSERT_EQ(running_count(), 3);
	// Raising the global limit far above the number of loads leaves the two slots of a.example as
	// the sole reason to suspend anything.
	max_connections = 10;
	// Host a.example already runs a/1 and a/2. The new load is better than both, so one must go,
	// and the search from the tail meets a/2 first.
	r[3].load("http://a.example/3", PRI_FRAME);
	run_deferred_calls();
	// The tail (a/2) is on the host and goes; b keeps running although it is worse too.
	EXPECT_FALSE(protocol.started[2]->running);
	EXPECT_TRUE(protocol.started[1]->running);
	EXPECT_EQ(protocol.urls.back(), "http://a.example/3");
}

// Fills the three slots at PRI_FRAME so that a PRI_MAIN load needs a victim. The flag on a
// connection decides whether it may be chosen, and that decision changes once its last requester
// is gone.
TEST_F(scheduler, post_data_protects_a_connection_unless_nobody_waits)
{
	requester r[5];
	r[0].load("http://a.example/", PRI_FRAME);
	r[1].load("http://b.example/", PRI_FRAME);
	r[2].load("http://c.example/", PRI_FRAME);
	run_deferred_calls();
	connection_record *a = protocol.started[0], *b = protocol.started[1],
			  *c = protocol.started[2];
	// c is the tail and would be the first choice. With the flag set while somebody waits for it,
	// the search passes over c and takes b, the next one towards the front.
	c->unrestartable = UNRESTARTABLE_POST;
	r[3].load("http://d.example/", PRI_MAIN);
	run_deferred_calls();
	EXPECT_TRUE(c->running);
	EXPECT_FALSE(b->running);
	EXPECT_TRUE(a->running);
	// Nobody waits for c any more: now it may be suspended although it sent POST data. The
	// queue run that the release defers gives c's place back to b, and c, waiting with
	// nobody to wait for it, is dropped.
	r[2].release();
	EXPECT_EQ(r[2].st.state, S_INTERRUPTED);
	run_deferred_calls();
	EXPECT_TRUE(b->running);
	EXPECT_TRUE(a->running);
	// What is left is a, b and d, which is exactly as many as the limit lets run.
	EXPECT_EQ(queued().size(), 3u);
	EXPECT_EQ(queued_url("http://c.example/"), nullptr);
}

// Two loads of equal priority compete for one slot. Load order would pick a.example, which was
// asked for first; the parked socket of b.example has to outweigh that.
TEST_F(scheduler, waiting_connections_with_a_parked_socket_go_first_within_a_priority)
{
	// A parked socket for b.example (any handle will do: it is never used here).
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	requester first;
	first.load("http://b.example/0", PRI_MAIN);
	run_deferred_calls();
	// The socket is given to the connection by hand, because parking takes the handle from the
	// connection record, and the host it is kept for from the connection's URL.
	protocol.started[0]->socket = pair[0];
	park_keepalive_socket(protocol.started[0], 300000, 0);
	EXPECT_EQ(connect_info(8), 1);
	// The limit of one is lowered only now, after the first connection has been parked and no
	// longer takes a slot.
	max_connections = 1;
	requester r[2];
	r[0].load("http://a.example/", PRI_MAIN);
	r[1].load("http://b.example/1", PRI_MAIN);
	run_deferred_calls();
	EXPECT_EQ(protocol.urls.back(), "http://b.example/1");
	EXPECT_EQ(r[0].last(), S_WAIT);
	// pair[0] was handed over when it was parked, so the test closes just the end it still owns.
	close(pair[1]);
}

// Follows one connection with two requesters from joining to the end: its place in the queue, its
// counters, who is told what, and what remains when one of them leaves.
TEST_F(scheduler, same_url_twice_shares_one_connection)
{
	requester other, r1, r2;
	other.load("http://x.example/o", PRI_FRAME);
	r1.load("http://a.example/p", PRI_FRAME);
	EXPECT_EQ(queued().size(), 2u);
	// The second requester is better: the connection moves before the frame.
	r2.load("http://a.example/p", PRI_MAIN);
	std::vector<connection_record *> q = queued();
	ASSERT_EQ(q.size(), 2u);
	EXPECT_STREQ(q[0]->url, "http://a.example/p");
	// requesters holds one counter per priority. r2 adds 1 at PRI_MAIN while r1 keeps its 1 at
	// PRI_FRAME, and the queue position follows the better of the two.
	EXPECT_EQ(q[0]->requesters[PRI_MAIN], 1);
	EXPECT_EQ(q[0]->requesters[PRI_FRAME], 1);
	EXPECT_EQ(r1.st.connection, r2.st.connection);
	// The status points at the progress data inside the connection, so both requesters read the
	// same figures and the pointer is good only while the connection lives.
	EXPECT_EQ(r2.st.progress, &q[0]->progress);
	run_deferred_calls();
	connection_record *c = r1.st.connection;
	set_connection_state(c, S_GETH);
	// r1 heard "Waiting in queue" again when r2 joined.
	EXPECT_EQ(r1.states, (std::vector<int>{S_WAIT, S_WAIT, S_CONN, S_GETH}));
	EXPECT_EQ(r2.states, (std::vector<int>{S_WAIT, S_CONN, S_GETH}));
	// One requester leaves; the other still hears.
	r2.release();
	EXPECT_EQ(c->requesters[PRI_MAIN], 0);
	// With the PRI_MAIN counter back at 0 the priority falls to the best one still counted, which
	// is r1's PRI_FRAME.
	EXPECT_EQ(connection_priority(c), PRI_FRAME);
	set_connection_state(c, S_PROC);
	EXPECT_EQ(r1.last(), S_PROC);
	// r2 stays at the last state it heard before its release; S_PROC reaches r1 alone.
	EXPECT_EQ(r2.last(), S_GETH);
	finish(c);
	EXPECT_EQ(r1.last(), S_OK);
}

// Each row puts one copy of the same URL in the cache, loads it, and checks either the immediate
// answer or the connection made instead. Everything is torn down before the next row, since all
// rows share the URL.
TEST_F(scheduler, cache_answers)
{
	// The first columns set up the copy and the load, the rest are expectations. conn_mode, offset
	// and detached are read only when from_cache is 0, so the rows answered from the cache leave
	// them 0.
	struct row {
		const char *name;
		int aggressive, cache_mode, expires, complete, no_compression;
		const char *head;
		int from_cache;   // answered at once with OK
		int conn_mode;    // cache mode of the connection otherwise
		int64_t offset;   // its data offset
		int detached;
	};
	// Expiry matters only with NC_IF_MOD and aggressive caching off: an expires of 1 or 1000 is
	// past and gives a conditional request, while the future one is answered from the cache. With
	// aggressive on, or with NC_CACHE, the expired copy is used as it is. An incomplete copy is
	// continued at offset 5, the length of "hello".
	const row rows[] = {
	    {"complete copy", 1, NC_CACHE, 0, 1, 0, nullptr, 1, 0, 0, 0},
	    {"reload ignores the copy", 1, NC_RELOAD, 0, 1, 0, nullptr, 0, NC_RELOAD, 0, 0},
	    {"incomplete copy resumes", 1, NC_CACHE, 0, 0, 0, nullptr, 0, NC_CACHE, 5, 0},
	    {"expired, aggressive", 1, NC_IF_MOD, 1, 1, 0, nullptr, 1, 0, 0, 0},
	    {"expired, not aggressive", 0, NC_IF_MOD, 1, 1, 0, nullptr, 0, NC_CONDITIONAL, 0, 0},
	    {"expired long ago", 0, NC_IF_MOD, 1000, 1, 0, nullptr, 0, NC_CONDITIONAL, 0, 0},
	    {"expiry in the future", 0, NC_IF_MOD, 2000000000, 1, 0, nullptr, 1, 0, 0, 0},
	    {"expiry ignored in mode 0", 0, NC_CACHE, 1, 1, 0, nullptr, 1, 0, 0, 0},
	    {"encoded, no compression", 1, NC_CACHE, 0, 1, 1, "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n\r\n", 0,
	     NC_CACHE, 0, DETACH_RESTARTED},
	    {"plain, no compression", 1, NC_CACHE, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", 1,
	     0, 0, 0},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(t.name);
		// The setting is global and consulted during the load, so each row sets it first, which
		// also overwrites what the row before left.
		http_bugs_aggressive_cache = t.aggressive;
		cache_record *rec = make_cached("http://c.example/x", "hello", t.complete, t.head);
		rec->expires = t.expires;
		requester r;
		r.load("http://c.example/x", PRI_MAIN, t.cache_mode, t.no_compression);
		if (t.from_cache) {
			// An answer from the cache comes inside the load call: no S_WAIT is heard and no queue
			// run is needed.
			EXPECT_EQ(r.states, std::vector<int>{S_OK});
			EXPECT_EQ(r.st.cached, rec);
			EXPECT_TRUE(queued().empty());
			// The status names the record but holds no count on it, so the shrink at the end of
			// the row can free it.
			EXPECT_EQ(rec->refcount, 0);
		} else {
			ASSERT_EQ(queued().size(), 1u);
			connection_record *c = queued()[0];
			EXPECT_EQ(c->cache_mode, t.conn_mode);
			EXPECT_EQ(c->data_offset, t.offset);
			EXPECT_EQ(c->detached, t.detached);
			if (t.detached) {
				ASSERT_NE(c->cached, nullptr);
				// A requester that wants no compression cannot use the gzip body, so the load is
				// repeated into a record other than rec, and the status follows that new record.
				EXPECT_NE(c->cached, rec);
				EXPECT_STREQ(c->cached->url, ""); // private
				EXPECT_EQ(r.st.cached, c->cached);
			}
			r.release(); // a detached one is killed, a shared one waits at priority 5
			kill_all_connections();
		}
		file_cache_shrink(SH_FREE_ALL);
		// Anything but 0 would mean that a reference was left behind, and the next row would then
		// meet an old copy under the same URL.
		EXPECT_EQ(cache_info(2), 0u);
	}
}

// Joining depends on whether the answer is known to be unencoded. Before there is a head that is
// open, so the second load gets its own connection; with a plain head the third may share.
TEST_F(scheduler, no_compression_requester_does_not_join_a_compressing_connection)
{
	requester r1, r2, r3;
	r1.load("http://a.example/z", PRI_MAIN);
	run_deferred_calls();
	r2.load("http://a.example/z", PRI_MAIN, NC_RELOAD, 1); // still connecting: own connection
	EXPECT_EQ(queued().size(), 2u);
	EXPECT_NE(r1.st.connection, r2.st.connection);
	EXPECT_EQ(r2.st.connection->detached, DETACH_RESTARTED);
	EXPECT_TRUE(r2.st.connection->no_compression);
	// Once the connection has a head without Content-Encoding it may be joined.
	connection_record *c = r1.st.connection;
	cache_record *rec;
	ASSERT_EQ(cache_create_entry("http://a.example/z", &rec), 0);
	// Drops the creation count, as make_cached does.
	rec->refcount--;
	rec->head = heap_copy_string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
	c->cached = rec;
	set_connection_state(c, S_TRANS);
	// The head has no Content-Encoding line, so the body suits r3 even with no_compression set.
	// Joining in the middle of the transfer hands over the current state and record at once: r3
	// hears S_TRANS without waiting for a queue run.
	r3.load("http://a.example/z", PRI_MAIN, NC_RELOAD, 1);
	EXPECT_EQ(r3.st.connection, c);
	EXPECT_EQ(r3.st.cached, rec);
	EXPECT_EQ(r3.last(), S_TRANS);
}

// Releasing ends the requester's interest at once, but the connection stays queued at PRI_CANCEL.
// As a slot is free, the next run starts it and the answer can still reach the cache.
TEST_F(scheduler, released_waiting_request_fills_the_cache_when_the_limits_allow)
{
	requester r1;
	r1.load("http://a.example/bg", PRI_MAIN);
	r1.release();
	EXPECT_EQ(r1.st.state, S_INTERRUPTED);
	EXPECT_EQ(r1.st.connection, nullptr);
	run_deferred_calls();
	ASSERT_EQ(protocol.started.size(), 1u);
	EXPECT_EQ(connection_priority(protocol.started[0]), PRI_CANCEL);
	EXPECT_TRUE(protocol.started[0]->running);
}

// The counterpart of the case before: with no free slot, a waiting connection nobody wants is
// removed at the queue run instead of started.
TEST_F(scheduler, released_waiting_request_is_dropped_when_the_limits_do_not_allow)
{
	max_connections_to_host = 1;
	requester r1, r2;
	r1.load("http://a.example/1", PRI_MAIN);
	r2.load("http://a.example/2", PRI_MAIN);
	run_deferred_calls();
	ASSERT_EQ(protocol.started.size(), 1u);
	r2.release();
	run_deferred_calls();
	EXPECT_EQ(queued().size(), 1u);
	EXPECT_EQ(protocol.started.size(), 1u);
	// Dropping r2 must not disturb the connection that holds the slot.
	EXPECT_TRUE(r1.st.connection->running);
}

// These loads are turned down inside the load call, so the refusal is the one state heard, with no
// S_WAIT before it and no queue entry.
TEST_F(scheduler, refused_loads_end_at_once)
{
	add_blocked_url(nullptr, "*ads*");
	// Schemes are matched without regard to case, and a permission opens its own scheme only:
	// ALLOW_SMB does not let "FILE:" through, nor ALLOW_FILE "smb:".
	struct row {
		const char *url;
		int allow;
		int smb_setting;
		int state;
	} rows[] = {
	    {"proxy://h:3128/http://x/", 0, 0, S_BAD_URL},
	    {"PROXY://h:3128/http://x/", 0, 0, S_BAD_URL},
	    {"http://ads.example/", 0, 0, S_BLOCKED_URL},
	    {"file:///etc/passwd", 0, 0, S_FILE_NOT_ALLOWED},
	    {"FILE:///etc/passwd", ALLOW_SMB, 0, S_FILE_NOT_ALLOWED},
	    {"smb://h/share", 0, 0, S_SMB_NOT_ALLOWED},
	    {"smb://h/share", ALLOW_FILE, 0, S_SMB_NOT_ALLOWED},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(t.url);
		smb_allow_hyperlink_to_smb = t.smb_setting;
		requester r;
		r.load(t.url, PRI_MAIN, NC_RELOAD, 0, t.allow);
		EXPECT_EQ(r.states, std::vector<int>{t.state});
		EXPECT_TRUE(queued().empty());
	}
	// Without a status nothing is called and nothing queued.
	start_url_load("proxy://h:3128/x", nullptr, nullptr, PRI_PREFETCH, NC_CACHE, 0, 0, 0);
	EXPECT_TRUE(queued().empty());
}

// Shows that a permission was granted by how far the load gets. Hearing S_WAIT first means the
// check let it pass; S_BAD_URL then comes from the queue run, which finds no handler. A refusal
// would have been heard alone and at once.
TEST_F(scheduler, allowed_targets_go_on_to_the_protocol)
{
	// An smb URL may pass in two ways, by the flag of the load or by the global setting, and
	// either is enough.
	struct row {
		const char *url;
		int allow, smb_setting, state;
	} rows[] = {
	    // The fake protocol table has no handler for file: and no smb scheme at all.
	    {"file:///tmp/x", ALLOW_FILE, 0, S_BAD_URL},
	    {"smb://h/share", ALLOW_SMB, 0, S_BAD_URL},
	    {"smb://h/share", 0, 1, S_BAD_URL},
	    {"nothing:at-all", 0, 0, S_BAD_URL},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(t.url);
		smb_allow_hyperlink_to_smb = t.smb_setting;
		requester r;
		r.load(t.url, PRI_MAIN, NC_RELOAD, 0, t.allow);
		EXPECT_EQ(r.states, std::vector<int>{S_WAIT});
		run_deferred_calls();
		EXPECT_EQ(r.states, (std::vector<int>{S_WAIT, t.state}));
		EXPECT_TRUE(queued().empty());
	}
	// The flags follow from the scheme of the URL, whatever its case; other schemes and a null URL
	// give 0, which permits neither file nor smb.
	EXPECT_EQ(url_allow_flags("SMB://h/x"), ALLOW_SMB);
	EXPECT_EQ(url_allow_flags("file:///x"), ALLOW_FILE);
	EXPECT_EQ(url_allow_flags("http://h/"), 0);
	EXPECT_EQ(url_allow_flags(nullptr), 0);
}

TEST_F(scheduler, proxies)
{
	strcpy(http_proxy, "proxy.example:3128");
	strcpy(ftp_proxy, "ftpproxy:21");
	struct row {
		const char *url;
		const char *proxied;
	} rows[] = {
	    {"http://h/x", "proxy://proxy.example:3128/http://h/x"},
	    {"HTTP://h/x", "proxy://proxy.example:3128/HTTP://h/x"},
	    {"https://h/x", "https://h/x"},
	    {"ftp://h/f", "proxy://ftpproxy:21/ftp://h/f"},
	    {"finger://h/u", "finger://h/u"},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(t.url);
		char *p = proxied_url(t.url);
		EXPECT_STREQ(p, t.proxied);
		EXPECT_STREQ(strip_proxy_prefix(p), t.url);
		// The proxied form belongs to the caller, also when no proxy applied, and is freed after
		// the last use of the stripped text.
		mem_free(p);
	}
	// The http proxy that is already set does not stand in for https, which stays direct until
	// https_proxy is filled.
	EXPECT_EQ(proxy_for_url("https://h/"), nullptr);
	strcpy(https_proxy, "sp:8080");
	EXPECT_STREQ(proxy_for_url("hTTps://h/"), "sp:8080");

	// Proxied connections count against the proxy's host.
	requester r[3];
	r[0].load("http://a.example/", PRI_MAIN);
	r[1].load("http://b.example/", PRI_MAIN);
	r[2].load("http://c.example/", PRI_MAIN);
	run_deferred_calls();
	// Three different hosts, yet only two connections start: all three go to proxy.example, which
	// takes two at a time.
	ASSERT_EQ(protocol.urls.size(), 2u);
	EXPECT_EQ(protocol.urls[0], "proxy://proxy.example:3128/http://a.example/");
	// A request that names the proxied form itself is refused.
	requester bad;
	bad.load(protocol.urls[0].c_str(), PRI_MAIN);
	EXPECT_EQ(bad.states, std::vector<int>{S_BAD_URL});
}

// With only_proxies on, a load may start just when a SOCKS proxy or a proxy for its own scheme is
// set. That is why the http proxy lets http through but not finger, while SOCKS serves both.
TEST_F(scheduler, only_proxies_refuses_direct_connections)
{
	only_proxies = 1;
	struct row {
		const char *url;
		const char *socks;
		const char *http;
		int started;
	} rows[] = {
	    {"http://h/", "", "", 0},
	    {"http://h/", "user@socks:1080", "", 1},
	    {"http://h/", "", "proxy:3128", 1},
	    {"finger://h/u", "", "proxy:3128", 0},
	    {"finger://h/u", "socks:1080", "", 1},
	};
	for (const row &t : rows) {
		SCOPED_TRACE(std::string(t.url) + " socks=" + t.socks + " http=" + t.http);
		strcpy(socks_proxy, t.socks);
		strcpy(http_proxy, t.http);
		requester r;
		r.load(t.url, PRI_MAIN);
		run_deferred_calls();
		if (t.started) {
			ASSERT_FALSE(queued().empty());
			// The SOCKS setting is carried by the connection itself, so the check reads the
			// connection, not the global.
			EXPECT_STREQ(queued()[0]->socks_proxy, t.socks);
			EXPECT_EQ(r.last(), S_CONN);
			// Frees the slot and empties the queue, so the next row's queued()[0] is its own
			// connection.
			kill_all_connections();
		} else {
			EXPECT_EQ(r.last(), S_NO_PROXY);
			EXPECT_TRUE(queued().empty());
		}
	}
}

// The last argument asks for data from position 1000, which gives the load a detached connection
// with a private record. Unlike a shared connection, it is not left to run on at PRI_CANCEL: the
// release kills it at once, even while running and without a queue run.
TEST_F(scheduler, private_connection_released_is_killed)
{
	requester r;
	r.load("http://a.example/big", PRI_MAIN, NC_RELOAD, 0, 0, 1000);
	run_deferred_calls();
	connection_record *c = r.st.connection;
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->detached, DETACH_RESTARTED);
	EXPECT_EQ(c->data_offset, 1000);
	EXPECT_TRUE(c->running);
	r.release();
	EXPECT_TRUE(queued().empty());
	EXPECT_EQ(cache_info(2), 0u); // its private record went with it
}

// change_connection passes interest from one status to another without restarting: same
// connection, its current state, and the new priority counted in place of the old one.
TEST_F(scheduler, moving_interest_to_another_status)
{
	requester r1, r2;
	r1.load("http://a.example/", PRI_FRAME);
	run_deferred_calls();
	connection_record *c = r1.st.connection;
	change_connection(&r1.st, &r2.st, PRI_MAIN);
	EXPECT_EQ(r1.st.state, S_INTERRUPTED);
	EXPECT_EQ(r1.st.connection, nullptr);
	EXPECT_EQ(r2.st.connection, c);
	EXPECT_EQ(r2.st.state, S_CONN);
	EXPECT_EQ(r2.st.priority, PRI_MAIN);
	EXPECT_EQ(connection_priority(c), PRI_MAIN);
	finish(c);
	EXPECT_EQ(r2.last(), S_OK);
	// r1's state field became S_INTERRUPTED, but its list did not grow: the status that gives up
	// its interest is written to, and its end function is not called.
	EXPECT_TRUE(r1.states == (std::vector<int>{S_WAIT, S_CONN}));

	// A finished status hands its result over and calls the new end function.
	requester r3;
	change_connection(&r2.st, &r3.st, PRI_MAIN);
	EXPECT_EQ(r3.states, std::vector<int>{S_OK});
}

// first's end function releases other and frees it before other was reached.
void free_other(requester *r)
{
	if (auto *other = static_cast<requester *>(r->extra)) {
		// Cleared before the release, so that a later notification of the same requester finds
		// null and does not release and delete other twice.
		r->extra = nullptr;
		// The release must come before the delete, because until then the connection still has
		// other's status on its list.
		other->release();
		delete other;
	}
}

// first is told first, and its end function frees the very entry the notification would visit
// next. The walk over the requesters has to notice this instead of following a pointer into freed
// memory.
TEST_F(scheduler, end_function_that_frees_another_requester_during_notification)
{
	requester first;
	auto *other = new requester;
	other->load("http://a.example/", PRI_MAIN);
	first.load("http://a.example/", PRI_MAIN); // attached in front of other
	run_deferred_calls();
	connection_record *c = first.st.connection;
	first.extra = other;
	first.on_end = free_other;
	set_connection_state(c, S_GETH);
	EXPECT_EQ(first.extra, nullptr);
	EXPECT_EQ(first.last(), S_GETH);
	// Both counted at PRI_MAIN, so 2 becomes 1, and the released one moves to PRI_CANCEL, from 0
	// to 1. Releasing moves the count and does not remove it, so a connection that nobody waits
	// for still has a priority.
	EXPECT_EQ(c->requesters[PRI_MAIN], 1);
	EXPECT_EQ(c->requesters[PRI_CANCEL], 1);
}

// The same removal, but while kill_connection is telling the requesters the final state and the
// connection itself is going away.
TEST_F(scheduler, end_function_that_frees_another_requester_while_the_connection_is_dropped)
{
	requester first;
	auto *other = new requester;
	other->load("http://a.example/", PRI_MAIN);
	first.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	connection_record *c = first.st.connection;
	first.extra = other;
	// Acts on negative states only, which is where errors such as S_CANT_READ lie, so other is
	// freed by the final notification and not by a progress state.
	first.on_end = [](requester *r) {
		if (r->st.state < 0)
			free_other(r);
	};
	set_connection_state(c, S_CANT_READ);
	kill_connection(c);
	EXPECT_EQ(first.last(), S_CANT_READ);
	EXPECT_EQ(first.extra, nullptr);
	EXPECT_TRUE(queued().empty());
}

TEST_F(scheduler, end_function_that_kills_the_connection_stops_the_notification)
{
	requester r1, r2;
	r1.load("http://a.example/", PRI_MAIN);
	r2.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	// r2 is notified first; it kills the connection, so r1 hears the final state only.
	r2.on_end = [](requester *r) {
		// The kill calls this function again with S_INTERRUPTED. The test for S_GETH keeps that
		// second call from killing the connection once more.
		if (r->st.state == S_GETH) {
			set_connection_state(r->st.connection, S_INTERRUPTED);
			kill_connection(r->st.connection);
		}
	};
	set_connection_state(r1.st.connection, S_GETH);
	EXPECT_EQ(r1.last(), S_INTERRUPTED);
	EXPECT_EQ(r2.last(), S_INTERRUPTED);
	EXPECT_TRUE(queued().empty());
	EXPECT_EQ(std::count(r1.states.begin(), r1.states.end(), S_GETH), 0);
}

// Raised limits take effect at the queue run that applying them defers: the waiting connection
// starts while the first still runs, also when no background connection was there to kill.
TEST_F(scheduler, raised_limits_start_waiting_connections_at_once)
{
	// second_url is chosen so that only the limit under test holds the second load back: another
	// host for the global limit, the same host for the per-host one. limit points at the global
	// that the row lowers and raises.
	struct row {
		const char *name;
		const char *second_url;
		int *limit;
	} rows[] = {
		{"max_connections", "http://b.example/", &max_connections},
		{"max_connections_to_host", "http://a.example/2", &max_connections_to_host},
	};
	for (const row &r : rows) {
		// Both limits are set for every row, since the row before leaves its own limit at 2.
		max_connections = 3;
		max_connections_to_host = 2;
		*r.limit = 1;
		requester first, second;
		first.load("http://a.example/1", PRI_MAIN);
		second.load(r.second_url, PRI_MAIN);
		run_deferred_calls();
		ASSERT_EQ(running_count(), 1) << r.name;
		EXPECT_EQ(second.last(), S_WAIT) << r.name;
		*r.limit = 2;
		// What applying the connection options does.
		kill_background_connections();
		// Needed as a call of its own: both connections are wanted by a requester, so the kill
		// finds nothing to remove and cannot be relied on to defer a run.
		defer_queue_run();
		run_deferred_calls();
		EXPECT_EQ(running_count(), 2) << r.name;
		EXPECT_EQ(second.last(), S_CONN) << r.name;
		EXPECT_EQ(first.last(), S_CONN) << r.name;
		// The requesters end with this pass of the loop, so their connections are killed first.
		// The run after it uses up whatever is still deferred before the next row begins.
		kill_all_connections();
		run_deferred_calls();
	}
}

// First the background kill, which takes the two released connections and leaves the one still
// wanted; then the kill of everything, with an end function that queues a new load while it is
// going on.
TEST_F(scheduler, kills)
{
	requester fg, bg1, bg2;
	fg.load("http://a.example/", PRI_MAIN);
	bg1.load("http://b.example/", PRI_MAIN);
	bg2.load("http://c.example/", PRI_MAIN);
	run_deferred_calls();
	bg1.release();
	bg2.release();
	kill_background_connections();
	EXPECT_EQ(queued().size(), 1u);
	EXPECT_EQ(fg.last(), S_CONN);
	// Killing everything: waiting ones too, and end functions that start new loads survive.
	requester waiting;
	waiting.load("http://d.example/", PRI_FRAME);
	fg.on_end = [](requester *r) {
		if (r->st.state == S_INTERRUPTED && !r->extra) {
			// extra serves as a mark that the reload has been made, so a later interruption does
			// not start another one.
			r->extra = r;
			r->load("http://e.example/", PRI_MAIN);
		}
	};
	kill_all_connections();
	// The last entry is the S_WAIT of the new load; the interruption is the one before it.
	EXPECT_EQ(fg.states[fg.states.size() - 2], S_INTERRUPTED);
	EXPECT_EQ(waiting.last(), S_INTERRUPTED);
	// The load made from the end function outlives the kill that caused it, so killing everything
	// ends even though new work arrives meanwhile.
	ASSERT_EQ(queued().size(), 1u);
	EXPECT_STREQ(queued()[0]->url, "http://e.example/");
}

TEST_F(scheduler, statistics)
{
	requester r[3];
	r[0].load("http://a.example/", PRI_MAIN);
	r[1].load("http://b.example/", PRI_MAIN);
	r[2].load("http://c.example/", PRI_MAIN);
	run_deferred_calls();
	// Moves one of the three on to transferring data: request 6 then counts 1, request 7 the 2
	// still connecting, and request 2 all 3. Request 8 counts parked sockets, and there are none.
	set_connection_state(protocol.started[0], S_TRANS);
	EXPECT_EQ(connect_info(2), 3);
	EXPECT_EQ(connect_info(6), 1);
	EXPECT_EQ(connect_info(7), 2);
	EXPECT_EQ(connect_info(8), 0);
	// A request number that is not served ends the program with an internal error instead of
	// returning a value.
	EXPECT_DEATH((void)connect_info(3), "connect_info: bad request");
}

// EXPECT_DEATH runs its statement in a child process. The counters zeroed inside the blocks are
// therefore intact again in the parent, and the second block starts from a sound connection.
TEST_F(scheduler, broken_invariants_are_internal_errors)
{
	EXPECT_DEATH(change_connection(nullptr, nullptr, 0), "change_connection: oldstat == NULL");
	requester r;
	r.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	connection_record *c = r.st.connection;
	// Moving the requester to PRI_CANCEL takes 1 off its old counter. With that counter already 0
	// the subtraction would go below zero, and this is caught.
	EXPECT_DEATH(
	    {
		    c->requesters[PRI_MAIN] = 0;
		    change_connection(&r.st, nullptr, PRI_CANCEL);
	    },
	    "priority counter underflow");
	// With the single counted requester wiped out all counters are 0, so there is no priority to
	// return.
	EXPECT_DEATH(
	    {
		    c->requesters[PRI_MAIN] = 0;
		    connection_priority(c);
	    },
	    "connection has no owner");
}

// A connection nobody waits for is useful only if its data can stay in the cache. The limit is a
// quarter of memory_cache_size, tested against the announced length and against the data received
// so far.
TEST_F(scheduler, background_transfer_too_large_for_the_cache_is_killed)
{
	requester r;
	r.load("http://a.example/huge", PRI_MAIN);
	run_deferred_calls();
	connection_record *c = r.st.connection;
	c->expected_length = memory_cache_size / 4 + 1;
	set_connection_state(c, S_TRANS);
	r.release();
	run_deferred_calls();
	EXPECT_TRUE(queued().empty());
	// One of exactly a quarter is left to finish.
	requester r2;
	r2.load("http://a.example/quarter", PRI_MAIN);
	run_deferred_calls();
	c = r2.st.connection;
	// Exactly a quarter is not over the limit; the first half of the test used one byte more and
	// was killed.
	c->expected_length = memory_cache_size / 4;
	set_connection_state(c, S_TRANS);
	r2.release();
	advance(2000);
	EXPECT_EQ(queued().size(), 1u);
	// Growing past it: the next progress tick defers the run that kills it.
	c->expected_length = -1;
	// With the length set to -1 the announced size no longer counts, and the position reached, one
	// byte past a quarter, has to trigger the kill by itself.
	c->data_offset = memory_cache_size / 4 + 1;
	advance(1000);
	EXPECT_TRUE(queued().empty());
}

} // namespace
