// A library for the loading tests: one exported function with a known answer.
extern "C" int sample_answer() { return 42; }
