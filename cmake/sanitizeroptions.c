/* The AddressSanitizer options of every program of a sanitizer build: the
 * tests, dbtool, the reference service and the example hosts.
 *
 * allocator_may_return_null: an allocation that cannot be had returns null,
 * as glibc's malloc does, so that the library's out-of-memory path (Qt
 * throws std::bad_alloc) runs under AddressSanitizer too instead of ending
 * the process.
 *
 * intercept_tls_get_addr=0: with glibc 2.36 (Debian 12) the runtimes of GCC 12
 * and clang 14 record a bogus range for the dynamic TLS block of a library
 * loaded at run time (libspdlog, loaded with the log library; "DTLS 9 at
 * 0x464-0x1000001566" under the C locale) and LeakSanitizer crashes on it at
 * exit ("Tracer caught signal 11"). Leaks are still found; the TLS blocks of
 * libraries loaded with dlopen are not scanned as roots. */
__attribute__((visibility("default"))) const char* __asan_default_options(void)
{
    return "allocator_may_return_null=1:intercept_tls_get_addr=0";
}
