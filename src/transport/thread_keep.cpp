#include "thread_keep.h"

#include <mutex>
#include <vector>

void keep_for_process(const void* object) {
  // Neither is ever destroyed: a thread may still be handing one over while the process ends.
  static std::mutex* lock = new std::mutex;
  static std::vector<const void*>* kept = new std::vector<const void*>;
  std::lock_guard<std::mutex> hold(*lock);
  kept->push_back(object);
}
