// finger: URLs against a scripted server that records the query, and against Debian's fingerd.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using protocol_test::load_result;
using protocol_test::load_url;

namespace {

// A one-connection finger server on a free loopback port: it reads the query up to its line
// end, then sends the answer in pieces with pauses and closes.
struct scripted_server {
	// Stays -1 when the listen fails; the constructor and the destructor both test for that before
	// they use the descriptor.
	int listener = -1;
	int port = 0;
	std::string query;
	std::vector<std::string> pieces;
	// Joinable only if the listen succeeded, which the destructor checks before it joins.
	std::thread thread;

	explicit scripted_server(std::vector<std::string> answer) : pieces(std::move(answer))
	{
		listener = loopback_listen(AF_INET, "127.0.0.1", &port, 1);
		if (listener < 0)
			return;
		// Started last, because serve() reads the listener and the pieces as soon as it runs.
		thread = std::thread([this] { serve(); });
	}
	void serve()
	{
		// Blocks until a client connects. The destructor joins this thread, so a test has to load
		// from the server once or the join waits on.
		int s = accept(listener, nullptr, nullptr);
		if (s < 0)
			return;
		char c;
		// One byte at a time, up to the line feed or 1000 bytes; a client that closes early ends
		// the loop too.
		while (query.size() < 1000 && read(s, &c, 1) == 1) {
			query += c;
			if (c == '\n')
				break;
		}
		for (const std::string &p : pieces) {
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
			if (write(s, p.data(), p.size()) != (ssize_t)p.size())
				break;
		}
		// The close marks the end of the answer: finger sends no length.
		close(s);
	}
	~scripted_server()
	{
		// The join comes before the close, since the thread may still be using the listener in
		// accept().
		if (thread.joinable())
			thread.join();
		if (listener >= 0)
			close(listener);
	}
};

struct finger_fixture : protocol_test::protocol_fixture {
	void SetUp() override
	{
		protocol_fixture::SetUp();
		// Lower than the 120 that TearDown() puts back, so that a stalled load fails the test
		// sooner.
		receive_timeout = 20;
	}
	void TearDown() override
	{
		protocol_fixture::TearDown();
		receive_timeout = 120;
	}
};

} // namespace

TEST_F(finger_fixture, the_query_names_the_user_and_the_answer_is_kept_whole)
{
	std::string big(200000, 'b');
	scripted_server server({"Login: someone\r\n", "Plan:\r\n", big, "end\r\n"});
	ASSERT_GT(server.port, 0);
	std::string url = "finger://someone@127.0.0.1:" + std::to_string(server.port) + "/";
	load_result r = load_url(url.c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(server.query, "/W someone\r\n");
	EXPECT_EQ(r.data, "Login: someone\r\nPlan:\r\n" + big + "end\r\n");
	EXPECT_EQ(r.head, "(none)");
	EXPECT_EQ(r.incomplete, 0);
}

TEST_F(finger_fixture, the_user_is_sent_decoded_without_control_bytes)
{
	scripted_server server({"ok\r\n"});
	ASSERT_GT(server.port, 0);
	// "%20" and "%40" decode to a blank and "@", while CR, LF and the zero byte are dropped, which
	// leaves "some one@x".
	std::string url =
		"finger://some%20one%0d%0a%40x%00@127.0.0.1:" + std::to_string(server.port) + "/";
	load_result r = load_url(url.c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(server.query, "/W some one@x\r\n");
}

TEST_F(finger_fixture, without_a_user_the_query_is_empty)
{
	// With no pieces the server closes right after the query; the load must count that as a
	// complete, empty answer.
	scripted_server server({});
	ASSERT_GT(server.port, 0);
	// The path is no user name: only the URL's user part is.
	std::string url = "finger://127.0.0.1:" + std::to_string(server.port) + "/user";
	load_result r = load_url(url.c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(server.query, "/W \r\n");
	EXPECT_EQ(r.data, "");
}

TEST_F(finger_fixture, a_bad_port_is_bad_syntax)
{
	// 99999 is above 65535, the highest port number.
	EXPECT_EQ(load_url("finger://127.0.0.1:99999/").state, S_BAD_URL);
}

// Debian's in.fingerd behind socat on a free loopback port.
TEST_F(finger_fixture, a_real_finger_daemon_answers)
{
	const char *fingerd = "/usr/sbin/in.fingerd";
	if (access(fingerd, X_OK) || access("/usr/bin/socat", X_OK) || access("/usr/bin/finger", X_OK))
		GTEST_SKIP() << "fingerd, finger or socat is not installed (tools/packages.txt)";
	temp_dir tmp;
	std::string log = tmp.file("socat.log");
	// Port 0 lets the system choose, and the two "-d" make socat log the address it listens on,
	// which the loop below searches for.
	pid_t pid = start_background({"/usr/bin/socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,fork",
				      "EXEC:/usr/sbin/in.fingerd -w"},
				     log);
	ASSERT_GE(pid, 0);
	int port = 0;
	for (int i = 0; i < 100 && !port; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::string text = read_file(log);
		size_t at = text.find("listening on AF=2 127.0.0.1:");
		// The searched text is 28 characters long, so the port's digits start at at + 28.
		if (at != std::string::npos)
			port = atoi(text.c_str() + at + 28);
	}
	if (port) {
		std::string url = "finger://root@127.0.0.1:" + std::to_string(port) + "/";
		load_result r = load_url(url.c_str());
		EXPECT_EQ(r.state, S_OK);
		EXPECT_NE(r.data.find("Login: root"), std::string::npos) << r.data;
	}
	// Before the assertion, which returns from the test when it fails and would leave socat
	// running.
	stop_background(pid);
	ASSERT_GT(port, 0) << read_file(log);
}
