// Enciphers resource files and writes them as a C++ source of byte arrays,
// so that plugin libraries carry their resources inside.
//
//   valdoran_embed_resources [--zstd] OUTPUT.cpp NAMESPACE KEYHEX name=path [name=path ...]
//
// With --zstd each file is compressed (one zstd frame) before it is enciphered.
//
// The output defines, in NAMESPACE, `kKeyParts` (the key as four 64-bit
// words), `kResources` (name, stored bytes, stored size, in argument order)
// and `kResourceCount`.

#include "host/core/MonoCypher.h"
#include "host/core/ZstdContext.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool parseKey(std::string const& hex, Valdoran::Cryptography::MonoCypher::Key& key) {
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
    key[i] = static_cast<unsigned char>(value);
  }
  return true;
}

std::string readFile(std::string const& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  bool compress = argc > 1 && std::string(argv[1]) == "--zstd";
  if (compress) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::cerr << "usage: valdoran_embed_resources [--zstd] OUTPUT.cpp NAMESPACE KEYHEX name=path...\n";
    return 2;
  }
  Valdoran::Cryptography::MonoCypher::Key key{};
  if (!parseKey(argv[3], key)) {
    std::cerr << "the key must be 64 hexadecimal digits\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated at build time; do not edit.\n#include \"host/core/EmbeddedResource.h\"\n\n";
  out << "namespace " << argv[2] << " {\n\n";
  out << "extern const std::uint64_t kKeyParts[4] = {";
  for (int part = 0; part < 4; ++part) {
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(key[part * 8 + b]) << (8 * b);
    out << (part ? ", " : "") << "0x" << std::hex << word << std::dec << "ull";
  }
  out << "};\n\n";
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "expected name=path, got " << arg << "\n";
      return 2;
    }
    bool ok = false;
    std::string plain = readFile(arg.substr(eq + 1), ok);
    if (!ok) {
      std::cerr << "cannot read " << arg.substr(eq + 1) << "\n";
      return 1;
    }
    Valdoran::ByteBuffer content(reinterpret_cast<std::uint8_t const*>(plain.data()), plain.size());
    if (compress) content = Valdoran::Compression::zstd::Context::compress(content);
    auto stored = Valdoran::Cryptography::MonoCypher::encrypt(content, key);
    out << "static const std::uint8_t kResource" << names.size() << "[] = {";
    for (std::size_t b = 0; b < stored.size(); ++b) out << (b % 24 ? "" : "\n  ") << unsigned(stored.data()[b]) << ",";
    out << "\n};\n\n";
    names.push_back(arg.substr(0, eq));
    sizes.push_back(stored.size());
  }
  out << "extern const ::Valdoran::EmbeddedResource kResources[] = {\n";
  for (std::size_t i = 0; i < names.size(); ++i)
    out << "  {\"" << names[i] << "\", kResource" << i << ", " << sizes[i] << "},\n";
  out << "};\nextern const std::size_t kResourceCount = " << names.size() << ";\n\n}\n";

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  return file ? 0 : 1;
}
