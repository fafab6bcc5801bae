// The TLS layer on OpenSSL 3.
#include "net/https.h"

#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "config/options.h"
#include "dos/dos.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/http_request.h"
#include "protocols/http_response.h"
#include "runtime/error.h"
#include "runtime/lists.h"
#include "runtime/select.h"
#include "runtime/string.h"

// A connection's TLS object.
struct tls_connection {
	SSL *ssl;
};

int tls_passphrase_asked;

static SSL_CTX *context;

// A certificate that failed the checks for a host, and whether the user accepted it.
struct certificate_waiver {
	list_head list;
	char *host;
	unsigned char fingerprint[32]; // SHA-256 of the certificate (zeros: none was sent)
	int accepted;
};
static list_head waivers = {&waivers, &waivers};

void https_protocol_handler(connection_record *c)
{
	if (!c->tls)
		c->tls = TLS_WANTED;
	http_protocol_handler(c);
}

// ---- the context ----

// The seed file of the library and the seed material of the DOS layer. The material gets no
// entropy credit: the library seeds itself from the system.
static void seed_random_pool()
{
	char name[1024];
	const char *file = RAND_file_name(name, sizeof name);
	// This library has no entropy-gathering daemon interface: that step always fails, and the
	// seed file is read.
	if (file && RAND_load_file(file, -1) > 0)
		RAND_write_file(file);
	unsigned char *block;
	size_t length;
	collect_random_seed(&block, &length);
	RAND_add(block, (int)length, 0);
	mem_free(block);
	ERR_clear_error();
}

// "orvik.crt" in the folder of the program's own path.
static char *ca_file_name()
{
	const char *path = program_path();
	const char *end = path;
	for (const char *p = path; *p; p++)
		if (*p == '/' || *p == '\\')
			end = p + 1;
	int length;
	char *name = str_new(&length);
	str_add_bytes(&name, &length, path, (size_t)(end - path));
	str_add(&name, &length, "orvik.crt");
	return name;
}

static int create_context()
{
	seed_random_pool();
	if (!OPENSSL_init_ssl(0, nullptr))
		return -1;
	context = SSL_CTX_new(TLS_client_method());
	if (!context) {
		ERR_clear_error();
		return -1;
	}
	// A peer that closes without close_notify ends the data.
	SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
	char *ca = ca_file_name();
	if (SSL_CTX_load_verify_locations(context, ca, nullptr) != 1)
		SSL_CTX_set_default_verify_paths(context);
	mem_free(ca);
	SSL_CTX_set_default_passwd_cb(context, tls_supply_passphrase);
	ERR_clear_error();
	return 0;
}

tls_connection *tls_create_ssl()
{
	if (!context && create_context())
		return nullptr;
	SSL *ssl = SSL_new(context);
	if (!ssl) {
		ERR_clear_error();
		return nullptr;
	}
	tls_connection *tls = mem_calloc<tls_connection>();
	tls->ssl = ssl;
	free_tls_object = tls_free_connection;
	http_tls_description = tls_describe_connection;
	return tls;
}

void tls_free_connection(tls_connection *tls)
{
	SSL_free(tls->ssl);
	mem_free(tls);
}

void tls_free_context()
{
	while (!list_empty(waivers)) {
		certificate_waiver *w = list_record<certificate_waiver>(waivers.next);
		del_from_list(list_links(w));
		mem_free(w->host);
		mem_free(w);
	}
	if (!context)
		return;
	SSL_CTX_free(context);
	context = nullptr;
}

int tls_load_certificate_file(tls_connection *tls, const char *file)
{
	int r = SSL_use_certificate_file(tls->ssl, file, SSL_FILETYPE_PEM);
	ERR_clear_error();
	return r == 1 ? 0 : -1;
}

int tls_load_key_file(tls_connection *tls, const char *file)
{
	int r = SSL_use_PrivateKey_file(tls->ssl, file, SSL_FILETYPE_PEM);
	ERR_clear_error();
	return r == 1 ? 0 : -1;
}

int tls_supply_passphrase(char *buffer, int size, int, void *)
{
	tls_passphrase_asked = 1;
	if (size <= 0)
		return 0;
	size_t n = strlen(ssl_client_cert_password);
	if (n > (size_t)size)
		n = (size_t)size;
	memcpy(buffer, ssl_client_cert_password, n);
	return (int)n;
}

const char *tls_version_text()
{
	return OpenSSL_version(OPENSSL_VERSION);
}

// ---- names ----

int tls_host_matches_pattern(const char *pattern, const char *host)
{
	size_t pl = strlen(pattern), hl = strlen(host);
	if (pl && pattern[pl - 1] == '.')
		pl--;
	if (hl && host[hl - 1] == '.')
		hl--;
	const char *star = static_cast<const char *>(memchr(pattern, '*', pl));
	if (!star)
		return pl == hl && !differs_nocase(pattern, host, pl) ? 0 : -1;
	if (pl > hl)
		return -1;
	size_t before = (size_t)(star - pattern), after = pl - before - 1;
	if (memchr(pattern, '.', before) || memchr(star + 1, '*', after))
		return -1;
	if (differs_nocase(pattern, host, before) || differs_nocase(star + 1, host + hl - after, after))
		return -1;
	// What the "*" covers: at least one character, and no ".".
	if (memchr(host + before, '.', hl - before - after))
		return -1;
	return 0;
}

// The host of the connection's URL (of the target of a "proxy://" URL); new text or none.
static char *connection_host(connection_record *c, bool drop_final_dot)
{
	char *host = url_host(strip_proxy_prefix(c->url));
	if (!host)
		return nullptr;
	size_t n = strlen(host);
	if (drop_final_dot && n && host[n - 1] == '.')
		host[n - 1] = 0;
	return host;
}

// Whether the host text is a numeric address (brackets of IPv6 allowed); its bytes into address.
static int numeric_host(const char *host, unsigned char address[16])
{
	if (!parse_ipv4_address(host, address))
		return 4;
	size_t n = strlen(host);
	if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
		char *inner = heap_copy_bytes(host + 1, n - 2);
		int r = parse_ipv6_address(inner, address, nullptr);
		mem_free(inner);
		return r ? 0 : 16;
	}
	return parse_ipv6_address(host, address, nullptr) ? 0 : 16;
}

// The pattern in an ASN.1 text matches the host; texts with an embedded NUL never match.
static bool text_matches(const unsigned char *data, int length, const char *host)
{
	if (length < 0 || memchr(data, 0, (size_t)length))
		return false;
	char *pattern = heap_copy_bytes(data, (size_t)length);
	bool match = !tls_host_matches_pattern(pattern, host);
	mem_free(pattern);
	return match;
}

// The subject's last commonName matches the host.
static bool common_name_matches(X509 *certificate, const char *host)
{
	X509_NAME *subject = X509_get_subject_name(certificate);
	int last = -1;
	for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;)
		last = i;
	if (last < 0)
		return false;
	ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
	if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING)
		return text_matches(ASN1_STRING_get0_data(value), ASN1_STRING_length(value), host);
	unsigned char *utf8 = nullptr;
	int length = ASN1_STRING_to_UTF8(&utf8, value);
	bool match = length >= 0 && text_matches(utf8, length, host);
	if (utf8)
		OPENSSL_free(utf8);
	return match;
}

int tls_check_certificate(tls_connection *tls, const char *host_name)
{
	if (SSL_get_verify_result(tls->ssl) != X509_V_OK)
		return S_INVALID_CERTIFICATE;
	X509 *certificate = SSL_get1_peer_certificate(tls->ssl);
	if (!certificate)
		return S_INVALID_CERTIFICATE;
	// A bracketed IPv6 host is compared without its brackets.
	size_t n = strlen(host_name);
	char *host = n >= 2 && host_name[0] == '[' && host_name[n - 1] == ']'
			     ? heap_copy_bytes(host_name + 1, n - 2)
			     : heap_copy_string(host_name);
	unsigned char address[16];
	int address_length = numeric_host(host, address);

	bool matched = false, named = false;
	GENERAL_NAMES *names = static_cast<GENERAL_NAMES *>(
		X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
	for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !matched; i++) {
		const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
		if (name->type == GEN_DNS) {
			named = true;
			const ASN1_IA5STRING *text = name->d.dNSName;
			matched = !address_length &&
				  text_matches(ASN1_STRING_get0_data(text), ASN1_STRING_length(text), host);
		} else if (name->type == GEN_IPADD) {
			named = true;
			const ASN1_OCTET_STRING *ip = name->d.iPAddress;
			matched = address_length && ASN1_STRING_length(ip) == address_length &&
				  !memcmp(ASN1_STRING_get0_data(ip), address, (size_t)address_length);
		} else if (name->type == GEN_URI) {
			named = true;
		}
	}
	if (names)
		GENERAL_NAMES_free(names);
	if (!named)
		matched = common_name_matches(certificate, host);
	X509_free(certificate);
	mem_free(host);
	ERR_clear_error();
	return matched ? 0 : S_INVALID_CERTIFICATE;
}

// ---- ciphers ----

int tls_cipher_is_weak(int secret_bits, const char *name, int version)
{
	if (version == SSL2_VERSION || version == SSL3_VERSION)
		return 1;
	if (secret_bits < 112)
		return 1;
	return name && strstr(name, "RC4-") ? 1 : 0;
}

int tls_check_cipher(tls_connection *tls)
{
	const SSL_CIPHER *cipher = SSL_get_current_cipher(tls->ssl);
	int bits = cipher ? SSL_CIPHER_get_bits(cipher, nullptr) : 0;
	const char *name = cipher ? SSL_CIPHER_get_name(cipher) : nullptr;
	return tls_cipher_is_weak(bits, name, SSL_version(tls->ssl)) ? S_INSECURE_CIPHER : 0;
}

char *tls_describe_connection(tls_connection *tls)
{
	const SSL_CIPHER *cipher = SSL_get_current_cipher(tls->ssl);
	int length;
	char *text = str_new(&length);
	if (!cipher)
		return text;
	str_add_num(&text, &length, SSL_CIPHER_get_bits(cipher, nullptr));
	str_add(&text, &length, "-bit");
	const char *version = SSL_CIPHER_get_version(cipher);
	if (version && *version) {
		str_add_char(&text, &length, ' ');
		str_add(&text, &length, version);
	}
	const char *name = SSL_CIPHER_get_name(cipher);
	if (name && *name) {
		str_add_char(&text, &length, ' ');
		str_add(&text, &length, name);
	}
	return text;
}

// ---- reads and writes ----

// Classifies a failed call. The error queue was cleared before it.
static ssize_t io_failure(tls_connection *tls, int result, int wanted, int *state)
{
	int saved_errno = errno;
	int e = SSL_get_error(tls->ssl, result);
	ERR_clear_error();
	if (e == wanted)
		return TLS_IO_WAIT;
	if (e == SSL_ERROR_ZERO_RETURN)
		return TLS_IO_END;
	if (e == SSL_ERROR_SYSCALL) {
		if (!saved_errno)
			return TLS_IO_END;
		*state = errno_to_state(saved_errno);
		return TLS_IO_ERROR;
	}
	return TLS_IO_FATAL;
}

ssize_t tls_read(tls_connection *tls, void *buffer, size_t length, int *state)
{
	ERR_clear_error();
	errno = 0;
	int n = length > 2147483647 ? 2147483647 : (int)length;
	int r = SSL_read(tls->ssl, buffer, n);
	if (r > 0)
		return r;
	return io_failure(tls, r, SSL_ERROR_WANT_READ, state);
}

ssize_t tls_write(tls_connection *tls, const void *data, size_t length, int *state)
{
	ERR_clear_error();
	errno = 0;
	int n = length > 2147483647 ? 2147483647 : (int)length;
	int r = SSL_write(tls->ssl, data, n);
	if (r > 0)
		return r;
	return io_failure(tls, r, SSL_ERROR_WANT_WRITE, state);
}

int tls_has_pending(tls_connection *tls)
{
	return SSL_has_pending(tls->ssl);
}

// ---- the handshake ----

// Continues the handshake: the wanted direction's handler, the checks when it is done, the
// downgrade logic on a failure. The state "SSL negotiation" is set on the first step only.
static void continue_handshake(connection_record *c, bool first)
{
	int s = *c->attempt->socket_slot;
	ERR_clear_error();
	int r = SSL_connect(c->tls->ssl);
	if (r == 1) {
		set_handlers(s, nullptr, nullptr, nullptr);
		connection_established(c);
		return;
	}
	int e = SSL_get_error(c->tls->ssl, r);
	ERR_clear_error();
	if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
		if (e == SSL_ERROR_WANT_READ)
			set_handlers(s, tls_handshake_step, nullptr, c);
		else
			set_handlers(s, nullptr, tls_handshake_step, c);
		if (first)
			set_connection_state(c, S_SSL_NEG);
		return;
	}
	set_handlers(s, nullptr, nullptr, nullptr);
	tls_handshake_failed(c);
}

void tls_start_connection(connection_record *c)
{
	tls_connection *tls = tls_create_ssl();
	if (!tls) {
		tls_handshake_failed(c);
		return;
	}
	c->tls = tls;
	if (!only_proxies) {
		// A file that does not load does not stop the connection: the server may refuse it.
		if (*ssl_client_cert_key && tls_load_key_file(tls, ssl_client_cert_key)) {
		}
		if (*ssl_client_cert_crt && tls_load_certificate_file(tls, ssl_client_cert_crt)) {
		}
	}
	if (SSL_set_fd(tls->ssl, *c->attempt->socket_slot) != 1) {
		ERR_clear_error();
		tls_handshake_failed(c);
		return;
	}
	// Downgrades: 1 caps the protocol at TLS 1.2, 2 at TLS 1.1, 3 at TLS 1.0, each with the
	// fallback signalling value.
	static const int caps[] = {0, TLS1_2_VERSION, TLS1_1_VERSION, TLS1_VERSION};
	if (c->tls_downgrade > 0) {
		int n = c->tls_downgrade > 3 ? 3 : c->tls_downgrade;
		SSL_set_max_proto_version(tls->ssl, caps[n]);
		SSL_set_mode(tls->ssl, SSL_MODE_SEND_FALLBACK_SCSV);
	}
	if (only_proxies || fake_firefox)
		SSL_set_options(tls->ssl, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
	char *host = connection_host(c, true);
	unsigned char address[16];
	if (host && *host && host[0] != '[' && !numeric_host(host, address))
		SSL_set_tlsext_host_name(tls->ssl, host);
	if (host)
		mem_free(host);
	ERR_clear_error();
	continue_handshake(c, true);
}

void tls_handshake_step(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	arm_connection_timeout(c);
	continue_handshake(c, false);
}

void tls_handshake_failed(connection_record *c)
{
	connect_attempt *a = c->attempt;
	int downgrade = c->tls_downgrade + 1;
	// Without an address list of its own (a socket that was already open, a proxy tunnel) or
	// behind a SOCKS proxy the same address cannot simply be connected again: the connection
	// is tried again as a whole, with the new downgrade count.
	if (!a->addresses.count || c->socks_proxy[0]) {
		c->tls_downgrade = downgrade > 3 ? 0 : downgrade;
		connect_attempt_failed(c, S_SSL_ERROR, 0);
		return;
	}
	if (downgrade <= 3) {
		c->tls_downgrade = downgrade;
		connect_attempt_failed(c, S_SSL_ERROR, 1);
		return;
	}
	c->tls_downgrade = 0;
	connect_attempt_failed(c, S_SSL_ERROR, 0);
}

// ---- the checks ----

static certificate_waiver *find_waiver(const char *host, const unsigned char *fingerprint,
				       int accepted)
{
	foreach_record(certificate_waiver, w, waivers)
		if (w->accepted == accepted && !strcmp_nocase(w->host, host) &&
		    (!fingerprint || !memcmp(w->fingerprint, fingerprint, sizeof w->fingerprint)))
			return w;
	return nullptr;
}

static void certificate_fingerprint(tls_connection *tls, unsigned char fingerprint[32])
{
	memset(fingerprint, 0, 32);
	X509 *certificate = SSL_get1_peer_certificate(tls->ssl);
	if (!certificate)
		return;
	unsigned int length = 32;
	if (X509_digest(certificate, EVP_sha256(), fingerprint, &length) != 1)
		memset(fingerprint, 0, 32);
	X509_free(certificate);
	ERR_clear_error();
}

// Whether a failed certificate is waived for the host. The host flag that the user's "Yes" to
// the certificate question sets stands for the certificate that was refused last for the host;
// any other certificate is refused again and becomes the one that a new "Yes" accepts.
static bool certificate_waived(tls_connection *tls, const char *host)
{
	unsigned char fingerprint[32];
	certificate_fingerprint(tls, fingerprint);
	if (find_waiver(host, fingerprint, 1))
		return true;
	certificate_waiver *refused = find_waiver(host, nullptr, 0);
	if (refused && (get_host_flags(host) & HOST_FLAG_INVALID_CERTIFICATE) &&
	    !memcmp(refused->fingerprint, fingerprint, sizeof fingerprint)) {
		refused->accepted = 1;
		return true;
	}
	if (!refused) {
		refused = mem_calloc<certificate_waiver>();
		refused->host = heap_copy_string(host);
		add_to_list(waivers, list_links(refused));
	}
	memcpy(refused->fingerprint, fingerprint, sizeof fingerprint);
	clear_host_flags(host, HOST_FLAG_INVALID_CERTIFICATE);
	return false;
}

int tls_check_connection(connection_record *c)
{
	if (!ssl_certificates)
		return 0;
	char *host = connection_host(c, false);
	if (!host)
		host = heap_copy_string("");
	bool warn = ssl_certificates == 1;
	int state = 0;
	if (tls_check_certificate(c->tls, host) && !(warn && certificate_waived(c->tls, host)))
		state = S_INVALID_CERTIFICATE;
	else if (c->tls_downgrade > 0 &&
		 !(warn && (get_host_flags(host) & HOST_FLAG_DOWNGRADED_TLS)))
		state = S_DOWNGRADED_METHOD;
	else if (tls_check_cipher(c->tls) &&
		 !(warn && (get_host_flags(host) & HOST_FLAG_INSECURE_CIPHER)))
		state = S_INSECURE_CIPHER;
	mem_free(host);
	if (!state)
		return 0;
	end_connection(c, state);
	return -1;
}
