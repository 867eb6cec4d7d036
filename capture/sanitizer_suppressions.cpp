// Built into the host only under the sanitizers: allocations that libraries underneath keep for the life of the
// process and never hand back, which are not ours to free. Fontconfig's (Qt's font database, for the setup
// sheet), Qt's VNC platform's (its server and screen outlive the application object), and psqlODBC's (a
// statement that fails on the server, and its character conversions).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libqvnc.so\nleak:psqlodbcw.so\nleak:iconv_open\n";
}
