// FTP against real servers on the loopback: vsftpd (its own configuration, on 127.0.0.1 and
// ::1, anonymous and a local user) and pyftpdlib (plain, refusing REST, DOS and VMS listings,
// replies in one packet, a session that breaks off), through "orvik -source" and "-dump" and
// through the scheduler; and "-ftp-proxy" through squid and through a scripted HTTP proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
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
#include "runtime/error.h"
#include "runtime/select.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using protocol_test::load_result;
using protocol_test::load_url;

namespace {

// Used both to create the account and to log in through URLs, so the two cannot drift apart.
const char local_user[] = "orvikftp";
const char local_password[] = "secret4ftp";

// Probes with a real connection that is closed at once, so true means that a server is already
// accepting and not merely started.
bool port_open(int family, int port)
{
	int s = socket(family, SOCK_STREAM, 0);
	sockaddr_storage a{};
	socklen_t n;
	if (family == AF_INET) {
		sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(&a);
		v4->sin_family = AF_INET;
		v4->sin_port = htons((uint16_t)port);
		v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// connect() needs the size of the address type in use, not that of the larger storage.
		n = sizeof *v4;
	} else {
		sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons((uint16_t)port);
		v6->sin6_addr = in6addr_loopback;
		n = sizeof *v6;
	}
	bool ok = !connect(s, reinterpret_cast<sockaddr *>(&a), n);
	close(s);
	return ok;
}

// One server process with its port and log.
struct ftp_server {
	pid_t pid = -1;
	// For a pyftpdlib server 0 means that it has not reported its port yet.
	int port = 0;
	int family = AF_INET;
	std::string log;
	// An IPv6 address stands in brackets in a URL, which keeps its colons apart from the one
	// before the port.
	std::string host() const { return family == AF_INET ? "127.0.0.1" : "[::1]"; }
	// The login is put in front of the host as it is, so it has to bring its own "@", as in
	// "tester:secret@".
	std::string url(const std::string &path, const std::string &login = "") const
	{
		return "ftp://" + login + host() + ":" + std::to_string(port) + "/" + path;
	}
	~ftp_server() { stop_background(pid); }
};

// The servers and their files, for the whole suite.
struct servers {
	// Declared first and so destroyed last: the servers below are stopped before the folder they
	// work in is given up.
	temp_dir dir;
	std::string root, small, big, huge;
	// Each flag turns true only after the servers of its kind have answered; a missing program and
	// a failed start look the same to the tests.
	bool have_vsftpd = false, have_pyftpdlib = false, have_local_user = false, have_squid = false;
	ftp_server vsftpd4, vsftpd6, squid;
	ftp_server py4, py6, no_rest, dos, vms, batch, drop, drop_no_rest;

	static std::string random_bytes(size_t n, unsigned seed)
	{
		std::string s(n, 0);
		for (size_t i = 0; i < n; i++) {
			// A fixed seed gives the same bytes on every run. Unsigned arithmetic wraps by
			// definition, and the byte comes from the bits above the lowest 16, which vary better
			// than the low ones. From seed 1 the state becomes 1103527590, and the first byte is
			// 198.
			seed = seed * 1103515245 + 12345;
			s[i] = (char)(seed >> 16);
		}
		return s;
	}

	bool start_vsftpd(ftp_server &s, int family)
	{
		s.family = family;
		// vsftpd cannot report a port chosen by the system, so a free one is picked beforehand and
		// written into its configuration.
		s.port = free_port();
		std::string name = family == AF_INET ? "vsftpd4" : "vsftpd6";
		s.log = dir.file(name + ".log");
		// The two listen options exclude each other, so each family turns on just one of them and
		// names its own loopback address.
		std::string conf = std::string(family == AF_INET ? "listen=YES\nlisten_address=127.0.0.1\n"
								   : "listen=NO\nlisten_ipv6=YES\n"
								     "listen_address6=::1\n") +
				   "listen_port=" + std::to_string(s.port) +
				   "\nbackground=NO\nanonymous_enable=YES\nanon_root=" + root +
				   "\nlocal_enable=" + (have_local_user ? "YES" : "NO") +
				   "\nlocal_root=" + root +
				   "\nchroot_local_user=YES\nwrite_enable=NO\nsecure_chroot_dir=" +
				   dir.file("empty") +
				   "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
				   "connect_from_port_20=NO\npasv_enable=YES\nport_enable=YES\n"
				   "xferlog_enable=YES\nlog_ftp_protocol=YES\ndual_log_enable=NO\n"
				   "syslog_enable=NO\nvsftpd_log_file=" + s.log + "\n";
		write_file(dir.file(name + ".conf"), conf);
		// The configuration says background=NO, so the process started here remains the server and
		// its pid is the one to stop.
		s.pid = start_background({"/usr/sbin/vsftpd", dir.file(name + ".conf")},
					 dir.file(name + ".out"));
		// Up to 100 probes with 50 ms between them, about five seconds, before the server counts
		// as failed.
		for (int i = 0; i < 100; i++) {
			if (port_open(family, s.port))
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}

	bool start_pyftpd(ftp_server &s, int family, const char *variant)
	{
		s.family = family;
		std::string name = std::string("py-") + variant + (family == AF_INET ? "4" : "6");
		s.log = dir.file(name + ".log");
		// The script chooses its own port and leaves the number in this file.
		std::string portfile = dir.file(name + ".port");
		s.pid = start_background({"/usr/bin/python3",
					  source_dir() + "/tests/protocols/ftp_pyftpd.py",
					  family == AF_INET ? "127.0.0.1" : "::1", root, portfile, s.log,
					  variant},
					 dir.file(name + ".out"));
		// atoi() gives 0 while the file has no number in it, which keeps the loop waiting, for
		// about five seconds at most.
		for (int i = 0; i < 200 && !s.port; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
			s.port = atoi(read_file(portfile).c_str());
		}
		return s.port > 0;
	}

	// squid as an HTTP proxy that fetches ftp: URLs; its files in a folder of its own that
	// the user it changes to can write.
	bool start_squid()
	{
		std::string d = dir.file("squid");
		run_command("mkdir -p '" + d + "' && chmod 777 '" + d + "'");
		squid.port = free_port();
		// squid takes the first access rule that matches, so the allow line has to stand before
		// the general deny. Caching is off, so that each request really goes to the FTP server.
		write_file(d + "/squid.conf",
			   "http_port 127.0.0.1:" + std::to_string(squid.port) +
				   "\nacl here src 127.0.0.1/32\nhttp_access allow here\n"
				   "http_access deny all\ncache deny all\ncache_mem 8 MB\n"
				   "access_log stdio:" + d + "/access.log\ncache_log " + d +
				   "/cache.log\npid_filename " + d + "/squid.pid\ncoredump_dir " + d +
				   "\nftp_passive on\nshutdown_lifetime 0 seconds\n");
		squid.log = d + "/access.log";
		// "-N" keeps squid in the foreground as the one process that is started and stopped here.
		squid.pid = start_background({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"},
					     d + "/squid.out");
		for (int i = 0; i < 200; i++) {
			if (port_open(AF_INET, squid.port))
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}

	// The order matters: the files come first, then the local user, then the servers that depend
	// on both.
	servers()
	{
		root = dir.file("root");
		// The servers read the tree under other user ids, so the folder and the root must be open
		// to all. The folder "empty" is the one named as secure_chroot_dir in the vsftpd
		// configuration.
		run_command("mkdir -p '" + root + "/sub dir' '" + dir.file("empty") + "' && chmod 755 '" +
			    dir.path + "' '" + root + "'");
		// Different seeds, so that the content of one file cannot pass for a part of another.
		small = random_bytes(300000, 1);
		big = random_bytes(3 << 20, 2);
		// More than the socket buffers of both sides hold.
		huge = random_bytes(16 << 20, 3);
		write_file(root + "/file.bin", small);
		write_file(root + "/big.bin", big);
		write_file(root + "/huge.bin", huge);
		// A folder name that is markup, for the checks that listings and titles escape it.
		run_command("mkdir -p '" + root + "/<h1>x'");
		write_file(root + "/empty.txt", "");
		write_file(root + "/sub dir/a b.txt", "inside\n");
		// Runs after all files are written, because it opens the whole tree for reading; the
		// capital X adds the search right to folders without making plain files executable.
		run_command("cd '" + root + "' && ln -s file.bin link && chmod -R a+rX .");
		// The local user: created once, as only root can.
		if (!getuid())
			have_local_user = run_command(std::string("id ") + local_user + " >/dev/null 2>&1 || "
						      "useradd -M -d / -s /bin/sh " + local_user + "; usermod -d / " +
						      local_user + " && echo '" + local_user + ":" +
						      local_password + "' | chpasswd").status == 0;
		// After the local user, since the configuration enables local logins only if
		// have_local_user is set.
		if (!access("/usr/sbin/vsftpd", X_OK))
			have_vsftpd = start_vsftpd(vsftpd4, AF_INET) && start_vsftpd(vsftpd6, AF_INET6);
		// Only together with vsftpd, the server that the proxy test fetches from.
		if (have_vsftpd && !access("/usr/sbin/squid", X_OK))
			have_squid = start_squid();
		// The import shows whether the module is installed. The chain stops at the first variant
		// that fails to start, and then the whole group counts as missing.
		if (run_command("/usr/bin/python3 -c 'import pyftpdlib'").status == 0)
			have_pyftpdlib = start_pyftpd(py4, AF_INET, "plain") &&
					 start_pyftpd(py6, AF_INET6, "plain") &&
					 start_pyftpd(no_rest, AF_INET, "no-rest") &&
					 start_pyftpd(dos, AF_INET, "dos") && start_pyftpd(vms, AF_INET, "vms") &&
					 start_pyftpd(batch, AF_INET, "batch") &&
					 start_pyftpd(drop, AF_INET, "drop") &&
					 start_pyftpd(drop_no_rest, AF_INET, "drop-no-rest");
	}
};

// Set only while the suite runs. One set serves all tests, since starting the servers takes long;
// their logs therefore grow from test to test.
servers *the_servers;

struct ftp_peers : protocol_test::protocol_fixture {
	static void SetUpTestSuite() { the_servers = new servers; }
	static void TearDownTestSuite()
	{
		delete the_servers;
		the_servers = nullptr;
	}
	void SetUp() override
	{
		protocol_fixture::SetUp();
		// A skip in SetUp() keeps the test body from running. squid is not asked for here, because
		// only the proxy test needs it.
		if (!the_servers->have_vsftpd || !the_servers->have_pyftpdlib)
			GTEST_SKIP() << "vsftpd or python3-pyftpdlib is missing (tools/packages.txt)";
	}
	void TearDown() override
	{
		protocol_fixture::TearDown();
		// Otherwise a connection parked by one test could serve the next one, whose log would then
		// lack the login it expects.
		close_all_keepalive_sockets();
		ftp_use_passive = 0;
		ftp_fast = 0;
	}
	// HOME is the suite's folder, so the settings of whoever runs the tests play no part.
	static command_result orvik(const std::string &arguments)
	{
		return run_command("HOME='" + the_servers->dir.path + "' '" + orvik_binary() + "' " +
				   arguments);
	}
	static int count(const std::string &text, const std::string &part)
	{
		int n = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			n++;
		return n;
	}
};

} // namespace

TEST_F(ftp_peers, source_is_byte_exact_in_every_data_mode_over_ipv4_and_ipv6)
{
	servers &s = *the_servers;
	// The user part holds the whole login with its "@", or is empty for an anonymous one.
	struct login {
		const ftp_server *server;
		std::string user;
	};
	std::vector<login> logins = {{&s.vsftpd4, ""}, {&s.vsftpd6, ""}, {&s.py4, ""},
				     {&s.py6, ""}, {&s.py4, "tester:secret@"},
				     {&s.py6, "tester:secret@"}, {&s.batch, ""}};
	if (s.have_local_user) {
		std::string user = std::string(local_user) + ":" + local_password + "@";
		logins.push_back({&s.vsftpd4, user});
		logins.push_back({&s.vsftpd6, user});
	}
	for (const login &l : logins) {
		// Three bits choose the options: bit 0 passive mode, bit 1 EPRT and EPSV, bit 2 fast mode.
		// Mode 5, for example, is passive and fast with plain PASV.
		for (int mode = 0; mode < 8; mode++) {
			std::string options = " -ftp.use-passive " + std::to_string(mode & 1) +
					      " -ftp.use-eprt-epsv " + std::to_string(mode >> 1 & 1) +
					      " -ftp.fast " + std::to_string(mode >> 2 & 1);
			command_result r = orvik(options + " -source '" +
						 l.server->url("file.bin", l.user) + "'");
			EXPECT_EQ(r.status, 0) << l.server->url("", l.user) << options << r.err;
			// Compared as a plain truth value, so that a failure prints the size received and not
			// 300000 random bytes.
			EXPECT_TRUE(r.out == s.small)
				<< l.server->url("", l.user) << options << ": " << r.out.size();
		}
	}
	// An empty file, and a file that is larger than what the cache keeps.
	command_result r = orvik("-source '" + s.vsftpd4.url("empty.txt") + "'");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	r = orvik("-memory-cache-size 65536 -source '" + s.vsftpd6.url("big.bin") + "'");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == s.big) << r.out.size();
}

TEST_F(ftp_peers, a_file_larger_than_the_socket_buffers_comes_whole_in_every_data_mode)
{
	servers &s = *the_servers;
	for (int mode = 0; mode < 8; mode++) {
		std::string options = " -ftp.use-passive " + std::to_string(mode & 1) +
				      " -ftp.use-eprt-epsv " + std::to_string(mode >> 1 & 1) +
				      " -ftp.fast " + std::to_string(mode >> 2 & 1);
		// A transfer that stalls is ended, not waited for.
		command_result r = run_command("HOME='" + s.dir.path + "' timeout 60 '" +
					       orvik_binary() + "'" + options + " -source '" +
					       s.py4.url("huge.bin") + "'");
		// timeout ends a stalled transfer with a status other than 0, so a stall shows up here.
		EXPECT_EQ(r.status, 0) << options << r.err;
		EXPECT_TRUE(r.out == s.huge) << options << ": " << r.out.size();
	}
}

TEST_F(ftp_peers, logins_use_the_url_or_the_configured_anonymous_password)
{
	servers &s = *the_servers;
	command_result r = orvik("-ftp.anonymous-password tester@orvik.example -source '" +
				 s.py4.url("file.bin") + "'");
	EXPECT_EQ(r.status, 0) << r.err;
	std::string log = read_file(s.py4.log);
	// The two lines must follow each other directly, which ties the password to the anonymous
	// user.
	EXPECT_NE(log.find("USER anonymous\nPASS tester@orvik.example\n"), std::string::npos);
	r = orvik("-source '" + s.py4.url("file.bin", "tester:wrong@") + "'");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Bad FTP login\n");
	if (s.have_local_user) {
		r = orvik("-source '" + s.vsftpd4.url("file.bin", std::string(local_user) + ":no@") + "'");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "Bad FTP login\n");
	}
}

TEST_F(ftp_peers, the_user_and_password_of_the_url_are_sent_decoded_without_control_bytes)
{
	servers &s = *the_servers;
	// In both login modes; control bytes are dropped, so that they can start no command of
	// their own.
	for (const char *fast : {"0", "1"}) {
		// The log holds earlier logins too; the checks below look only at what is added from this
		// size on.
		size_t before = read_file(s.py4.log).size();
		auto fetch = [&](const char *login) {
			return orvik(std::string("-ftp.fast ") + fast + " -source '" +
				     s.py4.url("file.bin", login) + "'");
		};
		// "%40" in the user and "%40", "%3A" and "%2F" in the password must not split the URL.
		// They are decoded after it has been taken apart, which gives "odd@user" and "p w@:/%".
		command_result r = fetch("odd%40user:p%20w%40%3A%2F%25@");
		EXPECT_EQ(r.status, 0) << fast << r.err;
		EXPECT_TRUE(r.out == s.small) << fast << ": " << r.out.size();
		// Without the zero bytes and line ends this is the plain login "tester" with "secret", so
		// it must succeed.
		r = fetch("tes%00ter%0D%0A:sec%0a%0dret%00@");
		EXPECT_EQ(r.status, 0) << fast << r.err;
		// With CR and LF dropped the password becomes "secretDELE file.bin", which is simply
		// wrong. Had they been sent, DELE would have been a command of its own.
		r = fetch("tester:secret%0d%0aDELE%20file.bin@");
		EXPECT_EQ(r.status, 1) << fast;
		EXPECT_EQ(r.err, "Bad FTP login\n");
		std::string log = read_file(s.py4.log).substr(before);
		EXPECT_NE(log.find("USER odd@user\nPASS p w@:/%\n"), std::string::npos) << log;
		EXPECT_NE(log.find("USER tester\nPASS secret\n"), std::string::npos) << log;
		EXPECT_NE(log.find("USER tester\nPASS secretDELE file.bin\n"), std::string::npos)
			<< log;
		EXPECT_EQ(log.find("\nDELE"), std::string::npos) << log;
	}
}

TEST_F(ftp_peers, directories_are_listed_as_html_and_a_refused_file_redirects_there)
{
	servers &s = *the_servers;
	for (const ftp_server *server : {&s.vsftpd4, &s.py6}) {
		command_result r = orvik("-source '" + server->url("") + "'");
		EXPECT_EQ(r.status, 0) << r.err;
		// rfind() with position 0 can match only at the very start, so this checks what the page
		// begins with.
		EXPECT_EQ(r.out.rfind("<html><head><title>/</title></head><body><h2>Directory /</h2><pre>", 0),
			  0u)
			<< r.out;
		EXPECT_NE(r.out.find("<a href=\"./sub dir/\">sub&nbsp;dir</a>\n"), std::string::npos)
			<< r.out;
		EXPECT_NE(r.out.find("<a href=\"./link\">link</a>&nbsp;-&#62;&nbsp;file.bin\n"),
			  std::string::npos)
			<< r.out;
		EXPECT_NE(r.out.find("<a href=\"./file.bin\">file.bin</a>\n"), std::string::npos);
		EXPECT_EQ(r.out.find("<a href=\"../\">"), std::string::npos) << "the root has no parent";
		// Without its final "/" the directory is retrieved in vain, then listed.
		for (const char *path : {"sub%20dir/", "sub%20dir"}) {
			r = orvik("-dump '" + server->url(path) + "'");
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_NE(r.out.find("Directory /sub dir/"), std::string::npos) << r.out;
			EXPECT_NE(r.out.find(" .."), std::string::npos) << r.out;
			EXPECT_NE(r.out.find(" a b.txt\n"), std::string::npos) << r.out;
		}
	}
	// The listing after the redirect comes over the same control connection.
	size_t before = read_file(s.py4.log).size();
	// Asks for the directory as if it were a file, and checks the log instead of the page: one
	// CONNECT for both the refused RETR and the listing.
	command_result r = orvik("-dump '" + s.py4.url("sub%20dir") + "'");
	EXPECT_NE(r.out.find(" a b.txt\n"), std::string::npos) << r.out;
	std::string log = read_file(s.py4.log).substr(before);
	EXPECT_EQ(count(log, "CONNECT"), 1) << log;
	// After the refusal the client turns to text mode for the listing and opens a new data
	// connection with PORT.
	EXPECT_NE(log.find("RETR sub dir\nTYPE A\nPORT"), std::string::npos) << log;
	r = orvik("-source '" + s.dos.url("") + "'");
	EXPECT_NE(r.out.find("<a href=\"./Program Files/\">Program&nbsp;Files</a>\n"), std::string::npos)
		<< r.out;
	EXPECT_NE(r.out.find("<a href=\"./read me.txt\">read&nbsp;me.txt</a>\n"), std::string::npos);
	// The version number and the .DIR ending of a VMS folder stay outside the link, which leads to
	// "SUBDIR/".
	r = orvik("-source '" + s.vms.url("") + "'");
	EXPECT_NE(r.out.find("<a href=\"./SUBDIR/\">SUBDIR</a>.DIR;1"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("<a href=\"./README.TXT\">README.TXT</a>;2"), std::string::npos);
	r = orvik("-source '" + s.vsftpd4.url("missing/") + "'");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "File not found\n");
	// Markup in the path is shown as text in the title and the heading.
	for (const ftp_server *server : {&s.vsftpd4, &s.py4}) {
		r = orvik("-source '" + server->url("%3Ch1%3Ex/") + "'");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out.rfind("<html><head><title>/&#60;h1&#62;x/</title></head><body>"
				      "<h2>Directory /&#60;h1&#62;x/</h2><pre>",
				      0),
			  0u)
			<< r.out;
		// The raw tag may appear nowhere in the page, neither in the title nor in the heading or
		// the listing.
		EXPECT_EQ(r.out.find("<h1>"), std::string::npos) << r.out;
	}
	r = orvik("-source '" + s.py4.url("") + "'");
	EXPECT_NE(r.out.find("<a href=\"./&#60;h1&#62;x/\">&#60;h1&#62;x</a>\n"), std::string::npos)
		<< r.out;
}

TEST_F(ftp_peers, a_broken_transfer_resumes_with_rest_or_starts_again_when_it_is_refused)
{
	servers &s = *the_servers;
	// Both servers break off the first transfer of big.bin. The first then continues it; the
	// second refuses the REST, and the client has to begin again at byte 0 without keeping the
	// first part twice.
	for (const ftp_server *server : {&s.drop, &s.drop_no_rest}) {
		command_result r = orvik("-source '" + server->url("big.bin") + "'");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(r.out == s.big) << r.out.size();
		std::string log = read_file(server->log);
		// Two connections, two RETR and a single REST: one break and one successful second
		// attempt, with no further tries.
		EXPECT_EQ(count(log, "CONNECT"), 2) << log;
		EXPECT_EQ(count(log, "RETR big.bin"), 2) << log;
		EXPECT_EQ(count(log, "REST "), 1) << log;
		// The break comes after 1 MiB, 1048576 bytes, and the client must ask for exactly the byte
		// after those it has.
		EXPECT_NE(log.find("REST 1048576\n"), std::string::npos) << log;
	}
	// A load that may use the cache resumes after the incomplete record it finds.
	std::string url = s.no_rest.url("file.bin");
	for (const ftp_server *server : {&s.py4, &s.no_rest}) {
		url = server->url("file.bin");
		cache_record *record;
		ASSERT_EQ(cache_get_or_create(url.c_str(), &record), 0);
		// Leaves a record with the first 1000 bytes of the file and no end, as a transfer that was
		// cut would.
		ASSERT_EQ(cache_add_data(record, 0, s.small.data(), 1000), 1);
		record->refcount--;
		load_result loaded = load_url(url.c_str(), 20000, NC_CACHE);
		EXPECT_EQ(loaded.state, S_OK);
		EXPECT_TRUE(loaded.data == s.small) << loaded.data.size();
		// The REST must reach both servers, also the one that refuses it; there the whole file has
		// to arrive from its start.
		EXPECT_NE(read_file(server->log).find("REST 1000\n"), std::string::npos);
		file_cache_shrink(2);
	}
	// A resumed file larger than the socket buffers, also while the replies to commands sent
	// together are pending. A stalled transfer ends soon.
	int timeout = receive_timeout;
	receive_timeout = 20;
	// Bit 0 is passive mode and bit 1 fast mode, so mode 2 is active and fast.
	for (int mode = 0; mode < 4; mode++) {
		ftp_use_passive = mode & 1;
		ftp_fast = mode >> 1;
		url = s.py4.url("huge.bin");
		cache_record *record;
		ASSERT_EQ(cache_get_or_create(url.c_str(), &record), 0);
		ASSERT_EQ(cache_add_data(record, 0, s.huge.data(), 1000), 1);
		record->refcount--;
		load_result loaded = load_url(url.c_str(), 20000, NC_CACHE);
		EXPECT_EQ(loaded.state, S_OK) << mode;
		EXPECT_TRUE(loaded.data == s.huge) << mode << ": " << loaded.data.size();
		file_cache_shrink(2);
		// Makes the next mode log in afresh, so that fast mode really sends its login and transfer
		// commands together.
		close_all_keepalive_sockets();
	}
	receive_timeout = timeout;
}

TEST_F(ftp_peers, the_parked_control_connection_is_reused_with_its_directory_note)
{
	servers &s = *the_servers;
	for (int fast = 0; fast < 2; fast++) {
		ftp_fast = fast;
		size_t before = read_file(s.py4.log).size();
		// The first of three loads, a file, then a folder, then the file again, which are meant to
		// share one control connection.
		EXPECT_EQ(load_url(s.py4.url("file.bin").c_str()).data.size(), s.small.size());
		EXPECT_EQ(connect_info(8), 1);
		load_result listing = load_url(s.py4.url("sub%20dir/").c_str());
		EXPECT_NE(listing.data.find("<a href=\"./a b.txt\">"), std::string::npos);
		EXPECT_NE(listing.data.find("<a href=\"../\">..</a>"), std::string::npos);
		EXPECT_EQ(load_url(s.py4.url("file.bin").c_str()).data.size(), s.small.size());
		std::string log = read_file(s.py4.log).substr(before);
		EXPECT_EQ(count(log, "CONNECT"), 1) << log;
		// A single USER shows that the later loads did not log in again.
		EXPECT_EQ(count(log, "USER"), 1) << log;
		// Into the root once at the login, out of "sub dir" before the last file; the listing
		// starts in the root and needs no "CWD /".
		EXPECT_EQ(count(log, "CWD /\n"), 2) << log;
		EXPECT_NE(log.find("TYPE A\nPORT"), std::string::npos) << log;
		EXPECT_NE(log.find("\nCWD sub dir\nLIST\n"), std::string::npos) << log;
		// Ends the parked connection, so that the second round has a CONNECT and a USER of its own
		// to count.
		close_all_keepalive_sockets();
	}
}

TEST_F(ftp_peers, ftp_urls_go_through_the_ftp_proxy)
{
	servers &s = *the_servers;
	if (s.have_squid) {
		std::string proxy = "-ftp-proxy 127.0.0.1:" + std::to_string(s.squid.port);
		command_result r = orvik(proxy + " -source '" + s.vsftpd4.url("file.bin") + "'");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(r.out == s.small) << r.out.size();
		r = orvik(proxy + " -dump '" + s.vsftpd4.url("sub%20dir/") + "'");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find("a b.txt"), std::string::npos) << r.out;
		// The name in squid's log proves that the load went through the proxy and not straight to
		// the server.
		EXPECT_NE(read_file(s.squid.log).find("GET " + s.vsftpd4.url("file.bin")),
			  std::string::npos);
	} else {
		// A failure and not a skip, so that the part with the scripted proxy still runs.
		ADD_FAILURE() << "squid did not start (tools/packages.txt)";
	}
	// The request as a proxy gets it.
	std::string request;
	loopback_peer proxy([&](int fd, int) {
		char buffer[4096];
		ssize_t n = read(fd, buffer, sizeof buffer);
		if (n > 0)
			request.assign(buffer, (size_t)n);
		// "via proxy" is 9 bytes long, as the Content-Length says.
		std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy";
		(void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
	});
	// Names under .invalid never resolve, so the load can succeed only if the client hands the
	// whole URL to the proxy without looking up the host.
	command_result r = orvik("-ftp-proxy 127.0.0.1:" + std::to_string(proxy.port) +
				 " -source ftp://ftp.invalid/pub/file.txt");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "via proxy");
	// Stops before the minor version, so either HTTP/1.0 or HTTP/1.1 will do.
	EXPECT_EQ(request.rfind("GET ftp://ftp.invalid/pub/file.txt HTTP/1.", 0), 0u) << request;
}
