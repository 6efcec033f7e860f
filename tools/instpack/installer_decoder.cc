// The installer's reader and decoder, driven over the tool's files: the
// cookie stream they read through, the sink they write to, and the decode
// of one entry. The library's context keeps its own words (context.h).
#include <cstdio>
#include <cstring>

#include "tools/instpack/commands.h"

namespace instpack {
namespace {

// The sink: each of the decoder's blocks in one call.
bool DecoderOutputWrite(void *cookie, const unsigned char *data, std::size_t size) {
  auto *output = static_cast<DecoderOutput *>(cookie);
  if (output->file && !output->file->Write(reinterpret_cast<const char *>(data), size, output->why)) return false;
  if (output->keep) output->keep->insert(output->keep->end(), data, data + size);
  output->count += size;
  return true;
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
  Archive.write = DecoderOutputWrite;
  Archive.cookie = &output;
  EntrySelected = 1;
  DecodeEntry();
  FlushOutput();
  Archive.write = nullptr;
  Archive.cookie = nullptr;
  return Archive.error->load();
}

void StartReader(std::FILE *stream) {
  ResetArchiveContext();
  ArchiveStream = stream;
  ResetArchiveReader();
  *Archive.error = 0;
  *Archive.status = 0;
}

void EndReader() {
  if (ArchiveStream) std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  *Archive.error = 0;
}

std::string ErrorText(unsigned id) {
  switch (id) {
    case ARCHIVE_ERR_NO_HEADER: return "322 \"Install file header is missing.\"";
    case ARCHIVE_ERR_DAMAGED: return "323 \"Install file is damaged.\"";
    case ARCHIVE_ERR_CANCELED: return "324 \"Canceled - retry and let install complete.\"";
    case ARCHIVE_ERR_WRITE: return "326 \"Error writing output file.\"";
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
    error = ARCHIVE_ERR_DAMAGED;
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
