// Built into the host only under the sanitizers. Fontconfig keeps a few allocations for the life of the process,
// which Qt's font database (the setup sheet) never hands back; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
