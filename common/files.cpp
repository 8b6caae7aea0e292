/*
 * Wraps POSIX descriptors in two move-only owners, in which -1 marks an object that holds no file.
 * Opening takes device and inode from the descriptor itself, so the identity is that of the file
 * really opened, even if its path is renamed later. Input goes straight from read into the
 * caller's buffer, while output gathers in a string that WriteOut empties. Output has to end with
 * Close, which writes the rest before it gives up the descriptor.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/failure.h"

namespace {

constexpr std::size_t kOutputBufferSize = 1 << 16;

FileIdentity IdentityOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // A folder opens without error under O_RDONLY, so only the mode from fstat can rule it out.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  InputFile file;
  file.fd_ = fd;
  file.identity_ = {info.st_dev, info.st_ino};
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor cannot close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted read has delivered nothing, so the loop just tries again.
    if (errno != EINTR) RuntimeError(ErrorNumberFromErrno(errno), "reading the input file");
  }
}

std::string InputFile::ReadAll() {
  std::string content;
  char buffer[1 << 16];
  while (std::size_t got = Read(buffer, sizeof buffer)) content.append(buffer, got);
  return content;
}

void InputFile::Close() {
  if (fd_ < 0) return;
  // Nothing was written through a reading descriptor, so a failed close
  // loses nothing; it is still reported like any other failure.
  if (::close(std::exchange(fd_, -1)) != 0) RuntimeError(ErrorNumberFromErrno(errno), "closing the input file");
}

OutputFile OutputFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) RuntimeError(ErrorNumberFromErrno(errno), "creating an output file");
  OutputFile file;
  file.fd_ = fd;
  file.identity_ = IdentityOf(fd);
  file.buffer_.reserve(kOutputBufferSize);
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_), buffer_(std::move(other.buffer_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::Write(std::string_view text) {
  buffer_.append(text);
  // Text is appended whole before this test, so the buffer may pass its nominal size: 65000 bytes
  // held and 1000 added go out as 66000.
  if (buffer_.size() >= kOutputBufferSize) WriteOut();
}

void OutputFile::WriteOut() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) RuntimeError(kErrorWriteFailed, "writing an output file");
    // write may take only part of what it is offered; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  WriteOut();
  // fd_ is already -1 when the result is tested, so nothing closes it twice.
  if (::close(std::exchange(fd_, -1)) != 0) RuntimeError(kErrorWriteFailed, "closing an output file");
}
