// The update worker's record as the file and message targets start every input: emptied,
// with its data folder an empty folder of this fuzzing process's own and no socket.
#pragma once

void fuzz_worker_start();
// Releases what an input left in the record (entries, buffers, lists).
void fuzz_worker_end();
