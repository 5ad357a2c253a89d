// The kinds of store and cache problems, their names and their bookkeeping.
#include "store_problem.h"

const char* const STORE_PROBLEM_NAMES[STORE_PROBLEMS] = {
    "unreachable", "no_bucket", "no_release", "broken_current", "manifest_refused", "error_answer",
    "disk_full",   "no_room", "release_refused", "no_room_for_release",
};

const char* const STORE_PROBLEM_TITLES[STORE_PROBLEMS] = {
    "the store cannot be reached",
    "the store has no such bucket",
    "the store holds no release (no current): publish one",
    "the store's current does not name a manifest",
    "the manifest the store's current names is refused",
    "the store answers with an error",
    "the cache's disk is full",
    "a file is larger than the whole cache (--cache-bytes)",
    "a new release is refused: one of its files is missing from the store or does not match its identity",
    "a new release is refused: the cache has no room for its files beside those served (--cache-bytes)",
};

void store_problem_set(StoreProblems* p, StoreProblem kind, const std::string& text) {
  StoreProblemState& k = p->kinds[kind];
  k.now = true;
  k.seen++;
  k.text = text;
  p->last = kind;
}

void store_problem_clear(StoreProblems* p, StoreProblem kind) { p->kinds[kind].now = false; }

void store_problem_clear_release(StoreProblems* p) {
  for (StoreProblem kind : {STORE_NO_BUCKET, STORE_NO_RELEASE, STORE_BROKEN_CURRENT, STORE_MANIFEST_REFUSED,
                            STORE_RELEASE_REFUSED, STORE_NO_ROOM_FOR_RELEASE})
    store_problem_clear(p, kind);
}
