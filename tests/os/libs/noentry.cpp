// A library with no entry the program looks for.
extern "C" __attribute__((visibility("default"))) int NoentryAnswer() { return 42; }
