#pragma once
// Text files as the programs use them: an input read in large pieces, and
// output files written through a buffer, complete on disk once closed.
// Every read, write and close is checked; a failure is a run-time error.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// Which file a path leads to, after every link: equal identities are the
/// same file whatever names were typed.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class InputFile {
 public:
  /// Opens `path` for reading; nothing when it cannot be opened for any
  /// reason. A folder counts as a file that cannot be opened.
  static std::optional<InputFile> Open(const std::string& path);

  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  /// Reads up to `size` bytes; 0 only at the end of the file. A read error
  /// is a run-time error with the system's number.
  std::size_t Read(char* buffer, std::size_t size);
  /// Everything from the current position to the end of the file.
  std::string ReadAll();
  FileIdentity Identity() const { return identity_; }
  void Close();

 private:
  int fd_ = -1;
  FileIdentity identity_;
};

class OutputFile {
 public:
  /// Creates `path` empty (or empties it) for writing; a failure is a
  /// run-time error: 2 for a missing folder, 5 for denied access, else the
  /// system's own number.
  static OutputFile Create(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Releases the descriptor without writing what is still buffered: only
  /// Close() completes a file.
  ~OutputFile();

  /// Appends `text` to the buffer, writing it out when the buffer is full.
  void Write(std::string_view text);
  /// Writes out the buffer and closes; a failed write or close is run-time
  /// error 101.
  void Close();
  FileIdentity Identity() const { return identity_; }

 private:
  void WriteOut();

  int fd_ = -1;
  FileIdentity identity_;
  std::string buffer_;
};
