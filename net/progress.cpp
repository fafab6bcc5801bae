// Retries, the receive time-out, transfer progress and the detaching of downloads.
#include <cstring>

#include "net/cache.h"
#include "config/options.h"
#include "net/sched.h"
#include "net/sched_internal.h"
#include "net/states.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"

// Set while the first tick of a transfer runs: it counts but does not notify.
static int first_progress_tick;

// ---- Retries ----

static int attempts_allowed()
{
	return retries ? retries : 1000;
}

int connection_may_retry(connection_record *c)
{
	if (c->unrestartable == UNRESTARTABLE_POST)
		return 0;
	// Once data has gone to a requester, an attempt that cannot continue it exactly would
	// splice two answers.
	if (c->consumed && !connection_can_resume(c))
		return 0;
	return c->tries + 1 < attempts_allowed();
}

// The attempt after the current one would be the last: no attempt would be allowed after it
// (this also holds during the last attempt itself, and when no retry is allowed at all), or the
// current attempt is the tenth or later.
int is_final_attempt(connection_record *c)
{
	if (c->unrestartable == UNRESTARTABLE_POST)
		return 1;
	return c->tries + 2 >= attempts_allowed() || c->tries + 1 >= 10;
}

void retry_after_error(connection_record *c)
{
	if (c->running)
		halt_connection(c);
	if (connection_may_retry(c)) {
		c->tries++;
		c->prev_error = c->state;
		start_connection(c);
	} else {
		drop_connection(c);
		defer_queue_run();
	}
}

// ---- Receive time-out ----

static int64_t half_timeout_ms(connection_record *c)
{
	int seconds = c->unrestartable ? unrestartable_receive_timeout : receive_timeout;
	return (int64_t)seconds * 500;
}

void stop_receive_timer(connection_record *c)
{
	if (c->receive_timer) {
		remove_timer(c->receive_timer);
		c->receive_timer = nullptr;
	}
}

static void connection_timed_out(void *data)
{
	connection_record *c = static_cast<connection_record *>(data);
	c->receive_timer = nullptr;
	set_connection_state(c, S_TIMEOUT);
	if (c->dns)
		kill_connection(c);
	else
		retry_after_error(c);
}

static void connection_timeout_half(void *data)
{
	connection_record *c = static_cast<connection_record *>(data);
	c->receive_timer = add_timer(half_timeout_ms(c), connection_timed_out, c);
}

void arm_connection_timeout(connection_record *c)
{
	stop_receive_timer(c);
	c->receive_timer = add_timer(half_timeout_ms(c), connection_timeout_half, c);
}

// ---- Transfer progress ----

void stop_transfer_progress(connection_record *c)
{
	if (c->progress.timer) {
		remove_timer(c->progress.timer);
		c->progress.timer = nullptr;
	}
}

static void progress_timer_fired(void *data)
{
	connection_record *c = static_cast<connection_record *>(data);
	c->progress.timer = nullptr;
	transfer_progress_tick(c);
}

void transfer_progress_tick(void *data)
{
	connection_record *c = static_cast<connection_record *>(data);
	transfer_progress *p = &c->progress;
	int64_t elapsed = now_ms() - p->last_sample_ms;
	if (too_large_for_background(c))
		defer_queue_run();
	if (c->state > 0) {
		p->position = c->received;
		p->expected_size = c->expected_length;
		if (p->expected_size >= 0 && p->expected_size < c->data_offset)
			p->expected_size = c->data_offset;
		p->start_offset = c->data_offset;
		p->window_ms += elapsed;
		while (p->window_ms >= 10000) {
			p->bytes_in_window -= p->per_second[0];
			memmove(p->per_second, p->per_second + 1, 9 * sizeof p->per_second[0]);
			p->per_second[9] = 0;
			p->window_ms -= 1000;
		}
		int64_t growth = p->position - p->last_position;
		p->per_second[9] += growth;
		p->bytes_in_window += growth;
		p->last_position = p->position;
		p->elapsed_ms += elapsed;
	}
	p->last_sample_ms += elapsed;
	stop_transfer_progress(c);
	p->timer = add_timer(1000, progress_timer_fired, c);
	if (!first_progress_tick)
		notify_connection_status(c);
}

int64_t transfer_average_speed(const transfer_progress *p)
{
	int64_t elapsed = p->elapsed_ms / 100 * 100;
	return elapsed > 0 ? p->position * 1000 / elapsed : 0;
}

int start_transfer_progress(connection_record *c)
{
	transfer_progress *p = &c->progress;
	if (!p->valid) {
		memset(p, 0, sizeof *p);
		p->valid = 1;
		p->expected_size = -1;
	}
	p->last_sample_ms = now_ms();
	p->last_position = p->position;
	uint64_t serial = c->serial;
	first_progress_tick = 1;
	transfer_progress_tick(c);
	first_progress_tick = 0;
	return connection_exists(c, serial);
}

// ---- Detaching ----

int connection_can_resume(connection_record *c)
{
	// Restarting at an offset would send POST data again, or, from a server that cannot
	// resume, write the object's start at the offset.
	if (c->unrestartable)
		return 0;
	const char *url = c->url;
	auto has_prefix = [](const char *text, const char *prefix) {
		return !differs_nocase(text, prefix, strlen(prefix));
	};
	if (has_prefix(url, "ftp://"))
		return 1;
	if (has_prefix(url, "http://") || has_prefix(url, "https://") || has_prefix(url, "proxy://"))
		return !c->cached || !c->cached->head || head_has_line(c->cached->head, "Accept-Ranges");
	return 0;
}

void detach_transfer(load_status *status, int64_t position, int own_references)
{
	if (status->state < 0)
		return;
	connection_record *c = status->connection;
	if (!c || !c->cached)
		return;
	if (position > c->consumed)
		c->consumed = position;
	cache_record *record = c->cached;
	if (!c->detached) {
		int64_t size = c->expected_length >= 0 ? c->expected_length : c->data_offset;
		int large = size >= memory_cache_size / 4;
		if (!large && !(connection_can_resume(c) && c->data_offset < position))
			return;
		int requesters = 0;
		for (int i = 0; i < PRI_CANCEL; i++)
			requesters += c->requesters[i];
		if (!requesters)
			internal_error("detaching free connection");
		// Shared with another requester or held by anybody else: the data stays whole.
		if (requesters != 1 || record->refcount > own_references)
			return;
		call_cache_shrinkers(SH_CHECK_QUOTA, 0);
		cache_make_private(record);
		c->detached = DETACH_PRIVATE;
	}
	cache_free_below(record, (int32_t)position);
	if (c->detached == DETACH_PRIVATE && position > c->data_offset && connection_can_resume(c)) {
		c->detached = DETACH_RESTARTED;
		c->data_offset = position;
		if (c->running) {
			halt_connection(c);
			start_connection(c);
		}
	}
}
