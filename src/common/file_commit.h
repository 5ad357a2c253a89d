// The file commit guard: the update worker marks the time it spends writing the client's
// files, and the status window, told that the session is ending, holds the end while a
// commit finishes and keeps the worker from starting another until the end is called off.
#pragma once
#include <cstdint>

// Worker side.
// Waits while the session is ending (a stopped worker starts no commit), then marks a
// commit as running.
void file_commit_begin();
void file_commit_end();
// True while the session is ending: a running commit leaves its file unwritten and stops.
bool file_commit_should_stop();

// Window side.
// The session is ending: no new commit starts. Returns true when a commit is running now.
bool file_commit_hold();
// Waits (through the clock seam) until no commit runs, at most max_ms. True when none runs.
bool file_commit_wait(uint32_t max_ms);
// The end was called off: commits may run again.
void file_commit_release();

// Back to the first state, for tests that run several sessions in one process.
void file_commit_reset();
