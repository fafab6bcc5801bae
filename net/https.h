// The TLS layer on OpenSSL: one client context made at the first use, a TLS object per
// connection, the non-blocking handshake driven by the event loop, stepwise protocol downgrades
// after failed handshakes, the certificate, host-name and cipher checks with the user's policy
// and per-host waivers, the client certificate with its pass phrase, reads and writes for the
// buffered I/O of net/connect.h, and the description of a TLS connection kept with an object.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct connection_record;
struct tls_connection;

// The protocol handler of "https": the connection wants TLS, then it goes on as HTTP.
void https_protocol_handler(connection_record *c);

// Set whenever the library asks for the client key's pass phrase; the option dialog's check of
// a key file reads and clears it.
extern int tls_passphrase_asked;

// The context (made on first use) and a new TLS object of it; none on failure.
[[nodiscard]] tls_connection *tls_create_ssl();
// Frees the context and the remembered certificate waivers (nothing when there is none).
void tls_free_context();
// Frees a TLS object (the socket stays open).
void tls_free_connection(tls_connection *tls);
// Loads a PEM certificate or key file into the object: 0, or -1 after a failure.
int tls_load_certificate_file(tls_connection *tls, const char *file);
int tls_load_key_file(tls_connection *tls, const char *file);

// The library's pass-phrase callback: sets tls_passphrase_asked and copies the configured pass
// phrase into the buffer (cut to its size, no NUL); answers the bytes copied.
int tls_supply_passphrase(char *buffer, int size, int flags, void *data);

// 0, or S_INVALID_CERTIFICATE when the peer's certificate is unverified or not for the host.
[[nodiscard]] int tls_check_certificate(tls_connection *tls, const char *host);
// 0 when the certificate name pattern (one "*" in the first label) matches the host, else -1.
[[nodiscard]] int tls_host_matches_pattern(const char *pattern, const char *host);
// 0, or S_INSECURE_CIPHER for the connection's protocol version and current cipher.
[[nodiscard]] int tls_check_cipher(tls_connection *tls);
// The rule of tls_check_cipher: 1 for SSL 2 or 3, fewer than 112 secret bits, or an RC4 cipher.
[[nodiscard]] int tls_cipher_is_weak(int secret_bits, const char *name, int version);

// Connection steps, called by the connection layer: the set-up and handshake once the TCP
// connection (and any SOCKS step) stands; the handler that continues the handshake; the
// downgrade logic after a failed handshake; the checks of a finished handshake (0, or -1 when
// they ended the connection).
void tls_start_connection(connection_record *c);
void tls_handshake_step(void *connection);
void tls_handshake_failed(connection_record *c);
[[nodiscard]] int tls_check_connection(connection_record *c);

// Results of tls_read and tls_write other than a byte count above 0.
enum {
	TLS_IO_END = 0,	   // read: the end of the stream; write: nothing written
	TLS_IO_WAIT = -1,  // the library waits for the socket in the same direction
	TLS_IO_ERROR = -2, // a system error: *state holds its connection state (retry)
	TLS_IO_FATAL = -3, // any other error: "SSL error" (the connection is killed)
};
[[nodiscard]] ssize_t tls_read(tls_connection *tls, void *buffer, size_t length, int *state);
[[nodiscard]] ssize_t tls_write(tls_connection *tls, const void *data, size_t length, int *state);
// Whether the library holds input that the socket no longer shows as readable.
[[nodiscard]] int tls_has_pending(tls_connection *tls);

// "bits-bit version cipher" of the connection (a part the library does not give left out with
// its blank): a new text for the cache record's tls_info.
[[nodiscard]] char *tls_describe_connection(tls_connection *tls);
// The library's version text.
const char *tls_version_text();
