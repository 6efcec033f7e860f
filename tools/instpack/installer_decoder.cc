// The installer's reader and decoder, driven over the tool's files: the
// cookie streams they read and write through, and the decode of one entry.
#include <cstdio>
#include <cstring>

#include "state/INSTALL.H"
#include "state/state.h"
#include "tools/instpack/commands.h"

namespace instpack {
namespace {

ssize_t DecoderOutputWrite(void *cookie, const char *data, size_t size) {
  auto *output = static_cast<DecoderOutput *>(cookie);
  if (output->file && !output->file->Write(data, size, output->why)) return -1;
  if (output->keep) output->keep->insert(output->keep->end(), data, data + size);
  output->count += size;
  return static_cast<ssize_t>(size);
}

// Unbuffered: each of the decoder's blocks goes to the cookie in one call.
std::FILE *OpenDecoderOutput(DecoderOutput &output) {
  cookie_io_functions_t functions{};
  functions.write = DecoderOutputWrite;
  std::FILE *file = fopencookie(&output, "wb", functions);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

std::FILE *OpenReadCookie(void *cookie, cookie_read_function_t *read) {
  cookie_io_functions_t functions{};
  functions.read = read;
  std::FILE *file = fopencookie(cookie, "rb", functions);
  if (file) std::setvbuf(file, nullptr, _IOFBF, ARCHIVE_BLOCK);
  return file;
}

unsigned DecodeCurrentEntry(DecoderOutput &output) {
  OutputStream = OpenDecoderOutput(output);
  if (!OutputStream) return IDS_ERR_WRITE;
  EntrySelected = 1;
  DecodeEntry();
  FlushOutput();
  std::fclose(OutputStream);
  OutputStream = nullptr;
  return InstallError.load();
}

void StartReader(std::FILE *stream) {
  ArchiveStream = stream;
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
}

void EndReader() {
  if (ArchiveStream) std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  InstallError = 0;
}

std::string ErrorText(unsigned id) {
  switch (id) {
    case IDS_ERR_NO_HEADER: return "322 \"Install file header is missing.\"";
    case IDS_ERR_DAMAGED: return "323 \"Install file is damaged.\"";
    case IDS_ERR_CANCELED: return "324 \"Canceled - retry and let install complete.\"";
    case IDS_ERR_WRITE: return "326 \"Error writing output file.\"";
    default: return std::to_string(id);
  }
}

}  // namespace instpack

std::vector<std::uint8_t> DecodeWithInstaller(std::span<const std::uint8_t> packed, unsigned &error) {
  instpack::Bytes expanded;
  error = 0;
  if (packed.empty()) return expanded;
  // fmemopen reads the bytes in place; the reader never writes to them.
  std::FILE *stream = fmemopen(const_cast<std::uint8_t *>(packed.data()), packed.size(), "rb");
  if (!stream) {
    error = IDS_ERR_DAMAGED;
    return expanded;
  }
  instpack::StartReader(stream);
  PackedRemaining = static_cast<std::int32_t>(packed.size());
  instpack::DecoderOutput output;
  output.keep = &expanded;
  error = instpack::DecodeCurrentEntry(output);
  instpack::EndReader();
  return expanded;
}
