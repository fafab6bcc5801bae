// Downloads without a terminal: part names, durations and percentages, the data path into part
// files, continuing a sequence of parts, closing onto files that are not regular, and the
// network settings' stamp.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "browser/download.h"
#include "config/options.h"
#include "browser/optdlg.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"
#include "tests/support/test_support.h"

namespace {

// Turns a heap text into a std::string and frees the original, so a function that hands over its
// result can be checked in one expression without leaking. The pointer is dead after the call.
std::string take(char *text)
{
	std::string s = text;
	mem_free(text);
	return s;
}

// Only digits after a ".part-" at the very end count as a part number. "a.part-3.zip" and
// "a.part-" therefore get a fresh suffix, which starts at 2 because the unsuffixed file is the
// first part.
TEST(download_names, part_names_count_on_with_decimal_carry)
{
	struct {
		const char *name, *next;
	} cases[] = {
		{"a.zip", "a.zip.part-2"},
		{"a.zip.part-2", "a.zip.part-3"},
		{"a.zip.part-9", "a.zip.part-10"},
		{"a.zip.part-19", "a.zip.part-20"},
		{"a.zip.part-99", "a.zip.part-100"},
		{"a.part-3.zip", "a.part-3.zip.part-2"},
		{"a.part-", "a.part-.part-2"},
		{"x.part-1.part-7", "x.part-1.part-8"},
	};
	for (auto &c : cases)
		EXPECT_EQ(take(next_part_name(c.name)), c.next) << c.name;
}

TEST(download_names, home_is_expanded_only_at_the_start)
{
	environment_scope home("HOME", "/home/u");
	EXPECT_EQ(take(expand_home_path("~/a/b")), "/home/u/a/b");
	// The separator after the tilde may be a slash or a backslash and is kept as typed; a tilde
	// followed by a user name is left alone.
	EXPECT_EQ(take(expand_home_path("~\\a")), "/home/u\\a");
	EXPECT_EQ(take(expand_home_path("a/~/b")), "a/~/b");
	EXPECT_EQ(take(expand_home_path("~user/b")), "~user/b");
	// With no home folder to put in, the path comes back with its tilde.
	home.set(nullptr);
	EXPECT_EQ(take(expand_home_path("~/a")), "~/a");
}

TEST(download_texts, durations)
{
	// Minutes are padded to two digits only when hours stand before them: 3725 = 3600 + 2 * 60 + 5
	// gives "1:02:05", but 125 gives "2:05". From 86400 on, days split off, so 90061 = 86400 +
	// 3600 + 61 gives "1d 1:01:01". Negative durations count as zero.
	struct {
		int64_t seconds;
		const char *text;
	} cases[] = {{0, "0:00"},	 {59, "0:59"},	   {125, "2:05"},	{3600, "1:00:00"},
		     {3725, "1:02:05"},	 {-5, "0:00"},	   {86400, "1d 0:00:00"}, {90061, "1d 1:01:01"}};
	for (auto &c : cases) {
		int length;
		char *text = str_new(&length);
		append_duration(&text, &length, c.seconds);
		EXPECT_EQ(take(text), c.text) << c.seconds;
	}
}

TEST(download_texts, percentages_need_a_transfer_with_a_known_size)
{
	download_job job{};
	transfer_progress p{};
	job.status.state = 0;
	EXPECT_EQ(take(download_percent_text(&job, 1)), "");
	job.status.state = 10;
	EXPECT_EQ(take(download_percent_text(&job, 1)), "");
	job.status.progress = &p;
	p.expected_size = -1;
	EXPECT_EQ(take(download_percent_text(&job, 1)), "");
	// The percentage is of the data position (start_offset, where "Received" stands), not of
	// this transfer's own bytes (position), which count from where a continued file ended.
	struct {
		int64_t data_position, transfer_bytes, size;
		int pad;
		const char *text;
	} cases[] = {{7, 7, 100, 1, "  7%"},	   {42, 42, 100, 1, " 42%"},
		     {100, 100, 100, 1, "100%"},   {7, 7, 100, 0, "7%"},
		     {300, 300, 100, 1, "100%"},   {-5, 0, 100, 1, "  0%"},
		     {454000, 154000, 600000, 1, " 75%"}, {300000, 0, 600000, 0, "50%"},
		     {(int64_t)3 << 40, (int64_t)1 << 40, (int64_t)4 << 40, 0, "75%"}};
	for (auto &c : cases) {
		p.start_offset = c.data_position;
		p.position = c.transfer_bytes;
		p.expected_size = c.size;
		EXPECT_EQ(take(download_percent_text(&job, c.pad)), c.text) << c.data_position;
	}
}

// A job writing into a file of the directory, as a download without a session does.
struct job_fixture : ::testing::Test {
	temp_dir dir;
	// Null when there is nothing to clean up. A test that ends its job itself must reset this, or
	// TearDown would stop the same job a second time.
	download_job *job = nullptr;

	// The names are heap copies because the job owns them. The typed name and the current file
	// name start equal and part ways once the data moves on to a further part.
	void open_job(const char *name, int flags = 0)
	{
		job = mem_calloc<download_job>();
		job->folder = heap_copy_string(dir.path.c_str());
		job->typed_name = heap_copy_string(name);
		job->file_name = heap_copy_string(name);
		job->handle = open_download_file(nullptr, job->folder, name, flags);
		ASSERT_GE(job->handle, 0);
		add_to_list(all_downloads, &job->list);
	}
	void TearDown() override
	{
		if (job)
			stop_download(job);
	}
	// Answers -1 when the file cannot be examined, which the tests use to mean that it is gone.
	off_t size_of(const std::string &name)
	{
		struct stat st;
		return stat(dir.file(name).c_str(), &st) ? -1 : st.st_size;
	}
};

TEST_F(job_fixture, a_negative_length_is_refused)
{
	open_job("f");
	unsigned char byte = 'x';
	EXPECT_EQ(write_download_data(job, &byte, -1), -1);
	EXPECT_EQ(job->offset, 0);
	EXPECT_EQ(write_download_data(job, &byte, 1), 0);
	EXPECT_EQ(job->offset, 1);
}

TEST_F(job_fixture, a_size_limit_splits_the_data_into_part_files_at_the_limit)
{
	struct rlimit old;
	getrlimit(RLIMIT_FSIZE, &old);
	// Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Once it is
	// ignored, the write fails with an error instead, and the download can react by opening the
	// next part.
	signal(SIGXFSZ, SIG_IGN);
	open_job("big");
	std::string data(10000, 0);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7);
	struct rlimit limit = old;
	// Only the soft limit drops; the hard limit stays, so the old value can be put back.
	limit.rlim_cur = 4096;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	int r = write_download_data(job, (const unsigned char *)data.data(), 10000);
	// Restored before the result is checked, since a failing assertion leaves the test at once and
	// the limit would stay on for later tests.
	setrlimit(RLIMIT_FSIZE, &old);
	ASSERT_EQ(r, 0);
	EXPECT_EQ(job->offset, 10000);
	EXPECT_EQ(std::string(job->file_name), "big.part-3");
	// The offsets count through the whole download, not within one file: two full parts of 4096
	// bytes put the start of the third at 8192, leaving 10000 - 8192 = 1808 bytes for it.
	EXPECT_EQ(job->part_start, 8192);
	stop_download(job);
	job = nullptr;
	EXPECT_EQ(size_of("big"), 4096);
	EXPECT_EQ(size_of("big.part-2"), 4096);
	EXPECT_EQ(size_of("big.part-3"), 10000 - 8192);
	command_result joined =
		run_command("cat '" + dir.file("big") + "' '" + dir.file("big.part-2") + "' '" +
			    dir.file("big.part-3") + "'");
	EXPECT_EQ(joined.out, data);
}

TEST_F(job_fixture, continuing_sums_the_parts_and_appends_to_the_last)
{
	run_command("printf 1234 >'" + dir.file("f") + "'; printf 567 >'" + dir.file("f.part-2") +
		    "'; printf 89 >'" + dir.file("f.part-3") + "'");
	// getcwd allocates this buffer with malloc, so it is released with free, unlike the name
	// below, which goes back through mem_free.
	char *cwd = getcwd(nullptr, 0);
	ASSERT_EQ(chdir(dir.path.c_str()), 0);
	int handle;
	char *name;
	int64_t offset, part_start;
	int r = prepare_download_file(nullptr, "f", 2, &handle, &name, &offset, &part_start);
	ASSERT_EQ(r, 0);
	EXPECT_EQ(std::string(name), "f.part-3");
	// The parts hold 4, 3 and 2 bytes: the download continues at 9, and the last part begins at 4
	// + 3 = 7.
	EXPECT_EQ(offset, 9);
	EXPECT_EQ(part_start, 7);
	// Written without a seek, so the returned handle must already stand at the end of the last
	// part.
	EXPECT_EQ(write(handle, "0", 1), 1);
	close(handle);
	mem_free(name);
	EXPECT_EQ(chdir(cwd), 0);
	free(cwd);
	EXPECT_EQ(run_command("cat '" + dir.file("f.part-3") + "'").out, "890");
	EXPECT_EQ(size_of("f"), 4);
}

TEST_F(job_fixture, closing_truncates_only_regular_files)
{
	job = mem_calloc<download_job>();
	job->folder = heap_copy_string("");
	job->typed_name = heap_copy_string("/dev/null");
	job->file_name = heap_copy_string("/dev/null");
	job->handle = open_download_file(nullptr, "", "/dev/null", DOWNLOAD_KEEP);
	ASSERT_GE(job->handle, 0);
	add_to_list(all_downloads, &job->list);
	unsigned char data[100] = {};
	EXPECT_EQ(write_download_data(job, data, sizeof data), 0);
	// Stopping closes the file; a truncation error on the device would be reported (and is not).
	stop_download(job);
	job = nullptr;
	struct stat st;
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(job_fixture, an_existing_file_answers_quietly_when_asked)
{
	run_command("printf x >'" + dir.file("e") + "'");
	// An existing file gives -2 here, distinct from the descriptor of 0 or more that a newly
	// created file gives.
	EXPECT_EQ(open_download_file(nullptr, dir.path.c_str(), "e",
				     DOWNLOAD_EXCLUSIVE | DOWNLOAD_QUIET_EXISTING),
		  -2);
	int h = open_download_file(nullptr, dir.path.c_str(), "t",
				   DOWNLOAD_EXCLUSIVE | DOWNLOAD_QUIET_EXISTING, 0600);
	ASSERT_GE(h, 0);
	close(h);
	struct stat st;
	ASSERT_EQ(stat(dir.file("t").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(job_fixture, the_delete_mark_removes_every_part)
{
	run_command("printf a >'" + dir.file("d.part-2") + "'");
	open_job("d");
	// Makes the second part the current file while the typed name stays "d", as after a split.
	// Removal then has to cover the first part as well as the current one.
	mem_free(job->file_name);
	job->file_name = heap_copy_string("d.part-2");
	job->delete_files = 1;
	stop_download(job);
	job = nullptr;
	EXPECT_EQ(size_of("d"), -1);
	EXPECT_EQ(size_of("d.part-2"), -1);
}

// An HTTP error answer (a 404, or a 416 for a file that does not fit the object any more) ends
// the download: a file begun by this download goes, one being continued keeps what it held.
TEST_F(job_fixture, an_error_answer_removes_only_a_file_this_download_began)
{
	struct row {
		int64_t continued;
		off_t size_after;
	};
	// A start at 0 stands for a download that began the file, which must vanish (-1); a start at 4
	// continues the four bytes already there, which must survive.
	for (row c : {row{0, -1}, row{4, 4}}) {
		SCOPED_TRACE(c.continued);
		run_command("printf 1234 >'" + dir.file("f") + "'");
		open_job("f", DOWNLOAD_KEEP);
		job->offset = job->continued_from = c.continued;
		// DOWNLOAD_KEEP leaves the old content in place, so a new download has to empty the file
		// first.
		if (!c.continued) {
			ASSERT_EQ(ftruncate(job->handle, 0), 0);
		}
		job->url = heap_copy_string("http://127.0.0.1/f");
		cache_record *record;
		ASSERT_EQ(cache_create_entry("http://127.0.0.1/f", &record), 0);
		record->http_code = 404;
		// The error page: it must not land in the file either.
		ASSERT_GE(cache_add_data(record, 0, "Not Found", 9), 0);
		job->decode_at_end = 1;
		job->status.cached = record;
		job->status.state = S_HTTP_ERROR;
		// Called directly in place of a network event. The error state ends the job, so the
		// pointer is dropped without another stop.
		download_status_changed(&job->status, job);
		job = nullptr;
		EXPECT_EQ(size_of("f"), c.size_after);
		// Gives up the reference held on the record, so that the cache can release it and the next
		// round starts with a new entry for the same address.
		record->refcount--;
		file_cache_shrink(SH_FREE_ALL);
	}
}

// Overwriting something that is not a regular file (a named pipe here) and getting an error
// answer leaves it where it was.
TEST_F(job_fixture, an_error_answer_never_removes_what_is_not_a_regular_file)
{
	ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
	// Opening a pipe for writing can wait until a reader exists, so a reader is opened first,
	// without blocking, and stays open until the job has ended.
	int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	open_job("pipe");
	job->url = heap_copy_string("http://127.0.0.1/p");
	cache_record *record;
	ASSERT_EQ(cache_create_entry("http://127.0.0.1/p", &record), 0);
	record->http_code = 404;
	job->status.cached = record;
	job->status.state = S_HTTP_ERROR;
	download_status_changed(&job->status, job);
	job = nullptr;
	close(reader);
	struct stat st;
	ASSERT_EQ(stat(dir.file("pipe").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	record->refcount--;
	file_cache_shrink(SH_FREE_ALL);
}

// A continued file ("0123456789", ten bytes of a twenty-byte object) and the data of the answer
// as the cache holds it at the end: data below the file's end that a 206 repeats is skipped and
// writing goes on at the end; only a whole answer from 0 (not a 206) writes the file anew; data
// the file never got (behind a gap) is no success. Success shows as the end action: the file is
// stamped with the server's time.
TEST_F(job_fixture, a_continued_file_takes_the_answer_from_its_end)
{
	struct piece {
		int offset;
		const char *data;
	};
	struct row {
		const char *what;
		int http_code;
		std::vector<piece> pieces;
		const char *file;
		bool done;
	};
	const row rows[] = {
		{"206 from below the end", 206, {{8, "89ABCDEFGHIJ"}}, "0123456789ABCDEFGHIJ", true},
		{"206 from 0", 206, {{0, "0123456789ABCDEFGHIJ"}}, "0123456789ABCDEFGHIJ", true},
		{"206 from the end", 206, {{10, "ABCDEFGHIJ"}}, "0123456789ABCDEFGHIJ", true},
		{"200: a new object", 200, {{0, "abcdefghijklmnopqrst"}}, "abcdefghijklmnopqrst",
		 true},
		{"no HTTP: a new object", -1, {{0, "abcdefghijklmnopqrst"}}, "abcdefghijklmnopqrst",
		 true},
		{"206 from behind the end", 206, {{12, "CDEFGHIJ"}}, "0123456789", false},
		{"206 with a gap", 206, {{5, "56789ABCDE"}, {17, "HIJ"}}, "0123456789ABCDE", false},
	};
	int saved_utime = download_utime;
	download_utime = 1;
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		run_command("printf 0123456789 >'" + dir.file("f") + "'; touch -d @5000 '" +
			    dir.file("f") + "'");
		open_job("f", DOWNLOAD_KEEP);
		ASSERT_EQ(lseek(job->handle, 0, SEEK_END), 10);
		job->offset = job->continued_from = 10;
		job->modified = 1000000000;
		job->url = heap_copy_string("http://127.0.0.1/f");
		cache_record *record;
		ASSERT_EQ(cache_create_entry("http://127.0.0.1/f", &record), 0);
		record->http_code = c.http_code;
		for (const piece &p : c.pieces)
			ASSERT_GE(cache_add_data(record, p.offset, p.data, (int)strlen(p.data)), 0);
		job->status.cached = record;
		job->status.state = S_TRANS;
		download_status_changed(&job->status, job);
		job->status.state = S_OK;
		download_status_changed(&job->status, job);
		job = nullptr;
		EXPECT_EQ(run_command("cat '" + dir.file("f") + "'").out, c.file);
		struct stat st;
		ASSERT_EQ(stat(dir.file("f").c_str(), &st), 0);
		EXPECT_EQ(st.st_mtime == 1000000000, c.done);
		record->refcount--;
		file_cache_shrink(SH_FREE_ALL);
	}
	download_utime = saved_utime;
}

// A named pipe as the target: without a reader the open fails at once (it never waits for one);
// with a reader the handle blocks as usual, and the data reaches the reader.
TEST_F(job_fixture, a_named_pipe_target_never_waits_for_a_reader)
{
	ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
	// In a child that an alarm ends, should the open wait after all.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (!child) {
		alarm(10);
		int h = open_download_file(nullptr, dir.path.c_str(), "pipe", 0);
		_exit(h == -1 ? 0 : 1);
	}
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	open_job("pipe");
	EXPECT_FALSE(fcntl(job->handle, F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(write_download_data(job, (const unsigned char *)"abc", 3), 0);
	char got[4] = {};
	EXPECT_EQ(read(reader, got, sizeof got), 3);
	EXPECT_STREQ(got, "abc");
	stop_download(job);
	job = nullptr;
	close(reader);
}

TEST(network_settings, a_change_advances_the_stamp)
{
	// Compared with its earlier value, because other tests may already have advanced the stamp.
	uint64_t before = network_stamp;
	network_settings_changed();
	EXPECT_EQ(network_stamp, before + 1);
}

} // namespace
