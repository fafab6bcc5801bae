// Parked keep-alive sockets against real servers on the loopback, and the host flags.
#include "tests/net/sched_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace sched_test;

namespace {

// Shared by the handler and the tests as a single global, so keepalive::SetUp() puts it back to
// zeros before each test. The first two fields are results the handler counts up; fail_reused is a
// switch that a test sets.
struct counts {
	int reused = 0;
	int fresh = 0;
	int fail_reused = 0; // reused sockets fail at once (their server went away)
} count;

// Takes a parked socket when there is one, else connects; then stays "Request sent".
void keepalive_handler(connection_record *c)
{
	int word = -1;
	// Zero means a parked socket was handed over. The word is then the value given when it was
	// parked, which is 7 for the sockets this handler can meet.
	if (!reuse_keepalive_socket(c, &word)) {
		count.reused++;
		EXPECT_EQ(word, 7);
		if (count.fail_reused) {
			set_connection_state(c, S_CANT_READ);
			retry_after_error(c);
			// Leaves without the "Request sent" state below, since the retry has already decided
			// what becomes of the connection. The stale socket is used up, so a further attempt
			// finds none parked and connects.
			return;
		}
	} else {
		const char *host_end = strrchr(c->url, ':');
		int port = atoi(host_end + 1);
		int s = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons((uint16_t)port);
		// The kernel completes the connection from the listen backlog, so this blocking call
		// succeeds before the test has called accept_all().
		ASSERT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
		c->socket = s;
		count.fresh++;
	}
	set_connection_state(c, S_SENT);
}

struct keepalive : scheduler {
	void SetUp() override
	{
		scheduler::SetUp();
		// The counts outlive a test, unlike the fixture. The behaviour is set after the base
		// SetUp(), which installs the fake protocol.
		count = counts{};
		protocol.behaviour = keepalive_handler;
	}
	void TearDown() override
	{
		scheduler::TearDown();
		// Checked after the scheduler's reset: no parked socket may leak into the next test.
		EXPECT_EQ(connect_info(8), 0);
	}
	// Loads the URL, lets it start and parks its socket as a finished HTTP transfer does.
	connection_record *load_and_park(const std::string &url, int64_t timeout = 300000)
	{
		requester r;
		r.load(url.c_str(), PRI_MAIN);
		run_deferred_calls();
		connection_record *c = r.st.connection;
		EXPECT_NE(c, nullptr);
		if (!c)
			return nullptr;
		// The final state comes before parking, as parking lets the requester go and S_OK must be
		// the last thing it was told.
		set_connection_state(c, S_OK);
		park_keepalive_socket(c, timeout, 7);
		EXPECT_EQ(r.last(), S_OK);
		EXPECT_EQ(r.st.connection, nullptr);
		return c;
	}
};

TEST_F(keepalive, second_request_to_the_same_server_reuses_the_socket)
{
	loopback_server server;
	load_and_park(server.url("/a"));
	EXPECT_EQ(connect_info(8), 1);
	// Looking a socket up does not take it, so the load below can still reuse it. The path plays
	// no part in the match.
	EXPECT_NE(find_keepalive_socket(server.url("/other").c_str()), nullptr);
	load_and_park(server.url("/b"));
	EXPECT_EQ(count.fresh, 1);
	EXPECT_EQ(count.reused, 1);
	EXPECT_EQ(server.accept_all(), 1u);
	EXPECT_EQ(connect_info(8), 1);
}

TEST_F(keepalive, other_port_or_user_is_another_server)
{
	loopback_server one, two;
	load_and_park(one.url("/a"));
	load_and_park(two.url("/a"));
	load_and_park(one.url("/a", "user"));
	load_and_park(one.url("/a", "user:pw"));
	EXPECT_EQ(count.fresh, 4);
	EXPECT_EQ(count.reused, 0);
	EXPECT_EQ(connect_info(8), 4);
	// Each of them is found again by its own key.
	load_and_park(one.url("/b", "user"));
	EXPECT_EQ(count.reused, 1);
	// Three connections for no user, "user" and "user:pw"; the fourth load reused the second of
	// these.
	EXPECT_EQ(one.accept_all(), 3u);
	EXPECT_EQ(two.accept_all(), 1u);
}

TEST_F(keepalive, tunnels_and_proxied_urls)
{
	// Keys only: two https targets through one proxy never share a tunnel, plain http ones
	// share the proxy connection.
	int pair[2];
	// One end of the pair plays the proxy connection, so nothing has to listen at p.example.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	requester r;
	r.load("proxy://p.example:3128/https://a.example/x", PRI_MAIN);
	run_deferred_calls();
	EXPECT_EQ(queued().size(), 0u); // a "proxy://" URL is refused by the load itself
	strcpy(https_proxy, "p.example:3128");
	r.load("https://a.example/x", PRI_MAIN);
	// Cleared before the deferred calls start the connection: keepalive_handler would try to
	// connect, while the default one only sets S_CONN and leaves the socket to the test.
	protocol.behaviour = nullptr;
	run_deferred_calls();
	connection_record *c = r.st.connection;
	ASSERT_NE(c, nullptr);
	EXPECT_STREQ(c->url, "proxy://p.example:3128/https://a.example/x");
	c->socket = pair[0];
	park_keepalive_socket(c, 300000, 0);
	EXPECT_NE(find_keepalive_socket("proxy://p.example:3128/https://a.example/y"), nullptr);
	EXPECT_EQ(find_keepalive_socket("proxy://p.example:3128/https://b.example/x"), nullptr);
	EXPECT_EQ(find_keepalive_socket("proxy://p.example:3129/https://a.example/x"), nullptr);
	close_all_keepalive_sockets();

	// Only the far end is closed here; pair[0] went to the scheduler when it was parked.
	close(pair[1]);
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	strcpy(http_proxy, "p.example:3128");
	r.load("http://a.example/x", PRI_MAIN);
	run_deferred_calls();
	c = r.st.connection;
	ASSERT_NE(c, nullptr);
	c->socket = pair[0];
	park_keepalive_socket(c, 300000, 0);
	EXPECT_NE(find_keepalive_socket("proxy://p.example:3128/http://b.example/z"), nullptr);
	close(pair[1]);
}

TEST_F(keepalive, server_that_closes_an_idle_socket)
{
	loopback_server server;
	load_and_park(server.url("/a"));
	ASSERT_EQ(server.accept_all(), 1u);
	close(server.accepted[0]);
	// Keeps the server's destructor from closing the same number again, when it may already belong
	// to another socket.
	server.accepted[0] = -1;
	// The next queue run prunes it before anything could reuse it.
	load_and_park(server.url("/b"));
	EXPECT_EQ(count.reused, 0);
	EXPECT_EQ(count.fresh, 2);
	EXPECT_EQ(connect_info(8), 1);
	// A server that sends something unasked is no better.
	ASSERT_EQ(server.accept_all(), 2u);
	ASSERT_EQ(write(server.accepted[1], "x", 1), 1);
	// No loop pass lies between the write and this line, so the query itself has to notice the
	// unexpected data.
	EXPECT_EQ(connect_info(8), 0);
}

TEST_F(keepalive, lifetime_and_the_prune_timer)
{
	loopback_server server;
	load_and_park(server.url("/a"), 300000);
	server.accept_all();
	// Stops 1 s short of the 300 s lifetime. The 21 s that follow reach 320 s, so a 20 s timer
	// must fire at least once after the expiry.
	advance(299000, 20000);
	EXPECT_EQ(connect_info(8), 1);
	// The prune timer (every 20 s) finds it too old without any other help.
	advance(21000, 1000);
	EXPECT_EQ(connect_info(8), 0);
	EXPECT_TRUE(server.peer_closed(0));
}

TEST_F(keepalive, at_most_thirty_parked)
{
	loopback_server server;
	// The fixture's limits of 3 and 2 would leave most of the 31 loads waiting in the queue.
	max_connections = 99;
	max_connections_to_host = 99;
	// Held by pointer because a requester cannot be copied and its end_data points to itself, so
	// it must not move when the vector grows.
	std::vector<std::unique_ptr<requester>> r;
	for (int i = 0; i < 31; i++) {
		r.push_back(std::make_unique<requester>());
		r.back()->load(server.url(("/" + std::to_string(i)).c_str()).c_str(), PRI_MAIN);
	}
	run_deferred_calls();
	ASSERT_EQ(running_count(), 31);
	ASSERT_EQ(server.accept_all(), 31u);
	for (auto &q : r) {
		set_connection_state(q->st.connection, S_OK);
		park_keepalive_socket(q->st.connection, 300000, 7);
	}
	EXPECT_EQ(connect_info(8), 30);
	// The first one parked is the oldest; it was pushed out.
	EXPECT_TRUE(server.peer_closed(0));
}

TEST_F(keepalive, changed_network_settings_stop_parking)
{
	loopback_server server;
	requester r;
	r.load(server.url().c_str(), PRI_MAIN);
	run_deferred_calls();
	// Changed between start and parking, so the connection belongs to the old settings. It still
	// ends well, but its socket is closed.
	network_stamp++;
	set_connection_state(r.st.connection, S_OK);
	park_keepalive_socket(r.st.connection, 300000, 7);
	EXPECT_EQ(r.last(), S_OK);
	EXPECT_EQ(connect_info(8), 0);
	server.accept_all();
	EXPECT_TRUE(server.peer_closed(0));
	// Connections begun after the change park again.
	load_and_park(server.url());
	EXPECT_EQ(connect_info(8), 1);
}

TEST_F(keepalive, retries_one_and_a_stale_socket_make_one_fresh_attempt)
{
	loopback_server server;
	retries = 1;
	load_and_park(server.url("/a"));
	count.fail_reused = 1;
	requester r;
	r.load(server.url("/b").c_str(), PRI_MAIN);
	run_deferred_calls();
	EXPECT_EQ(count.reused, 1);
	// One from load_and_park() and one from the retry after the stale socket failed.
	EXPECT_EQ(count.fresh, 2);
	ASSERT_NE(r.st.connection, nullptr);
	// The attempt on the parked socket is not charged: final_attempt_rule shows it as tries -1,
	// which the retry raises to 0.
	EXPECT_EQ(r.st.connection->tries, 0);
	EXPECT_EQ(r.last(), S_SENT);
	// Without a parked socket, a single attempt only.
	set_connection_state(r.st.connection, S_CANT_READ);
	retry_after_error(r.st.connection);
	EXPECT_EQ(r.last(), S_CANT_READ);
	EXPECT_TRUE(queued().empty());
}

TEST_F(keepalive, no_reuse_after_an_attempt_or_when_unrestartable)
{
	loopback_server server;
	load_and_park(server.url("/a"));
	// Built by hand and never queued, so the refusals depend on these fields alone. The URL's
	// string must outlive it.
	connection_record c{};
	std::string url = server.url("/b");
	c.url = url.data();
	c.socket = -1;
	c.tries = 1;
	EXPECT_EQ(reuse_keepalive_socket(&c, nullptr), -1);
	c.tries = 0;
	c.unrestartable = UNRESTARTABLE_POST;
	EXPECT_EQ(reuse_keepalive_socket(&c, nullptr), -1);
	// A refusal leaves the parked socket where it was.
	EXPECT_EQ(connect_info(8), 1);
}

TEST_F(keepalive, kills_close_every_parked_socket)
{
	loopback_server server;
	load_and_park(server.url("/a"));
	// The user makes this another server; without it the first socket would be reused and only one
	// would be parked.
	load_and_park(server.url("/b", "u"));
	EXPECT_EQ(connect_info(8), 2);
	kill_background_connections();
	EXPECT_EQ(connect_info(8), 0);
	server.accept_all();
	EXPECT_TRUE(server.peer_closed(0));
	EXPECT_TRUE(server.peer_closed(1));
}

TEST_F(keepalive, parking_without_a_socket_is_an_internal_error)
{
	requester r;
	protocol.behaviour = nullptr;
	r.load("http://a.example/", PRI_MAIN);
	run_deferred_calls();
	// The death test runs the call in a child process, so here the connection survives and the
	// requester releases it as usual.
	EXPECT_DEATH(park_keepalive_socket(r.st.connection, 1000, 0),
		     "keepalive connection not connected");
}

TEST(host_flags, per_host_for_the_run_without_regard_to_case)
{
	add_host_flags("Example.org", HOST_FLAG_INVALID_CERTIFICATE);
	EXPECT_EQ(get_host_flags("example.ORG"), HOST_FLAG_INVALID_CERTIFICATE);
	// Adds to the flags already held for the host instead of replacing them.
	add_host_flags("EXAMPLE.org", HOST_FLAG_NO_ACCEPT_CHARSET | HOST_FLAG_HTTP10);
	EXPECT_EQ(get_host_flags("example.org"),
		  HOST_FLAG_INVALID_CERTIFICATE | HOST_FLAG_NO_ACCEPT_CHARSET | HOST_FLAG_HTTP10);
	EXPECT_EQ(get_host_flags("example.com"), 0);
	clear_host_flags("example.org", HOST_FLAG_NO_ACCEPT_CHARSET);
	EXPECT_EQ(get_host_flags("example.org"), HOST_FLAG_INVALID_CERTIFICATE | HOST_FLAG_HTTP10);
	clear_host_flags("example.org", HOST_FLAG_INVALID_CERTIFICATE | HOST_FLAG_HTTP10);
	EXPECT_EQ(get_host_flags("example.org"), 0);
	clear_host_flags("nowhere", 0x10); // nothing to clear
	add_host_flags("a", 1);
	add_host_flags("b", 2);
	// Two hosts are present, so this shows that the whole list is emptied and not just one entry.
	free_host_flags();
	EXPECT_EQ(get_host_flags("a"), 0);
	EXPECT_EQ(get_host_flags("b"), 0);
}

} // namespace
