// Per-thread work objects of the envelope (cipher contexts, batch managers, work areas)
// are made on a thread's first use and never freed: a thread-local destructor can run
// after the thread's storage is gone where thread-local storage is emulated (mingw), and
// the threads that seal are few and long-lived. Handing such an object here keeps it
// reachable for the life of the process, so a thread that ends leaves no leak behind and a
// thread still sealing while the process ends never meets a freed object.
#pragma once

void keep_for_process(const void* object);
