// Leaks the sanitizer build must not blame on this program.
//
// libcurl, loaded at run time for the health check, brings OpenSSL, whose
// per-thread state is sometimes still held by a worker thread of the
// library when a test ends: reported once in 50 runs as 904 bytes from
// CRYPTO_zalloc. It is OpenSSL's, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
