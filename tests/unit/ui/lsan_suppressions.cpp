// fontconfig keeps a few blocks of its own for the life of the process (its configuration
// and language caches), which the leak checker would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
