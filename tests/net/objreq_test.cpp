// Object requests over the real HTTP code and a scripted peer: redirect chains and their limit,
// fragments, POST after redirects, 401 answers with and without a dialog, repeats with known
// credentials, certificate questions shared by requests, and detaching consumed data.
#include "tests/protocols/http_fixture.h"

#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

#include <map>

namespace http_test {
namespace {

struct progress_log {
	std::vector<int> states;
	int calls = 0;
	// Consumes the shown data like the filter mode does.
	bool consume = false;
	int64_t consumed = 0;
	uint32_t max_cache = 0;
	std::string out; // the bytes consumed, when keep_output is set
	bool keep_output = false;
};

void log_progress(url_request *rq, void *data)
{
	progress_log *log = static_cast<progress_log *>(data);
	log->calls++;
	log->states.push_back(rq->state);
	if (log->consume && rq->shown && rq->state != RQ_LOADING && rq->state != RQ_FAILED) {
		if (cache_size > log->max_cache)
			log->max_cache = cache_size;
		foreach_record(cache_fragment, f, rq->shown->fragments) {
			if (f->offset <= log->consumed && log->consumed < f->offset + f->length) {
				if (log->keep_output)
					log->out.append(reinterpret_cast<const char *>(fragment_data(f)) +
							    (log->consumed - f->offset),
							(size_t)(f->offset + f->length - log->consumed));
				log->consumed = f->offset + f->length;
			}
		}
		detach_object_connection(rq, log->consumed);
	}
}

struct requests : http_exchange {
	url_request *rq = nullptr;
	progress_log log;
	std::map<std::string, std::string> pages; // path -> whole response

	void SetUp() override
	{
		http_exchange::SetUp();
		script.answer = [this](const std::string &request) {
			size_t sp = request.find(' ');
			std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
			auto it = pages.find(path);
			if (it != pages.end())
				return it->second;
			return answer_for(path, request);
		};
	}
	void TearDown() override
	{
		release_url_request(&rq);
		http_exchange::TearDown();
	}
	std::function<std::string(const std::string &, const std::string &)> answer_for =
		[](const std::string &, const std::string &) {
			return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
		};

	void open(const char *url, int cache_mode = NC_RELOAD, uint64_t terminal = 0)
	{
		open_url_request(terminal, url, nullptr, PRI_MAIN, cache_mode, 0, log_progress, &log,
				 &rq);
	}
	void run_until_done(url_request *r = nullptr, int limit = 400)
	{
		url_request *which = r ? r : rq;
		for (int i = 0; i < limit && which->state >= 0; i++)
			pass();
		passes(2);
	}
	std::string shown() { return rq->shown ? record_data(rq->shown) : "(none)"; }
};

std::string redirect(const std::string &to, int code = 302)
{
	return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + to +
	       "\r\nContent-Length: 0\r\n\r\n";
}

std::string page(const std::string &body, const std::string &headers = "")
{
	return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
	       "\r\n\r\n" + body;
}

TEST_F(requests, fifteen_redirects_are_followed_and_the_sixteenth_is_cyclic)
{
	for (int limit : {15, 16}) {
		pages.clear();
		for (int i = 0; i < limit; i++)
			pages["/r" + std::to_string(i)] = redirect("/r" + std::to_string(i + 1));
		pages["/r" + std::to_string(limit)] = page("end");
		script.requests.clear();
		open("http://h.test/r0");
		run_until_done();
		if (limit == 15) {
			EXPECT_EQ(rq->state, RQ_DONE);
			EXPECT_EQ(shown(), "end");
			EXPECT_EQ(script.requests.size(), 16u);
			EXPECT_STREQ(rq->url, "http://h.test/r15");
		} else {
			EXPECT_EQ(rq->state, RQ_FAILED);
			EXPECT_EQ(rq->status.state, S_CYCLIC_REDIRECT);
			EXPECT_EQ(script.requests.size(), 16u);
		}
		release_url_request(&rq);
		kill_all_connections();
		file_cache_shrink(SH_FREE_ALL);
	}
}

TEST_F(requests, a_redirect_back_to_the_first_url_reloads_it)
{
	int a_calls = 0;
	answer_for = [&](const std::string &path, const std::string &) {
		if (path == "/a")
			return ++a_calls == 1 ? redirect("/b") : page("logged in");
		if (path == "/b")
			return redirect("/a");
		return std::string("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
	};
	open("http://h.test/a", NC_CACHE);
	run_until_done();
	EXPECT_EQ(rq->state, RQ_DONE);
	EXPECT_EQ(shown(), "logged in");
	EXPECT_EQ(script.requests.size(), 3u);
}

TEST_F(requests, fragments_of_redirect_targets)
{
	pages["/x"] = redirect("/p#sec");
	pages["/p"] = page("p");
	open("http://h.test/x");
	run_until_done();
	EXPECT_EQ(shown(), "p");
	ASSERT_TRUE(rq->fragment);
	EXPECT_STREQ(rq->fragment, "sec");
	release_url_request(&rq);

	pages["/y"] = redirect("http://h.test/p#!state");
	pages["/p?_escaped_fragment_=state"] = page("crawlable");
	open("http://h.test/y");
	run_until_done();
	EXPECT_EQ(shown(), "crawlable");
}

TEST_F(requests, post_data_after_redirects)
{
	struct row {
		int bug_302;
		int code;
		bool posted_again;
	} rows[] = {{0, 307, true}, {1, 307, false}, {0, 303, false}};
	for (const row &r : rows) {
		http_bugs_bug_302_redirect = r.bug_302;
		script.requests.clear();
		pages["/form"] = redirect("/done", r.code);
		pages["/done"] = page("thanks");
		open("http://h.test/form\001text/plain\n6869");
		run_until_done();
		ASSERT_EQ(script.requests.size(), 2u) << r.code;
		EXPECT_EQ(script.requests[1].substr(0, 5) == "POST ", r.posted_again)
			<< r.bug_302 << " " << r.code;
		release_url_request(&rq);
		kill_all_connections();
		file_cache_shrink(SH_FREE_ALL);
	}
}

const std::string challenge =
	"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Vault\"\r\n"
	"Content-Length: 6\r\n\r\ndenied";

std::string guarded(const std::string &request)
{
	// alice:pw
	if (request.find("Authorization: Basic YWxpY2U6cHc=\r\n") != std::string::npos)
		return page("secret");
	return challenge;
}

TEST_F(requests, a_401_without_a_terminal_or_with_a_url_user_shows_the_answer)
{
	answer_for = [](const std::string &, const std::string &request) { return guarded(request); };
	open("http://h.test/v/x");
	run_until_done();
	EXPECT_EQ(rq->state, RQ_DONE);
	EXPECT_EQ(shown(), "denied");
	release_url_request(&rq);
	open("http://alice:wrong@h.test/v/x", NC_RELOAD, 7);
	run_until_done();
	EXPECT_EQ(rq->state, RQ_DONE);
	EXPECT_EQ(shown(), "denied");
	release_url_request(&rq);
	open("http://alice:pw@h.test/v/x");
	run_until_done();
	EXPECT_EQ(shown(), "secret");
}

// A terminal for the dialogs: it exists, and the last dialog opened is kept.
auth_dialog_data *opened_dialog;
certificate_question *opened_question;
int questions_opened;
int always(uint64_t)
{
	return 1;
}
void keep_dialog(uint64_t, auth_dialog_data *d)
{
	opened_dialog = d;
}
void keep_question(certificate_question *q, const char *, const char *)
{
	opened_question = q;
	questions_opened++;
}
const request_dialog_ops test_dialogs = {always, keep_question, keep_dialog};

TEST_F(requests, the_dialog_sends_the_typed_credential_or_shows_the_answer)
{
	request_dialogs = &test_dialogs;
	answer_for = [](const std::string &, const std::string &request) { return guarded(request); };
	for (bool ok : {false, true}) {
		opened_dialog = nullptr;
		open("http://h.test:8080/v/x", NC_RELOAD, 7);
		for (int i = 0; i < 50 && !opened_dialog; i++)
			pass();
		ASSERT_TRUE(opened_dialog);
		EXPECT_EQ(rq->dialog, RQ_AUTH_DIALOG);
		EXPECT_STREQ(opened_dialog->message, "Enter username for Vault\nat h.test:8080");
		EXPECT_STREQ(opened_dialog->realm, "Vault");
		if (ok) {
			strcpy(opened_dialog->user, "alice");
			strcpy(opened_dialog->password, "pw");
			auth_dialog_ok(opened_dialog);
		} else {
			auth_dialog_cancel(opened_dialog);
		}
		free_auth_dialog_data(opened_dialog);
		run_until_done();
		EXPECT_EQ(rq->state, RQ_DONE);
		EXPECT_EQ(shown(), ok ? "secret" : "denied");
		release_url_request(&rq);
		kill_all_connections();
	}
	// The remembered credential now covers the directory at once.
	script.requests.clear();
	open("http://h.test:8080/v/y", NC_RELOAD, 7);
	run_until_done();
	EXPECT_EQ(shown(), "secret");
	EXPECT_EQ(script.requests.size(), 1u);
}

TEST_F(requests, a_known_realm_of_another_directory_is_tried_without_asking)
{
	answer_for = [](const std::string &, const std::string &request) { return guarded(request); };
	remember_auth_credential("http://h.test/first/", "Vault", "alice", "pw", 0);
	open("http://h.test/second/x");
	run_until_done();
	EXPECT_EQ(shown(), "secret");
	ASSERT_EQ(script.requests.size(), 2u);
	EXPECT_EQ(script.requests[0].find("Authorization"), std::string::npos);
}

// Connections to cert.test fail their certificate check until the host flag waives it.
void cert_handler(connection_record *c)
{
	if (get_host_flags("cert.test") & HOST_FLAG_INVALID_CERTIFICATE) {
		pair_handler(c);
		return;
	}
	set_connection_state(c, S_INVALID_CERTIFICATE);
	kill_connection(c);
}
protocol_function cert_lookup(const char *url)
{
	return strstr(url, "cert.test") ? cert_handler : pair_lookup(url);
}

TEST_F(requests, one_certificate_question_answers_every_request_that_waits_for_it)
{
	request_dialogs = &test_dialogs;
	set_protocol_lookup_for_tests(cert_lookup);
	pages["/one"] = page("1");
	pages["/two"] = page("2");
	questions_opened = 0;
	url_request *second = nullptr;
	open("http://cert.test/one", NC_RELOAD, 7);
	progress_log other;
	open_url_request(7, "http://cert.test/two", nullptr, PRI_MAIN, NC_RELOAD, 0, log_progress,
			 &other, &second);
	passes(5);
	EXPECT_EQ(questions_opened, 1);
	EXPECT_EQ(rq->dialog, RQ_CERTIFICATE_QUESTION);
	EXPECT_EQ(second->dialog, RQ_CERTIFICATE_QUESTION);
	accept_certificate_button(opened_question);
	run_until_done();
	run_until_done(second);
	EXPECT_EQ(shown(), "1");
	EXPECT_EQ(record_data(second->shown), "2");
	EXPECT_TRUE(get_host_flags("cert.test") & HOST_FLAG_INVALID_CERTIFICATE);
	release_url_request(&second);

	// Without a terminal the failure is the result.
	free_host_flags();
	release_url_request(&rq);
	open("http://cert.test/one");
	run_until_done();
	EXPECT_EQ(rq->state, RQ_FAILED);
	EXPECT_EQ(rq->status.state, S_INVALID_CERTIFICATE);
}

TEST_F(requests, a_rejected_question_fails_the_request)
{
	request_dialogs = &test_dialogs;
	set_protocol_lookup_for_tests(cert_lookup);
	open("http://cert.test/one", NC_RELOAD, 7);
	passes(5);
	ASSERT_EQ(rq->dialog, RQ_CERTIFICATE_QUESTION);
	reject_certificate_button(opened_question);
	run_until_done();
	EXPECT_EQ(rq->state, RQ_FAILED);
	EXPECT_TRUE(rq->rejected);
	EXPECT_FALSE(get_host_flags("cert.test") & HOST_FLAG_INVALID_CERTIFICATE);
}

TEST_F(requests, consumed_data_is_let_go_while_a_large_object_arrives)
{
	memory_cache_size = 1048576;
	log.consume = true;
	script.answer = nullptr; // the test writes the answer itself
	open("http://h.test/large");
	for (int i = 0; i < 50 && script.requests.empty(); i++)
		pass();
	ASSERT_EQ(script.requests.size(), 1u);
	const int size = 16 * 1048576;
	scripted_peer::write_all(script.last_fd(),
				 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
	std::string block(65536, 'z');
	for (int sent = 0; sent < size; sent += (int)block.size()) {
		feed(script.last_fd(), block);
		pass();
	}
	run_until_done();
	EXPECT_EQ(rq->state, RQ_DONE);
	EXPECT_EQ(log.consumed, size);
	EXPECT_LT(log.max_cache, 4u * 1048576);
	memory_cache_size = 4194304;
}

// The peer's end of a connection is closed (a cut transfer).
void cut(scripted_peer &script, int fd)
{
	for (peer_end &e : script.ends)
		if (e.fd == fd)
			e.fd = -1;
	close(fd);
}

const std::string first_half = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\nAccept-Ranges: bytes\r\n"
			       "ETag: \"v1\"\r\n\r\n" +
			       std::string(100, 'a');

std::string partial(const std::string &range, const std::string &tag, const std::string &body)
{
	return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range + "\r\nETag: \"" + tag +
	       "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Once bytes have gone to the requester, a cut transfer goes on only as the exact continuation
// of the same object; any other answer to the retry ends the load with the error of the cut.
TEST_F(requests, data_taken_by_the_requester_is_continued_exactly_or_the_load_fails)
{
	struct row {
		const char *name;
		std::string retry_answer;
		bool continues;
	} rows[] = {
		{"a range of the same object", partial("100-199/200", "v1", std::string(100, 'b')), true},
		{"a new body", page(std::string(200, 'c')), false},
		{"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false},
		{"a shorter body", page(std::string(50, 'd')), false},
		{"a range from elsewhere", partial("50-199/200", "v1", std::string(150, 'e')), false},
		{"a range of another version", partial("100-199/200", "v2", std::string(100, 'f')),
		 false},
		{"a range of a longer object", partial("100-299/300", "v1", std::string(200, 'g')),
		 false},
	};
	retries = 3;
	script.answer = nullptr; // the test answers itself
	for (const row &r : rows) {
		log = progress_log();
		log.consume = log.keep_output = true;
		script.requests.clear();
		open("http://h.test/cut");
		for (int i = 0; i < 50 && script.requests.empty(); i++)
			pass();
		ASSERT_EQ(script.requests.size(), 1u) << r.name;
		scripted_peer::write_all(script.last_fd(), first_half);
		for (int i = 0; i < 50 && log.out.size() < 100; i++)
			pass();
		ASSERT_EQ(log.out.size(), 100u) << r.name;
		cut(script, script.last_fd());
		for (int i = 0; i < 50 && script.requests.size() < 2; i++)
			pass();
		ASSERT_EQ(script.requests.size(), 2u) << r.name;
		EXPECT_NE(script.requests[1].find("\r\nRange: bytes=100-\r\nIf-Range: \"v1\"\r\n"),
			  std::string::npos)
			<< r.name << "\n" << script.requests[1];
		scripted_peer::write_all(script.last_fd(), r.retry_answer);
		run_until_done();
		if (r.continues) {
			EXPECT_EQ(rq->state, RQ_DONE) << r.name;
			EXPECT_EQ(log.out, std::string(100, 'a') + std::string(100, 'b')) << r.name;
		} else {
			EXPECT_EQ(rq->state, RQ_ERROR) << r.name;
			EXPECT_EQ(rq->status.state, S_CANT_READ) << r.name;
			EXPECT_EQ(log.out, std::string(100, 'a')) << r.name;
		}
		release_url_request(&rq);
		kill_all_connections();
		script.close_all();
		file_cache_shrink(SH_FREE_ALL);
	}
	// A server that cannot resume is not asked again at all.
	log = progress_log();
	log.consume = log.keep_output = true;
	script.requests.clear();
	open("http://h.test/cut");
	for (int i = 0; i < 50 && script.requests.empty(); i++)
		pass();
	ASSERT_EQ(script.requests.size(), 1u);
	scripted_peer::write_all(script.last_fd(), "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" +
							   std::string(100, 'a'));
	for (int i = 0; i < 50 && log.out.size() < 100; i++)
		pass();
	cut(script, script.last_fd());
	run_until_done();
	EXPECT_EQ(rq->state, RQ_ERROR);
	EXPECT_EQ(rq->status.state, S_CANT_READ);
	EXPECT_EQ(script.requests.size(), 1u);
	EXPECT_EQ(log.out, std::string(100, 'a'));
}

// Through an https proxy the proxy's own answer to CONNECT is never shown as the page: a 407
// keeps only its head for the proxy credential question, anything else fails the forwarding;
// the proxy sets no cookie for the origin.
TEST_F(requests, a_proxy_answer_to_connect_is_never_the_page)
{
	snprintf(https_proxy, sizeof https_proxy, "%s", "p.test:3128");
	const std::string challenge =
		"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"px\"\r\n"
		"Set-Cookie: planted=1\r\nContent-Length: 10\r\n\r\nproxy page";
	std::string answer;
	answer_for = [&](const std::string &, const std::string &request) {
		if (request.find("Proxy-Authorization: Basic YWxpY2U6cHc=\r\n") != std::string::npos)
			return std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 9\r\n\r\nno tunnel");
		return answer;
	};
	for (const std::string &a :
	     {challenge, std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 9\r\n\r\nno tunnel"),
	      std::string("HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/\r\n"
			  "Content-Length: 5\r\n\r\nmoved")}) {
		answer = a;
		script.requests.clear();
		open("https://h.test/x");
		run_until_done();
		ASSERT_FALSE(script.requests.empty());
		EXPECT_EQ(script.requests[0].find("CONNECT h.test:443 HTTP/1.1\r\n"), 0u);
		EXPECT_EQ(rq->state, RQ_ERROR) << a;
		EXPECT_EQ(rq->status.state, S_HTTPS_FWD_ERROR) << a;
		EXPECT_EQ(rq->shown ? record_data(rq->shown) : "", "") << a;
		EXPECT_TRUE(list_empty(*cookie_list_for_tests())) << a;
		release_url_request(&rq);
		kill_all_connections();
	}
	// With a terminal the 407 asks for the proxy's credential, which the next CONNECT carries.
	request_dialogs = &test_dialogs;
	answer = challenge;
	opened_dialog = nullptr;
	script.requests.clear();
	open("https://h.test/x", NC_RELOAD, 7);
	for (int i = 0; i < 50 && !opened_dialog; i++)
		pass();
	ASSERT_TRUE(opened_dialog);
	EXPECT_EQ(opened_dialog->proxy, 1);
	EXPECT_STREQ(opened_dialog->realm, "px");
	strcpy(opened_dialog->user, "alice");
	strcpy(opened_dialog->password, "pw");
	auth_dialog_ok(opened_dialog);
	free_auth_dialog_data(opened_dialog);
	run_until_done();
	ASSERT_EQ(script.requests.size(), 2u);
	EXPECT_EQ(script.requests[1].find("CONNECT h.test:443 HTTP/1.1\r\n"), 0u);
	EXPECT_EQ(rq->status.state, S_HTTPS_FWD_ERROR);
	EXPECT_EQ(rq->shown ? record_data(rq->shown) : "", "");
	https_proxy[0] = 0;
}

// An empty Location names no target: the answer itself is the result, loaded once.
TEST_F(requests, an_empty_location_is_no_redirect)
{
	pages["/e"] = "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 4\r\n\r\nbody";
	open("http://h.test/e");
	run_until_done();
	EXPECT_EQ(rq->state, RQ_DONE);
	EXPECT_EQ(shown(), "body");
	EXPECT_EQ(script.requests.size(), 1u);
	EXPECT_EQ(rq->redirect_count, 0);
}

// The toolkit's own dialogs, whatever the tests above put in place.
const request_dialog_ops *const toolkit_request_dialogs = request_dialogs;

dialog_instance *top_dialog(test_terminal &t)
{
	if (!t.alive())
		return nullptr;
	term_window *w = top_window(t.term);
	return w->handler == dialog_handler ? static_cast<dialog_instance *>(w->data) : nullptr;
}

TEST(request_dialogs, the_terminal_asks_for_the_credential_and_the_certificate)
{
	test_terminal t(80, 25);
	init_codepages();
	const request_dialog_ops *ops = toolkit_request_dialogs;
	EXPECT_TRUE(ops->terminal_exists(t.serial));
	EXPECT_FALSE(ops->terminal_exists(t.serial + 1000));

	// The authentication dialog: the message, a user field and a password field.
	auth_dialog_data *d = mem_calloc<auth_dialog_data>();
	d->title = TEXT_(T_AUTHORIZATION_REQUIRED);
	d->realm = heap_copy_string("Vault");
	d->message = heap_copy_string("Enter username for Vault\nat h.test:8080");
	d->request_serial = (uint64_t)-1; // no such request: the answer only closes the dialog
	ops->show_auth_dialog(t.serial, d);
	dialog_instance *dlg = top_dialog(t);
	ASSERT_TRUE(dlg);
	EXPECT_EQ(dlg->desc->title, TEXT_(T_AUTHORIZATION_REQUIRED));
	EXPECT_NE(t.row_text(dlg->y + 3).find("Enter username for Vault"), std::string::npos);
	EXPECT_NE(t.row_text(dlg->y + 4).find("at h.test:8080"), std::string::npos);
	EXPECT_EQ(dlg->states[1].control->type, D_FIELD_PASS);
	for (char c : std::string("alice"))
		t.key(c);
	t.key(KBD_TAB);
	for (char c : std::string("pw"))
		t.key(c);
	EXPECT_STREQ(dlg->states[0].edited, "alice");
	EXPECT_NE(t.row_text(dlg->states[1].y).find("** "), std::string::npos);
	EXPECT_EQ(t.row_text(dlg->states[1].y).find("pw"), std::string::npos);
	t.key(KBD_ENTER);
	EXPECT_FALSE(top_dialog(t)); // the data went with the dialog (the leak check sees it)

	// The certificate question: "Yes" adds the host's waiver; the focus starts on "No", so
	// Enter, like Esc, refuses.
	free_host_flags();
	for (int answer_with : {(int)'y', (int)KBD_ENTER, (int)KBD_ESC, 0}) {
		certificate_question *q = mem_calloc<certificate_question>();
		init_list(q->list);
		q->terminal_serial = t.serial;
		q->host = heap_copy_string("cert.test");
		q->host_flag = HOST_FLAG_INVALID_CERTIFICATE;
		q->state = S_INVALID_CERTIFICATE;
		ops->show_certificate_question(q, connection_state_text(S_INVALID_CERTIFICATE),
					       "The server cert.test doesn't have a valid certificate.");
		dlg = top_dialog(t);
		ASSERT_TRUE(dlg);
		EXPECT_EQ(message_box_is_open(t.term, connection_state_text(S_INVALID_CERTIFICATE),
					      nullptr, nullptr),
			  1);
		if (!answer_with) {
			free_terminal(t.term); // closed without an answer: the question goes too
			break;
		}
		t.key(answer_with);
		EXPECT_FALSE(top_dialog(t));
		EXPECT_EQ((get_host_flags("cert.test") & HOST_FLAG_INVALID_CERTIFICATE) != 0,
			  answer_with == 'y');
		free_host_flags();
	}
}

} // namespace
} // namespace http_test
