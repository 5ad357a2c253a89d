// A temporary folder of one fuzzing process: made with a name of its own (so parallel runs
// and later runs never share it), emptied before every input, removed when the process ends.
#pragma once
#include <string>

struct FuzzFolder {
  FuzzFolder();
  ~FuzzFolder();
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  // Removes everything inside the folder (read-only files and folders included).
  void empty() const;
  // A path inside the folder.
  std::string at(const std::string& name) const;
  // Writes a file inside the folder (folders on the way are made); false when it cannot.
  bool write(const std::string& name, const void* bytes, size_t size) const;

  std::string path;
};

// The process's folder, made at first use.
const FuzzFolder& fuzz_folder();
