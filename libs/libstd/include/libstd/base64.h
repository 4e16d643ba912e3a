// Base64 of byte buffers in the standard alphabet with "=" padding and no
// line breaks, and a variant for file names, where "/" is written "-" and
// "=" is written "_" ("+" stays).
#ifndef LIBSTD_BASE64_H
#define LIBSTD_BASE64_H

#include <cstdint>
#include <string>

#include "libstd/STDArea.h"

namespace libstd {

// The output is replaced by the encoding of the bytes.
void base64_encode(const char *bytes, std::uint32_t length, std::string &out);
void base64_encode(const STDArea<char> &bytes, std::string &out);

// The area is emptied and receives the decoded bytes. Throws STDException
// "Base64 stream has invalid size." for a length that is not a multiple of
// 4 (the area is left untouched), and "Invalid character 0x<hex> in base64
// stream." for a character outside the alphabet and "=" (the groups before
// it stay decoded).
void base64_decode(const std::string &text, STDArea<char> &out);

void base64_encode_filename(const char *bytes, std::uint32_t length, std::string &out);
void base64_encode_filename(const STDArea<char> &bytes, std::string &out);
void base64_decode_filename(const std::string &text, STDArea<char> &out);

}  // namespace libstd

#endif
