// The FTP client's reply reader, and its protocol paths against a scripted server on the
// loopback: replies in one packet, the final reply before and after the end of the data, 425,
// foreign callers in active mode, malformed and overlong replies, login refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "protocols/ftp.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/loopback.h"

using protocol_test::load_result;
using protocol_test::load_url;

namespace {

// ---- the reply reader ----

struct scan_case {
	const char *text;
	int code;   // 0 incomplete, -1 malformed
	int length; // of the reply when complete
};

// Lengths count the line ends. In the multi-line case 11 + 11 + 6 + 9 = 37 bytes, and the "next"
// after them is left alone. Such a reply ends only at its own code followed by a blank, so "221
// other code" and "220end" leave it incomplete.
const scan_case scan_cases[] = {
	{"220 ready\r\n", 220, 11},
	{"220 ready\r\n331 more", 220, 11},
	{"220", 0, 0},
	{"220 no line end yet", 0, 0},
	{"200\n", 200, 4},
	{"220-first\r\n220-still\r\ntext\r\n220 end\r\nnext", 220, 37},
	{"220-first\r\n221 other code\r\n", 0, 0},
	{"220-first\r\n220end\r\n", 0, 0},
	{"20 short\r\n", -1, 0},
	{"2000 long\r\n", -1, 0},
	{"099 low\r\n", -1, 0},
	{"abc\r\n", -1, 0},
	{"\r\n", -1, 0},
};

TEST(ftp_reply_reader, complete_incomplete_and_malformed_replies)
{
	for (const scan_case &c : scan_cases) {
		int length = 0;
		const unsigned char *p = reinterpret_cast<const unsigned char *>(c.text);
		EXPECT_EQ(ftp_scan_reply(p, (int)strlen(c.text), &length), c.code) << c.text;
		// The length has a meaning only for a complete reply; the zeros in the other rows are not
		// compared.
		if (c.code > 0) {
			EXPECT_EQ(length, c.length) << c.text;
		}
	}
}

TEST(ftp_reply_reader, lines_and_replies_without_an_end_are_capped)
{
	int length;
	// Four bytes of code and blank plus FTP_MAX_REPLY_LINE, so the line is over the cap by four.
	// The first check cuts it to one byte below the cap, where the reader still waits for more.
	std::string line = "220 " + std::string(FTP_MAX_REPLY_LINE, 'x');
	auto scan = [&](const std::string &s) {
		return ftp_scan_reply(reinterpret_cast<const unsigned char *>(s.data()), (int)s.size(),
				      &length);
	};
	EXPECT_EQ(scan(line.substr(0, FTP_MAX_REPLY_LINE - 1)), 0);
	EXPECT_EQ(scan(line), -1);
	std::string multi = "220-start\r\n";
	// The cap holds for each line of a multi-line reply too, here for an unended second line.
	EXPECT_EQ(scan(multi + std::string(FTP_MAX_REPLY_LINE, 'y')), -1);
	// Every line added is short, so only the cap on the whole reply can reject the result. The
	// first 4000 bytes of it must still be merely incomplete.
	while ((int)multi.size() < FTP_MAX_REPLY)
		multi += "a line of a long reply\r\n";
	EXPECT_EQ(scan(multi), -1);
	EXPECT_EQ(scan(multi.substr(0, 4000)), 0);
}

TEST(ftp_reply_reader, a_stream_gives_the_same_replies_in_any_pieces)
{
	// Five replies. The line " 220 inside" begins with a blank, so it does not end the first one,
	// and "150-b" runs on to "150 b".
	const std::string stream = "220-welcome\r\n 220 inside\r\n220 go\r\n331 pw\r\n150 a\r\n"
				   "150-b\r\nx\r\n150 b\r\n226 done\r\n";
	const std::vector<int> expected = {220, 331, 150, 150, 226};
	// From single bytes up to the whole stream at once, so that every possible cut inside a code,
	// a line end or a reply is met.
	for (size_t piece = 1; piece <= stream.size(); piece++) {
		std::string buffer;
		std::vector<int> codes;
		for (size_t at = 0; at < stream.size(); at += piece) {
			buffer += stream.substr(at, piece);
			int length, code;
			// One piece can complete several replies, so replies are taken off the front of the
			// buffer until the reader asks for more.
			while ((code = ftp_scan_reply(reinterpret_cast<const unsigned char *>(buffer.data()),
						      (int)buffer.size(), &length)) > 0) {
				codes.push_back(code);
				buffer.erase(0, (size_t)length);
			}
			// The loop also stops on -1; only 0 is right here, because no beginning of a good
			// reply may look malformed.
			ASSERT_EQ(code, 0);
		}
		EXPECT_EQ(codes, expected) << "pieces of " << piece;
		EXPECT_TRUE(buffer.empty());
	}
}

TEST(ftp_reply_reader, data_ports_and_sizes_from_reply_texts)
{
	// For 227 the last two numbers count: 4,1 is 4 * 256 + 1 = 1025 and 200,10 is 51210. The
	// address before them may be missing, but a 256 in it spoils the reply. For 229 the separator
	// need not be "|", and a port above 65535 gives -1.
	struct {
		const char *text;
		int port;
	} ports[] = {
		{"227 Entering Passive Mode (10,0,0,1,4,1).\r\n", 1025},
		{"227 =127,0,0,1,200,10\r\n", 51210},
		{"227 ok 4,1\r\n", 1025},
		{"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
		{"229 (!!!21!)\r\n", 21},
		{"229 (|||70000|)\r\n", -1},
		{"229 (111222|)\r\n", -1},
		{"227 (256,0,0,1,4,1)\r\n", -1},
		{"227 nothing\r\n", -1},
	};
	for (const auto &p : ports)
		EXPECT_EQ(ftp_reply_port(p.text, (int)strlen(p.text)), p.port) << p.text;
	// The size is taken from a last parenthesis of the first line that holds a number and "bytes"
	// in upper or lower case. A later parenthesis without a size, a missing "bytes" and a size on
	// the next line all give -1.
	struct {
		const char *text;
		int64_t size;
	} sizes[] = {
		{"150 Opening BINARY mode data connection for f (1073741824 bytes).\r\n", 1073741824},
		{"150 x (12 Bytes)\r\n", 12},
		{"150 (3 bytes) (no size)\r\n", -1},
		{"150 File status okay.\r\n", -1},
		{"150 x (12)\r\n226 (5 bytes)\r\n", -1},
	};
	for (const auto &s : sizes)
		EXPECT_EQ(ftp_reply_size(s.text, (int)strlen(s.text)), s.size) << s.text;
}

// ---- a scripted server ----

std::string read_line(int fd)
{
	std::string line;
	char c;
	// Reading single bytes leaves the next command in the socket for the next call. An empty
	// result means that the client closed the connection or that reading failed.
	while (line.size() < 4096 && read(fd, &c, 1) == 1) {
		line += c;
		if (c == '\n')
			break;
	}
	return line;
}

// The client may hang up at any point of a script, so the result is dropped, and MSG_NOSIGNAL
// keeps a closed connection from ending the test program with SIGPIPE.
void send_text(int fd, const std::string &text)
{
	(void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// A passive data listener of the script, on 127.0.0.1.
struct data_listener {
	int fd = -1;
	int port = 0;
	// Once this listens, the system completes the client's connection by itself, so a client may
	// connect before the script reaches take().
	data_listener() { fd = loopback_listen(AF_INET, "127.0.0.1", &port, 1); }
	~data_listener()
	{
		if (fd >= 0)
			close(fd);
	}
	std::string pasv_reply() const
	{
		// The address named is not the server's: the client must use the URL's host.
		return "227 Entering Passive Mode (10,0,0,1," + std::to_string(port / 256) + "," +
		       std::to_string(port % 256) + ").\r\n";
	}
	// Waits for the client's connection; the caller owns the descriptor and closes it.
	int take() const { return accept(fd, nullptr, nullptr); }
};

// A connection to an active-mode PORT address from a local address of our choosing.
int connect_from(const char *local, const std::string &port_argument)
{
	int a[6];
	// The argument of PORT is four address bytes and two port bytes. Anything else, such as an
	// empty string, gives -1.
	if (sscanf(port_argument.c_str(), "%d,%d,%d,%d,%d,%d", a, a + 1, a + 2, a + 3, a + 4, a + 5) != 6)
		return -1;
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in from{};
	// The port stays 0 from the initialisation, so bind() fixes only the address that the client
	// sees as the caller's.
	from.sin_family = AF_INET;
	inet_pton(AF_INET, local, &from.sin_addr);
	if (bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from)) {
		close(s);
		return -1;
	}
	sockaddr_in to{};
	to.sin_family = AF_INET;
	// The high byte comes first: 4,1 means port 1025.
	to.sin_port = htons((uint16_t)(a[4] * 256 + a[5]));
	to.sin_addr.s_addr = htonl((uint32_t)(a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]));
	if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to)) {
		close(s);
		return -1;
	}
	return s;
}

struct ftp_client_fixture : protocol_test::protocol_fixture {
	void SetUp() override
	{
		protocol_fixture::SetUp();
		receive_timeout = 20;
		// Counts connections in all, not extra ones: with 1 a failed load is not tried on a second
		// connection, which would run the script again.
		retries = 1;
		ftp_fast = 0;
		ftp_use_passive = 1;
		// Makes the client send plain PASV and PORT, the two commands that the scripts know how to
		// answer.
		ftp_use_eprt_epsv = 0;
	}
	void TearDown() override
	{
		protocol_fixture::TearDown();
		receive_timeout = 120;
		retries = 3;
		ftp_fast = 0;
		ftp_use_passive = 0;
	}
	static std::string url(const loopback_peer &peer, const char *path)
	{
		return "ftp://127.0.0.1:" + std::to_string(peer.port) + "/" + path;
	}
};

// Reads commands up to (and with) one that begins with `last`; answers them all.
std::vector<std::string> read_commands_until(int fd, const char *last)
{
	// The commands are only collected here; the caller sends the replies afterwards, in one packet
	// if it likes.
	std::vector<std::string> commands;
	for (;;) {
		std::string line = read_line(fd);
		if (line.empty())
			return commands;
		commands.push_back(line);
		// Compares the beginning only, so "RETR" matches "RETR f.txt" and its line end.
		if (!line.compare(0, strlen(last), last))
			return commands;
	}
}

// Greets, answers a login without a password, TYPE, PASV and "CWD /", and reads the command
// after them (the RETR of a file at the root).
void serve_until_final_command(int fd, const data_listener &data)
{
	send_text(fd, "220 ready\r\n");
	// One reply for each command read, in the order USER, TYPE, PASV, CWD. The 230 to USER saves
	// the PASS. The command read after the loop stays unanswered, so that each test can give its
	// own reply to it.
	for (std::string reply : {std::string("230 no password needed\r\n"), std::string("200 type\r\n"),
				  data.pasv_reply(), std::string("250 cwd\r\n")}) {
		read_line(fd);
		send_text(fd, reply);
	}
	read_line(fd);
}

} // namespace

TEST_F(ftp_client_fixture, fast_mode_takes_every_reply_from_one_packet)
{
	ftp_fast = 1;
	std::vector<std::string> commands;
	loopback_peer peer([&](int fd, int) {
		data_listener data;
		// Nothing has been sent yet, not even the greeting: the client must send all its commands
		// unasked, or both sides would wait for each other.
		commands = read_commands_until(fd, "RETR");
		send_text(fd, "220-welcome\r\n220 ready\r\n331 pw\r\n230 in\r\n200 type\r\n" +
				      data.pasv_reply() + "250 cwd\r\n150 here (5 bytes)\r\n226 done\r\n");
		int d = data.take();
		send_text(d, "hello");
		close(d);
	});
	load_result r = load_url(url(peer, "f.txt").c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "hello");
	EXPECT_EQ(r.incomplete, 0);
	EXPECT_EQ(commands, (std::vector<std::string>{"USER anonymous\r\n",
						       std::string("PASS ") + ftp_anonymous_password + "\r\n",
						       "TYPE I\r\n", "PASV\r\n", "CWD /\r\n",
						       "RETR f.txt\r\n"}));
}

TEST_F(ftp_client_fixture, fast_mode_stores_no_data_before_the_reply_to_rest)
{
	ftp_fast = 1;
	std::vector<std::string> commands;
	loopback_peer peer([&](int fd, int) {
		data_listener data;
		commands = read_commands_until(fd, "RETR");
		// The replies to CWD and REST are held back, so the data below arrives while the client
		// does not yet know where in the file it belongs.
		send_text(fd, "220 ready\r\n331 pw\r\n230 in\r\n200 type\r\n" + data.pasv_reply());
		int d = data.take();
		// The file from its start, before the server says that it takes no REST.
		send_text(d, "0123456789");
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		// The 502 means that the data starts at byte 0. A client that had stored it at byte 5
		// would end up with "012340123456789".
		send_text(fd, "250 cwd\r\n502 No REST here.\r\n150 go\r\n");
		close(d);
		send_text(fd, "226 done\r\n");
	});
	std::string u = url(peer, "f");
	cache_record *record;
	ASSERT_EQ(cache_get_or_create(u.c_str(), &record), 0);
	ASSERT_EQ(cache_add_data(record, 0, "01234", 5), 1);
	// Gives back the reference that came with the record, so that the load finds it in the cache
	// unused.
	record->refcount--;
	load_result r = load_url(u.c_str(), 2000, NC_CACHE);
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "0123456789");
	// Proves that the client did try to resume; without a REST the data would be right for the
	// wrong reason.
	EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 5\r\n"), commands.end());
}

TEST_F(ftp_client_fixture, the_final_reply_may_come_after_the_data_has_ended)
{
	for (bool reply_first : {false, true}) {
		loopback_peer peer([&](int fd, int) {
			data_listener data;
			serve_until_final_command(fd, data);
			int d = data.take();
			send_text(fd, "150 go\r\n");
			// In this round the transfer is reported done 50 ms before its data is sent; in the
			// other the reply comes 100 ms after the data connection has closed. The load may end
			// only when it has both.
			if (reply_first)
				send_text(fd, "226 done\r\n");
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			send_text(d, "some data");
			close(d);
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			if (!reply_first)
				send_text(fd, "226 done\r\n");
		});
		load_result r = load_url(url(peer, "b").c_str());
		EXPECT_EQ(r.state, S_OK) << reply_first;
		EXPECT_EQ(r.data, "some data") << reply_first;
	}
}

// A file that the server said was 10 bytes long and whose data connection closed after 4 is
// cut, even when the server then says that the transfer is done; a whole file is fine.
TEST_F(ftp_client_fixture, a_file_shorter_than_its_announced_size_is_a_cut_transfer)
{
	for (const char *sent : {"0123", "0123456789"}) {
		loopback_peer peer([&](int fd, int) {
			data_listener data;
			serve_until_final_command(fd, data);
			int d = data.take();
			send_text(fd, "150 Opening BINARY mode data connection for f (10 bytes).\r\n");
			send_text(d, sent);
			close(d);
			send_text(fd, "226 done\r\n");
		});
		load_result r = load_url(url(peer, "f").c_str());
		bool whole = strlen(sent) == 10;
		EXPECT_EQ(r.state, whole ? S_OK : S_CANT_READ) << sent;
		// The bytes that did arrive are kept in the cut case as well.
		EXPECT_EQ(r.data, sent) << sent;
	}
}

TEST_F(ftp_client_fixture, a_425_is_a_failed_data_connection_not_a_directory)
{
	loopback_peer peer([&](int fd, int) {
		data_listener data;
		serve_until_final_command(fd, data);
		send_text(fd, "425 Can't open data connection.\r\n");
		// Keeps the control connection open until the client acts, so that it judges the 425 and
		// not a hang-up.
		read_line(fd);
	});
	load_result r = load_url(url(peer, "file").c_str());
	EXPECT_EQ(r.state, S_FTP_PORT);
	// A client that took the 425 for a refused file would redirect to "file/".
	EXPECT_EQ(r.redirect, "");
}

TEST_F(ftp_client_fixture, a_refused_retrieval_is_a_directory_unless_the_url_names_one)
{
	for (const char *path : {"thing", "thing/"}) {
		loopback_peer peer([&](int fd, int) {
			data_listener data;
			send_text(fd, "220 ready\r\n");
			// Replies go out by position until LIST or RETR arrives, which gets the 550 below. The
			// empty string stands for the PASV reply, whose port differs from run to run.
			for (const char *reply : {"230 in\r\n", "200 type\r\n", "", "250 cwd\r\n",
						  "250 cwd\r\n"}) {
				std::string command = read_line(fd);
				if (!command.compare(0, 4, "LIST") || !command.compare(0, 4, "RETR"))
					break;
				send_text(fd, *reply ? reply : data.pasv_reply());
			}
			send_text(fd, "550 No such file.\r\n");
			read_line(fd);
		});
		load_result r = load_url(url(peer, path).c_str());
		if (!strcmp(path, "thing")) {
			EXPECT_EQ(r.state, S_OK);
			EXPECT_EQ(r.redirect, url(peer, "thing/"));
			EXPECT_EQ(r.redirect_get, 1);
		} else {
			EXPECT_EQ(r.state, S_FTP_FILE_ERROR);
		}
	}
}

TEST_F(ftp_client_fixture, active_mode_takes_the_data_connection_only_from_the_server)
{
	ftp_use_passive = 0;
	bool foreign_connected = false;
	loopback_peer peer([&](int fd, int) {
		send_text(fd, "220 ready\r\n");
		read_line(fd);
		send_text(fd, "230 in\r\n");
		read_line(fd);
		send_text(fd, "200 type\r\n");
		std::string port = read_line(fd);
		send_text(fd, "200 port\r\n");
		read_line(fd);
		send_text(fd, "250 cwd\r\n");
		read_line(fd);
		send_text(fd, "150 go\r\n");
		// Skips the five characters of "PORT ". The size check leaves an empty argument for a
		// short or missing command, for which substr() could throw and which makes connect_from()
		// return -1.
		std::string argument = port.size() > 7 ? port.substr(5) : "";
		// The foreign caller comes first and sends data at once, so a client that took whoever
		// connects first would store the wrong text.
		int foreign = connect_from("127.0.0.2", argument);
		foreign_connected = foreign >= 0;
		if (foreign >= 0)
			send_text(foreign, "from elsewhere");
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		int d = connect_from("127.0.0.1", argument);
		send_text(d, "from the server");
		close(d);
		if (foreign >= 0)
			close(foreign);
		send_text(fd, "226 done\r\n");
	});
	load_result r = load_url(url(peer, "f").c_str());
	EXPECT_TRUE(foreign_connected);
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "from the server");
}

TEST_F(ftp_client_fixture, malformed_and_overlong_replies_end_the_connection)
{
	// The first greeting has a code of two digits; the second never ends its line and runs past
	// the cap.
	for (std::string greeting : {std::string("22 short\r\n"),
				     "220 " + std::string(FTP_MAX_REPLY_LINE + 10, 'x')}) {
		loopback_peer peer([&](int fd, int) {
			send_text(fd, greeting);
			// Returns when the client hangs up, so the error must come from the greeting itself
			// and not from a connection closed by the server.
			read_line(fd);
		});
		EXPECT_EQ(load_url(url(peer, "f").c_str()).state, S_FTP_ERROR);
	}
}

TEST_F(ftp_client_fixture, a_refused_user_is_tried_again_a_refused_password_is_not)
{
	retries = 3;
	for (bool refuse_user : {true, false}) {
		std::vector<std::string> commands;
		loopback_peer peer([&](int fd, int) {
			send_text(fd, "220 ready\r\n");
			// The list grows over all connections of a round, so index 0 is the USER of the first
			// one.
			commands.push_back(read_line(fd));
			if (refuse_user) {
				send_text(fd, "530 Not you.\r\n");
				read_line(fd);
				return;
			}
			send_text(fd, "331 Password.\r\n");
			commands.push_back(read_line(fd));
			send_text(fd, "530 Login incorrect.\r\n");
			read_line(fd);
		});
		std::string u = "ftp://me:pw@127.0.0.1:" + std::to_string(peer.port) + "/f";
		EXPECT_EQ(load_url(u.c_str()).state, S_FTP_LOGIN);
		// With retries at 3, a 530 to USER leads to three connections in all, a 530 to PASS to
		// just one.
		EXPECT_EQ(peer.accepted.load(), refuse_user ? 3 : 1);
		EXPECT_EQ(commands[0], "USER me\r\n");
		if (!refuse_user) {
			EXPECT_EQ(commands[1], "PASS pw\r\n");
		}
	}
}
